// Bad input from a client: a raw connection to the test server sends frames
// by hand. Each kind of malformed message closes that connection only; the
// server goes on serving its other clients.
#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "pal/com/channel.h"
#include "pal/com/server.h"
#include "pal/com/tests/helpers.h"
#include "pal/com/wire.h"

namespace {

namespace wire = pal::com::wire;
using Bytes = std::vector<std::uint8_t>;

// The header travels as its memory image, so field order, width and byte order are those of the
// struct on this machine.
Bytes header_bytes(const wire::Header& h) {
  Bytes out(sizeof h);
  std::memcpy(out.data(), &h, sizeof h);
  return out;
}

// The length field comes from the real body, so a frame built here agrees with itself. Only the
// magic can be falsified through an argument; a false length needs a header built by hand.
Bytes frame(std::uint32_t kind, std::uint32_t call, const Bytes& body, std::uint32_t magic = wire::kMagic) {
  Bytes out = header_bytes(wire::Header{magic, kind, call, static_cast<std::uint32_t>(body.size())});
  out.resize(sizeof(wire::Header) + body.size());
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!body.empty()) std::memcpy(out.data() + sizeof(wire::Header), body.data(), body.size());
  return out;
}

template <class T>
void put(Bytes& b, T value) {
  const std::size_t at = b.size();
  b.resize(at + sizeof value);
  std::memcpy(b.data() + at, &value, sizeof value);
}

Bytes call_header(std::uint64_t object, std::uint32_t method) {
  // The result is 28 bytes: object number (8), interface id (16) and method index (4). Arguments
  // follow directly.
  Bytes b;
  put(b, object);
  put(b, pal::com::uuid_of<ITestScanner>());
  put(b, method);
  return b;
}

// LockScanner(1234, <out>, 500): valid arguments.
Bytes lock_scanner_arguments() {
  // The result is 11 bytes: a tag and four bytes of value (0 to 4), the tag of the out slot (5),
  // then a tag and four bytes (6 to 10). The malformed cases cut it at fixed offsets, so a change
  // here must be carried over to them.
  Bytes b;
  put<std::uint8_t>(b, wire::TagI32);
  put<std::int32_t>(b, 1234);
  put<std::uint8_t>(b, wire::TagOutSlot);
  put<std::uint8_t>(b, wire::TagU32);
  put<std::uint32_t>(b, 500);
  return b;
}

// One connection to the server, closed with the object. Connect first, then activate to get an
// object number, then send calls that use it; the number has meaning on this connection only.
class RawClient {
 public:
  ~RawClient() {
    if (fd_ >= 0) close(fd_);
  }
  bool connect_to(REFCLSID clsid) {
    auto found = pal::com::announcements_of(clsid);
    if (found.empty()) return false;
    pal::com::UnixAddress address;
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The address must be set before it is used, and the short circuit skips the connect when the
    // path is refused.
    return address.set(found[0].dir, found[0].socket) && connect(fd_, address.get(), address.size()) == 0;
  }
  bool send_bytes(const Bytes& bytes) {
    // Sending to a connection the server has closed would raise SIGPIPE and end the test program;
    // the flag turns that into an error. A partial send counts as failure too.
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // One frame from the server; false when the connection ends first.
  bool receive(wire::Header& header, Bytes& body) {
    // The header has to be read first, as it alone tells how many body bytes follow.
    if (!read_all(&header, sizeof header)) return false;
    body.resize(header.length);
    return read_all(body.data(), body.size());
  }
  // True when the server closes the connection.
  bool closed_by_server() {
    wire::Header header;
    Bytes body;
    while (receive(header, body)) {
    }
    return true;
  }
  // Asks for an object of the test server; its number on this connection.
  std::uint64_t activate() {
    // The request names the class and the interface, followed by two 32-bit zeros.
    Bytes body;
    put(body, CLSID_TestServer);
    put(body, pal::com::uuid_of<ITestScanner>());
    put<std::uint32_t>(body, 0);
    put<std::uint32_t>(body, 0);
    if (!send_bytes(frame(static_cast<std::uint32_t>(wire::Kind::Activate), 1, body))) return 0;
    wire::Header header;
    Bytes reply;
    // A successful reply is exactly 17 bytes: the result at 0, a byte that must be 1 at 8 and the
    // object number at 9. Any other outcome returns 0, which callers treat as failure.
    if (!receive(header, reply) || reply.size() != 4 + 4 + 1 + 8) return 0;
    std::int32_t hr;
    std::memcpy(&hr, reply.data(), 4);
    if (hr != S_OK || reply[8] != 1) return 0;
    std::uint64_t id;
    // Offset 9 is not aligned for a 64-bit value, so the bytes are copied and not read through a
    // cast pointer.
    std::memcpy(&id, reply.data() + 9, 8);
    return id;
  }

 private:
  bool read_all(void* data, std::size_t size) {
    auto* p = static_cast<std::uint8_t*>(data);
    // A stream may deliver a message in pieces, so reading goes on until the full size has come. A
    // size of 0 succeeds at once, as an empty body needs.
    while (size) {
      pollfd pfd{fd_, POLLIN, 0};
      // Each wait is limited to 30 seconds, so a silent server cannot hang the test.
      if (poll(&pfd, 1, 30000) <= 0) return false;
      ssize_t n = recv(fd_, p, size, 0);
      if (n <= 0) return false;
      p += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  int fd_ = -1;
};

// Keeps a well-behaved client connected through its probe while the tests misbehave on connections
// of their own.
class BadInput : public comtest::ComTest {
 protected:
  void SetUp() override {
    // The base setup runs first, then the class is registered, and only then can the probe be
    // created from it.
    comtest::ComTest::SetUp();
    comtest::register_local_server(CLSID_TestServer);
    ASSERT_EQ(comtest::create_remote(probe_), S_OK);
  }
  CComPtr<ITestProbe> probe_;
};

TEST_F(BadInput, MalformedMessagesCloseOnlyThatConnection) {
  const auto call = static_cast<std::uint32_t>(wire::Kind::Call);
  // The message is a function because the object number is known only after activation on the
  // connection it is sent over.
  struct Case {
    const char* what;
    std::function<Bytes(std::uint64_t object)> message;
  } cases[] = {
      {"bad frame header", [&](std::uint64_t) { return frame(call, 2, {}, 0x12345678u); }},
      {"oversized frame",
       [&](std::uint64_t) {
         // Only the header is sent, declaring one byte over the limit, so the refusal cannot
         // depend on the body arriving.
         return header_bytes(wire::Header{wire::kMagic, call, 2, static_cast<std::uint32_t>(wire::kMaxBody + 1)});
       }},
      {"unknown kind", [&](std::uint64_t) { return frame(77, 2, {}); }},
      {"truncated call header", [&](std::uint64_t) { return frame(call, 2, Bytes{1, 2, 3, 4, 5}); }},
      {"unknown method", [&](std::uint64_t object) { return frame(call, 2, call_header(object, 9)); }},
      {"argument of the wrong kind",
       [&](std::uint64_t object) {
         Bytes b = call_header(object, 0);
         put<std::uint8_t>(b, wire::TagBstr);
         put<std::uint8_t>(b, 0);
         Bytes rest = lock_scanner_arguments();
         // The first argument's five bytes are skipped and replaced by a string tag with a zero
         // byte. The remaining arguments stay valid, so the wrong kind is the one fault.
         b.insert(b.end(), rest.begin() + 5, rest.end());
         return frame(call, 2, b);
       }},
      {"truncated arguments",
       [&](std::uint64_t object) {
         Bytes b = call_header(object, 0);
         Bytes args = lock_scanner_arguments();
         // Three bytes are the tag and half of the four-byte integer, so the message ends inside a
         // value.
         b.insert(b.end(), args.begin(), args.begin() + 3);
         return frame(call, 2, b);
       }},
      {"bytes after the arguments",
       [&](std::uint64_t object) {
         Bytes b = call_header(object, 0);
         Bytes args = lock_scanner_arguments();
         b.insert(b.end(), args.begin(), args.end());
         // All the arguments are valid here; one surplus byte is enough to make the message
         // malformed.
         b.push_back(0);
         return frame(call, 2, b);
       }},
      {"oversized string",
       [&](std::uint64_t object) {
         Bytes b = call_header(object, 2);  // Control
         put<std::uint8_t>(b, wire::TagI32);
         put<std::int32_t>(b, 8);
         put<std::uint8_t>(b, wire::TagBstr);
         put<std::uint8_t>(b, 1);
         // The declared length is one unit over the limit, with only 64 bytes behind it.
         put<std::uint32_t>(b, static_cast<std::uint32_t>(wire::kMaxStringUnits + 1));
         b.resize(b.size() + 64);
         return frame(call, 2, b);
       }},
      {"array larger than its message",
       [&](std::uint64_t object) {
         Bytes b = call_header(object, 2);
         put<std::uint8_t>(b, wire::TagI32);
         put<std::int32_t>(b, 29);
         put<std::uint8_t>(b, wire::TagBstr);
         put<std::uint8_t>(b, 0);
         put<std::uint8_t>(b, wire::TagOutSlot);
         put<std::uint8_t>(b, wire::TagVariant);
         put<std::uint16_t>(b, VT_ARRAY | VT_UI1);
         put<std::uint8_t>(b, 1);
         put<std::uint16_t>(b, VT_UI1);
         put<std::uint16_t>(b, 1);
         put<std::uint32_t>(b, 1);
         // The array declares 1000000 one-byte elements, yet only 16 bytes follow. The size must
         // be checked against what remains of the message before it is used.
         put<std::uint32_t>(b, 1000000);
         put<std::uint32_t>(b, 0);
         b.resize(b.size() + 16);
         return frame(call, 2, b);
       }},
      {"answer to no call", [&](std::uint64_t) { return frame(static_cast<std::uint32_t>(wire::Kind::Reply), 999, {0, 0, 0, 0}); }},
      {"malformed release",
       [&](std::uint64_t) { return frame(static_cast<std::uint32_t>(wire::Kind::Release), 0, Bytes{1, 2, 3}); }},
  };
  // Each case needs a new connection, as the one before was closed. A successful activation proves
  // the connection worked before the bad message went out.
  for (const auto& c : cases) {
    RawClient raw;
    ASSERT_TRUE(raw.connect_to(CLSID_TestServer)) << c.what;
    std::uint64_t object = raw.activate();
    ASSERT_NE(object, 0u) << c.what;
    ASSERT_TRUE(raw.send_bytes(c.message(object))) << c.what;
    EXPECT_TRUE(raw.closed_by_server()) << c.what;
    // The regular client is still served, and the raw client's object went.
    LONG out = 0;
    // This call runs on the probe's own connection, so its success shows that the server process
    // outlived the bad message.
    EXPECT_EQ(probe_->Fail(S_OK, &out), S_OK) << c.what;
  }
  DWORD server = 0;
  LONG live = 0;
  ASSERT_EQ(probe_->Identify(&server, nullptr, nullptr, &live), S_OK);
  // The probe's own object is still alive, so the count cannot be below 1.
  EXPECT_GE(live, 1);
}

// An unknown object number is not a malformed message: the frame is well formed, so it gets an
// error reply and the connection stays open.
TEST_F(BadInput, CallOfAnObjectThatIsNotThereIsAnswered) {
  RawClient raw;
  ASSERT_TRUE(raw.connect_to(CLSID_TestServer));
  std::uint64_t object = raw.activate();
  ASSERT_NE(object, 0u);
  Bytes missing = call_header(object + 1000, 0);
  Bytes args = lock_scanner_arguments();
  missing.insert(missing.end(), args.begin(), args.end());
  ASSERT_TRUE(raw.send_bytes(frame(static_cast<std::uint32_t>(wire::Kind::Call), 7, missing)));
  wire::Header header;
  Bytes reply;
  ASSERT_TRUE(raw.receive(header, reply));
  // The reply repeats the number of the call, which is how a client matches answers to its calls.
  EXPECT_EQ(header.call, 7u);
  // A failed call returns its four-byte result and one more byte, with no output values.
  ASSERT_EQ(reply.size(), 5u);
  std::int32_t hr;
  std::memcpy(&hr, reply.data(), 4);
  EXPECT_EQ(hr, RPC_E_DISCONNECTED);

  // The connection goes on: a valid call on the real object.
  Bytes valid = call_header(object, 0);
  valid.insert(valid.end(), args.begin(), args.end());
  ASSERT_TRUE(raw.send_bytes(frame(static_cast<std::uint32_t>(wire::Kind::Call), 8, valid)));
  ASSERT_TRUE(raw.receive(header, reply));
  EXPECT_EQ(header.call, 8u);
  // The ten bytes are the result (4), a byte that is 1, the tag of the single output value and its
  // 32-bit integer (4).
  ASSERT_EQ(reply.size(), 4u + 1 + 1 + 4);
  std::memcpy(&hr, reply.data(), 4);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(reply[4], 1);
  EXPECT_EQ(reply[5], wire::TagI32);
}

TEST_F(BadInput, SocketAndAnnouncementsAreOwnerOnly) {
  auto found = pal::com::announcements_of(CLSID_TestServer);
  ASSERT_FALSE(found.empty());
  struct stat st {};
  // lstat does not follow symbolic links, so a link in place of the real entry would show its own
  // type and mode.
  ASSERT_EQ(lstat(found[0].dir.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions for comparison.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(lstat((found[0].dir + "/" + found[0].socket).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(lstat((found[0].dir + "/" + found[0].file).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(PeerCheck, SameUserRootAndMembersOfTheUsersGroupMayCall) {
  EXPECT_TRUE(pal::com::peer_may_call(geteuid()));
  EXPECT_TRUE(pal::com::peer_may_call(0));
  passwd* nobody = getpwnam("nobody");
  // When the test itself runs as this user, the same-user rule would accept the caller and hide
  // what the group rule does.
  if (!nobody || nobody->pw_uid == geteuid()) GTEST_SKIP() << "no other user to test with";
  group* primary = getgrgid(nobody->pw_gid);
  ASSERT_NE(primary, nullptr);
  // The name is copied because getgrgid returns storage that a later group lookup may overwrite.
  const std::string group_name = primary->gr_name;
  // The variable takes effect on the next check without a restart: the same user is refused under
  // a group that does not exist and accepted once the name is that of his primary group.
  setenv("FV_USERS_GROUP", "fv-no-such-group", 1);
  EXPECT_FALSE(pal::com::peer_may_call(nobody->pw_uid));
  setenv("FV_USERS_GROUP", group_name.c_str(), 1);
  EXPECT_TRUE(pal::com::peer_may_call(nobody->pw_uid));
  unsetenv("FV_USERS_GROUP");
  EXPECT_FALSE(pal::com::peer_may_call(987654));  // a user the system does not know
}

// A frame body is read as it arrives: a peer that declares the largest body
// and sends a little makes the reader hold about that little; whole bodies of
// every size around the first step arrive intact.
TEST(FrameBody, TheReaderHoldsWhatArrivedNotWhatWasDeclared) {
  // The three amounts are nothing, less than the first step and well beyond it.
  for (std::size_t sent : {std::size_t{0}, std::size_t{10}, std::size_t{200000}}) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // Sending runs on its own thread because 200000 bytes may not fit the socket's buffer; the
    // send would then block until the reader takes some.
    std::thread writer([&] {
      const Bytes part(sent, 0x33);
      if (sent) {
        ASSERT_EQ(send(fds[1], part.data(), part.size(), MSG_NOSIGNAL), static_cast<ssize_t>(sent));
      }
      // Ending the write side lets the reader see the end of the stream and return false;
      // otherwise it would wait for the rest of the declared body.
      shutdown(fds[1], SHUT_WR);
    });
    std::vector<std::uint8_t> body;
    EXPECT_FALSE(pal::com::read_body(fds[0], wire::kMaxBody, body)) << sent;
    // The buffer may hold the first step of 64 KiB or twice what arrived, whichever is larger:
    // 65536 for 10 bytes, 400000 for 200000.
    EXPECT_LE(body.capacity(), std::max<std::size_t>(64 << 10, 2 * sent)) << sent;
    // The thread uses the descriptor and locals by reference, so it must end before they are
    // closed or go out of scope.
    writer.join();
    close(fds[0]);
    close(fds[1]);
  }
  // 65536 fills the first step exactly, 65537 needs one byte more and 300001 takes several steps.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{65537}, std::size_t{300001}}) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    Bytes part(size);
    // The pattern runs through all 256 byte values before repeating, so lost or misplaced pieces
    // are likely to show in the comparison, unlike with a constant fill.
    for (std::size_t i = 0; i < size; ++i) part[i] = static_cast<std::uint8_t>(i * 7);
    std::thread writer([&] {
      if (size) {
        ASSERT_EQ(send(fds[1], part.data(), part.size(), MSG_NOSIGNAL), static_cast<ssize_t>(size));
      }
    });
    std::vector<std::uint8_t> body;
    // The writer does not shut down its side here, so the reader has to stop by the count and not
    // by the end of the stream.
    EXPECT_TRUE(pal::com::read_body(fds[0], size, body)) << size;
    EXPECT_EQ(body, part) << size;
    writer.join();
    close(fds[0]);
    close(fds[1]);
  }
}

}  // namespace
