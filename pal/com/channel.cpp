/*
 * Carries COM traffic between two processes over one socket, in both directions. A reader thread
 * takes in frames one after another: a reply wakes the thread that waits in request, while other
 * kinds become tasks for the apartment of the object concerned, and their answers leave through
 * send_frame. Objects given to the peer sit in exports_, and ProxyManager objects in imports_
 * stand for the peer's own. lock_ guards these tables and the proxy counts, and write_lock_ guards
 * the socket; where both are needed, lock_ comes first. The connection ends in two steps: close
 * shuts the socket down, then finish, on the reader's side, clears up.
 */
#include "pal/com/channel.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace pal::com {

// The stand-in of one object of the peer: the identity (IUnknown) of its
// proxies, which share its reference count. Guarded by its channel's lock.
class ProxyManager final : public IUnknown {
 public:
  ProxyManager(std::shared_ptr<Channel> ch, std::uint64_t object) : channel(std::move(ch)), id(object) {}
  // Runs from proxy_release once the last reference has gone; the interface proxies have no life
  // of their own and go with their manager.
  ~ProxyManager() {
    for (auto& [iid, node] : proxies) delete node;
  }
  HRESULT QueryInterface(REFIID iid, void** out) override { return detail::proxy_query(this, iid, out); }
  ULONG AddRef() override { return detail::proxy_add_ref(this); }
  ULONG Release() override { return detail::proxy_release(this); }

  // Keeps the channel object alive while a proxy exists, even after the connection has ended, so
  // that lock_ can still be taken for the counts.
  std::shared_ptr<Channel> channel;
  const std::uint64_t id;
  // Starts at 0, so whoever creates a manager must raise it before letting go of the channel's
  // lock.
  ULONG refs = 0;
  // Grows by one for each import of the object and is given back as one sum in proxy_release. It
  // is separate from refs, which counts the holders inside this process.
  std::uint64_t remote_refs = 0;  // references of the peer's export that we hold
  std::map<GUID, ProxyNode*, GuidLess> proxies;
};

namespace {

struct ChannelList {
  std::mutex lock;
  std::vector<std::weak_ptr<Channel>> channels;
};
ChannelList& channel_list() {
  // Allocated once and not destroyed, so a thread that is still running while the process exits
  // finds a usable list.
  static auto* list = new ChannelList;
  return *list;
}

// Sends with a limit: a peer that stops reading must not hold a server's
// thread for ever.
constexpr int kSendTimeoutSeconds = 30;

}  // namespace

// Fills the whole buffer or fails. recv may deliver less than was asked for, so the loop goes on
// from where it stopped; 0 means that the peer has ended the stream, and a signal only repeats the
// call.
static bool read_all(int fd, void* data, std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(data);
  while (size) {
    ssize_t n = recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_body(int fd, std::size_t length, std::vector<std::uint8_t>& body) {
  constexpr std::size_t kFirstStep = std::size_t{64} << 10;
  std::size_t done = 0;
  while (done < length) {
    // Each step at most doubles what has already arrived. For a length of 200000 the buffer grows
    // to 65536, then 131072, then 200000 bytes, and each step is read in full before the next is
    // allocated.
    body.resize(std::min(length, std::max(kFirstStep, done * 2)));
    if (!read_all(fd, body.data() + done, body.size() - done)) return false;
    done = body.size();
  }
  return true;
}

std::shared_ptr<Channel> Channel::start(int fd, Role role, pid_t peer_pid, uid_t peer_uid) {
  timeval tv{kSendTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  std::shared_ptr<Channel> channel(new Channel(fd, role, peer_pid, peer_uid));
  try {
    // The thread holds its own shared pointer, so the channel cannot be destroyed while the reader
    // is using it.
    std::thread([channel] { channel->reader_loop(); }).detach();
  } catch (...) {
    log_line("cannot start a thread for the connection with process %d", static_cast<int>(peer_pid));
    // There is no reader to clean up in this case, so finish is called here; it also closes the
    // descriptor, which the caller must not use again.
    channel->finish();
    return nullptr;
  }
  auto& list = channel_list();
  std::lock_guard guard(list.lock);
  // The list holds weak pointers and so keeps no channel alive; entries of destroyed channels are
  // swept out whenever a new one is added.
  std::erase_if(list.channels, [](const std::weak_ptr<Channel>& w) { return w.expired(); });
  list.channels.push_back(channel);
  return channel;
}

Channel::Channel(int fd, Role role, pid_t peer_pid, uid_t peer_uid)
    : role_(role), peer_pid_(peer_pid), peer_uid_(peer_uid), fd_(fd) {}

Channel::~Channel() {
  // finish leaves fd_ at -1, so a descriptor it has closed is not closed a second time here.
  if (fd_ >= 0) ::close(fd_);
}

std::vector<std::shared_ptr<Channel>> Channel::open_channels() {
  auto& list = channel_list();
  std::lock_guard guard(list.lock);
  std::vector<std::shared_ptr<Channel>> open;
  for (auto& w : list.channels)
    if (auto c = w.lock(); c && c->is_open()) open.push_back(std::move(c));
  return open;
}

bool Channel::is_open() const {
  auto* self = const_cast<Channel*>(this);
  std::lock_guard guard(self->write_lock_);
  return !closing_ && fd_ >= 0;
}

void Channel::close(const char* reason) {
  {
    std::lock_guard guard(write_lock_);
    if (closing_) return;
    closing_ = true;
    // Only shuts the socket down. The reader may be blocked in recv on this descriptor: the
    // shutdown wakes it, and it then closes the descriptor in finish. Closing it here could let
    // the system give the same number to another file while the reader still uses it.
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
  }
  if (reason) log_line("closing the connection with process %d: %s", static_cast<int>(peer_pid_), reason);
}

// The count of users and the decision to close are taken under one lock, so
// that a user who comes while the last one goes never gets a closing channel.
// (The lock of the socket is always taken after this one.)
bool Channel::add_user() {
  std::lock_guard guard(lock_);
  if (closed_ || !is_open()) return false;
  ++users_;
  return true;
}

void Channel::remove_user() {
  std::lock_guard guard(lock_);
  // A server's channel stays open at zero users and waits for the peer to end it. For a client, an
  // activation might raise the count to 1 and the proxy it yields to 2; the end of the activation
  // brings it back to 1, and the proxy's last release to 0, which closes the connection.
  if (--users_ == 0 && role_ == Role::Client) close(nullptr);
}

// Writes header and body as one unit; write_lock_ is held until the last byte is out, so frames of
// different threads cannot mix. False means nothing usable was sent: an oversized body leaves the
// connection as it was, whereas a failed send ends it.
bool Channel::send_frame(wire::Kind kind, std::uint32_t call, const std::vector<std::uint8_t>& body) {
  if (body.size() > wire::kMaxBody) return false;
  wire::Header header{wire::kMagic, static_cast<std::uint32_t>(kind), call, static_cast<std::uint32_t>(body.size())};
  std::lock_guard guard(write_lock_);
  if (closing_ || fd_ < 0) return false;
  iovec parts[2] = {{&header, sizeof header}, {const_cast<std::uint8_t*>(body.data()), body.size()}};
  int count = body.empty() ? 1 : 2;
  iovec* next = parts;
  while (count > 0) {
    msghdr msg{};
    msg.msg_iov = next;
    msg.msg_iovlen = static_cast<std::size_t>(count);
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // could end the process.
    ssize_t n = sendmsg(fd_, &msg, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Part of the frame may be out already, and the peer could not find the start of the next
      // one, so the connection cannot be used further. An expired send timeout ends here too.
      closing_ = true;
      shutdown(fd_, SHUT_RDWR);
      return false;
    }
    auto sent = static_cast<std::size_t>(n);
    // Skips the parts that went out whole, then moves into the one that was cut. With a 16-byte
    // header and a 100-byte body, 40 bytes sent finish the header and leave 24, so the body part
    // moves on by 24 and has 76 to go.
    while (count > 0 && sent >= next->iov_len) {
      sent -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<std::uint8_t*>(next->iov_base) + sent;
      next->iov_len -= sent;
    }
  }
  return true;
}

// The layout depends on the kind, because the requester parses it: activate_on expects result,
// claim and an interface, for which the 0 byte stands. An interface query is answered by the
// result alone, so handle_query uses this method for success as well.
void Channel::send_error(wire::Kind kind, std::uint32_t call, HRESULT hr) {
  wire::Writer out;
  out.u32(static_cast<std::uint32_t>(hr));
  if (kind == wire::Kind::Call) out.u8(0);
  if (kind == wire::Kind::Activate) {
    out.u32(0);
    out.u8(0);
  }
  send_frame(wire::Kind::Reply, call, out.bytes());
}

HRESULT Channel::request(wire::Kind kind, const std::vector<std::uint8_t>& body, std::vector<std::uint8_t>& reply) {
  if (body.size() > wire::kMaxBody) {
    log_line("a request of %zu bytes is too large to be sent", body.size());
    return E_INVALIDARG;
  }
  // Lives on this thread's stack while pending_ points to it, so it must be taken out of the map,
  // under lock_, before this method returns.
  Pending pending;
  std::uint32_t call;
  {
    std::lock_guard guard(lock_);
    if (closed_) return RPC_E_DISCONNECTED;
    call = next_call_++;
    // Skips 0 when the counter wraps: after 4294967295 comes 1. Release frames, which get no
    // reply, carry 0.
    if (next_call_ == 0) next_call_ = 1;
    // Entered before the frame is sent, since the reply can reach the reader thread before
    // send_frame returns, and a reply without an entry closes the connection.
    pending_[call] = &pending;
  }
  bool sent = send_frame(kind, call, body);
  std::unique_lock guard(lock_);
  // Releases lock_ while waiting, which the reader needs to deliver the reply. The wait ends when
  // handle stores a reply or finish marks the call as failed; there is no time limit of its own.
  if (sent) replies_.wait(guard, [&] { return pending.done; });
  pending_.erase(call);
  if (!sent || pending.failed) return RPC_E_DISCONNECTED;
  reply = std::move(pending.body);
  return S_OK;
}

void Channel::reader_loop() {
  // A copy is enough, because the descriptor is closed only in finish, which this same thread
  // calls after the loop.
  const int fd = fd_;
  for (;;) {
    wire::Header header;
    if (!read_all(fd, &header, sizeof header)) break;
    if (header.magic != wire::kMagic) {
      close("malformed message (no frame header)");
      break;
    }
    if (header.length > wire::kMaxBody) {
      close("oversized message");
      break;
    }
    std::vector<std::uint8_t> body;
    if (!read_body(fd, header.length, body)) break;
    handle(header, body);
    if (!is_open()) break;
  }
  finish();
}

void Channel::finish() {
  std::vector<std::shared_ptr<Export>> dropped;
  {
    std::lock_guard guard(lock_);
    // From here on, under the same lock, request, add_user and export_interface refuse, so no call
    // or export can be added after the tables have been emptied. imports_ is left alone: its
    // proxies belong to their holders and go through proxy_release later.
    closed_ = true;
    for (auto& [call, pending] : pending_) {
      pending->done = true;
      pending->failed = true;
    }
    replies_.notify_all();
    for (auto& [id, e] : exports_) dropped.push_back(std::make_shared<Export>(std::move(e)));
    exports_.clear();
    export_ids_.clear();
  }
  {
    std::lock_guard guard(write_lock_);
    closing_ = true;
    // Closed under write_lock_, so no sender is in the middle of using the descriptor, and later
    // ones see -1.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // What the peer held goes back in the apartment of each object.
  for (auto& e : dropped) {
    auto apartment = e->apartment;
    // Both functions of the task release the entry, so the references are given back whether the
    // apartment runs the task or drops it.
    apartment->submit(Task{[e] { release_export_entry(*e); }, [e] { release_export_entry(*e); }});
  }
  on_channel_closed(this);
}

void Channel::release_export_entry(Export& e) {
  for (auto& [iid, p] : e.interfaces) p->Release();
  e.interfaces.clear();
  if (e.identity) e.identity->Release();
  e.identity = nullptr;
}

void Channel::handle(const wire::Header& header, std::vector<std::uint8_t>& body) {
  wire::Reader in(body.data(), body.size(), this, wire::Reader::Request);
  switch (static_cast<wire::Kind>(header.kind)) {
    case wire::Kind::Reply: {
      std::lock_guard guard(lock_);
      auto it = pending_.find(header.call);
      // A reply must match a call that still waits. An unknown number, or a second reply to the
      // same call, means the two sides no longer agree, and the connection ends.
      if (it == pending_.end() || it->second->done) {
        close("answer to no call");
        return;
      }
      it->second->body = std::move(body);
      it->second->done = true;
      // All callers share one condition variable, so all are woken and each checks its own done
      // flag.
      replies_.notify_all();
      return;
    }
    case wire::Kind::Activate: handle_activate(header.call, in); return;
    case wire::Kind::Call: handle_call(header.call, body); return;
    case wire::Kind::QueryInterface: handle_query(header.call, in); return;
    case wire::Kind::Release: handle_release(in); return;
  }
  close("malformed message (unknown kind)");
}

// Finds the class on the reader thread but makes the object in the class's apartment. The factory
// reference is released by either run or drop, so the apartment must carry out exactly one of
// them.
void Channel::handle_activate(std::uint32_t call, wire::Reader& in) {
  GUID clsid, iid;
  std::uint32_t mode, claim;
  // The range check on mode comes before the cast to ActivationMode below, and at_end rejects a
  // body with bytes left over.
  if (!in.guid_body(clsid) || !in.guid_body(iid) || !in.u32(mode) || !in.u32(claim) || !in.at_end() || mode > 2) {
    close("malformed activation");
    return;
  }
  ServedClass served;
  const auto how = static_cast<ActivationMode>(mode);
  HRESULT hr = find_served_class(clsid, this, how, claim, served);
  if (FAILED(hr)) {
    send_error(wire::Kind::Activate, call, hr);
    return;
  }
  auto self = shared_from_this();
  IUnknown* factory = served.factory;
  auto run = [self, call, iid, how, claim, factory] {
    HRESULT result = S_OK;
    IUnknown* object = nullptr;
    if (how != ActivationMode::Claim) {
      CallerScope scope(static_cast<DWORD>(self->peer_pid_));
      IClassFactory* cf = nullptr;
      result = factory->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&cf));
      if (SUCCEEDED(result) && cf) {
        try {
          result = cf->CreateInstance(nullptr, iid, reinterpret_cast<void**>(&object));
        } catch (...) {
          result = RPC_E_SERVERFAULT;
        }
        cf->Release();
      }
      if (SUCCEEDED(result) && !object) result = E_UNEXPECTED;
    }
    // The interface is written to a separate buffer first, because the result stands in front of
    // it in the reply and is not final until this write has succeeded or failed.
    wire::Writer tail(self.get(), wire::Writer::Reply);
    if (object && SUCCEEDED(result) && !tail.interface_body(object, iid)) result = E_NOINTERFACE;
    if (object) object->Release();
    factory->Release();
    wire::Writer out(self.get(), wire::Writer::Reply);
    out.u32(static_cast<std::uint32_t>(result));
    out.u32(claim);
    if (SUCCEEDED(result) && how != ActivationMode::Claim)
      out.raw(tail.bytes().data(), tail.bytes().size());
    else
      out.u8(0);
    self->send_frame(wire::Kind::Reply, call, out.bytes());
  };
  auto drop = [self, call, factory] {
    factory->Release();
    self->send_error(wire::Kind::Activate, call, CO_E_SERVER_STOPPING);
  };
  served.apartment->submit(Task{run, drop});
}

void Channel::handle_call(std::uint32_t call, std::vector<std::uint8_t>& body) {
  wire::Reader in(body.data(), body.size(), this, wire::Reader::Request);
  std::uint64_t id;
  GUID iid;
  std::uint32_t method;
  if (!in.u64(id) || !in.guid_body(iid) || !in.u32(method)) {
    close("malformed call");
    return;
  }
  // Marks where the arguments start. It must be taken before body is moved into the task below,
  // which leaves body empty; run_call builds a new reader from this position.
  const std::size_t offset = body.size() - in.left();
  std::shared_ptr<Apartment> apartment = export_apartment(id);
  if (!apartment) {
    send_error(wire::Kind::Call, call, RPC_E_DISCONNECTED);
    return;
  }
  auto self = shared_from_this();
  auto data = std::make_shared<std::vector<std::uint8_t>>(std::move(body));
  apartment->submit(Task{[self, call, id, iid, method, data, offset] {
                           self->run_call(call, id, iid, method, *data, offset);
                         },
                         [self, call] { self->send_error(wire::Kind::Call, call, RPC_E_DISCONNECTED); }});
}

void Channel::run_call(std::uint32_t call, std::uint64_t id, GUID iid, std::uint32_t method,
                       const std::vector<std::uint8_t>& body, std::size_t offset) {
  // A client that has gone gets no more calls carried out for it.
  if (!is_open()) return;
  InterfaceEntry entry;
  if (!find_interface(iid, entry)) {
    send_error(wire::Kind::Call, call, E_NOINTERFACE);
    return;
  }
  // The method number comes from the peer and is checked against the interface's table before
  // invoke uses it.
  if (method >= entry.method_count) {
    close("call of an unknown method");
    return;
  }
  HRESULT hr = S_OK;
  IUnknown* iface = export_interface_for(id, iid, hr);
  if (!iface) {
    send_error(wire::Kind::Call, call, hr);
    return;
  }
  wire::Reader in(body.data() + offset, body.size() - offset, this, wire::Reader::Request);
  wire::Writer out(this, wire::Writer::Reply);
  bool ok;
  {
    CallerScope scope(static_cast<DWORD>(peer_pid_));
    ok = entry.invoke(static_cast<void*>(iface), method, in, out);
  }
  iface->Release();
  if (!ok) {
    close(in.error());
    return;
  }
  // send_frame would refuse such a body without telling the peer, whose caller would go on
  // waiting; a short error reply ends that wait.
  if (out.bytes().size() > wire::kMaxBody) {
    log_line("the answer of a call (%zu bytes) is too large to be sent", out.bytes().size());
    send_error(wire::Kind::Call, call, RPC_E_SERVERFAULT);
    return;
  }
  send_frame(wire::Kind::Reply, call, out.bytes());
}

std::shared_ptr<Apartment> Channel::export_apartment(std::uint64_t id) {
  std::lock_guard guard(lock_);
  auto it = exports_.find(id);
  return it == exports_.end() ? nullptr : it->second.apartment;
}

IUnknown* Channel::export_interface_for(std::uint64_t id, const GUID& iid, HRESULT& hr) {
  IUnknown* identity;
  {
    std::lock_guard guard(lock_);
    auto it = exports_.find(id);
    if (it == exports_.end()) {
      hr = RPC_E_DISCONNECTED;
      return nullptr;
    }
    if (iid == IID_IUnknown) {
      it->second.identity->AddRef();
      return it->second.identity;
    }
    if (auto f = it->second.interfaces.find(iid); f != it->second.interfaces.end()) {
      f->second->AddRef();
      return f->second;
    }
    identity = it->second.identity;
    // This extra reference keeps the object alive during QueryInterface, which runs without lock_;
    // the peer may release the export in the meantime.
    identity->AddRef();
  }
  IUnknown* typed = nullptr;
  hr = identity->QueryInterface(iid, reinterpret_cast<void**>(&typed));
  identity->Release();
  if (FAILED(hr) || !typed) {
    if (SUCCEEDED(hr)) hr = E_NOINTERFACE;
    return nullptr;
  }
  std::lock_guard guard(lock_);
  if (auto it = exports_.find(id); it != exports_.end()) {
    // The reference from QueryInterface goes to the caller, and the stored pointer needs one of
    // its own. If the export has gone or another call has stored the interface first, only the
    // caller's reference remains.
    if (it->second.interfaces.emplace(iid, typed).second) typed->AddRef();
  }
  return typed;
}

void Channel::handle_query(std::uint32_t call, wire::Reader& in) {
  std::uint64_t id;
  GUID iid;
  if (!in.u64(id) || !in.guid_body(iid) || !in.at_end()) {
    close("malformed interface query");
    return;
  }
  std::shared_ptr<Apartment> apartment = export_apartment(id);
  if (!apartment) {
    send_error(wire::Kind::QueryInterface, call, RPC_E_DISCONNECTED);
    return;
  }
  auto self = shared_from_this();
  apartment->submit(Task{[self, call, id, iid] {
                           HRESULT hr = S_OK;
                           if (IUnknown* p = self->export_interface_for(id, iid, hr)) {
                             // The query only has to show that the interface exists.
                             // export_interface_for has stored it in the export for later calls,
                             // and the peer's reference count stays the same.
                             p->Release();
                             hr = S_OK;
                           }
                           self->send_error(wire::Kind::QueryInterface, call, hr);
                         },
                         [self, call] { self->send_error(wire::Kind::QueryInterface, call, RPC_E_DISCONNECTED); }});
}

void Channel::handle_release(wire::Reader& in) {
  std::uint64_t id, count;
  if (!in.u64(id) || !in.u64(count) || !in.at_end()) {
    close("malformed release");
    return;
  }
  release_export(id, count);
}

void Channel::release_export(std::uint64_t id, std::uint64_t count) {
  std::shared_ptr<Export> gone;
  {
    std::lock_guard guard(lock_);
    auto it = exports_.find(id);
    if (it == exports_.end() || count == 0) return;
    // A release can cross with a new export of the same object. If the peer gives back 3
    // references while a fourth is on its way, 4 becomes 1 and the entry stays; a count equal to
    // or above the total removes it.
    if (count < it->second.references) {
      it->second.references -= count;
      return;
    }
    gone = std::make_shared<Export>(std::move(it->second));
    export_ids_.erase(gone->identity);
    exports_.erase(it);
  }
  gone->apartment->submit(Task{[gone] { release_export_entry(*gone); }, [gone] { release_export_entry(*gone); }});
}

void Channel::release_apartment_exports(const std::shared_ptr<Apartment>& apartment) {
  std::vector<Export> gone;
  {
    std::lock_guard guard(lock_);
    for (auto it = exports_.begin(); it != exports_.end();) {
      if (it->second.apartment == apartment) {
        export_ids_.erase(it->second.identity);
        gone.push_back(std::move(it->second));
        it = exports_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Released after lock_ is let go, since the objects' own code runs here and may come back to
  // this channel.
  for (auto& e : gone) release_export_entry(e);
}

// Objects are recognised by their IUnknown pointer, which COM keeps the same for the life of an
// object. A second export therefore gets the same number and one more reference, and keeps the
// apartment recorded by the first.
bool Channel::export_interface(IUnknown* object, const GUID& iid, std::uint64_t& id) {
  IUnknown* identity = nullptr;
  if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))) || !identity) return false;
  IUnknown* typed = nullptr;
  if (iid != IID_IUnknown && (FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(&typed))) || !typed)) {
    identity->Release();
    return false;
  }
  std::shared_ptr<Apartment> apartment = current_apartment_object();
  if (!apartment) apartment = free_threaded_apartment();
  IUnknown* spare_identity = nullptr;
  IUnknown* spare_typed = nullptr;
  bool ok = true;
  {
    std::lock_guard guard(lock_);
    if (closed_) {
      ok = false;
      spare_identity = identity;
      spare_typed = typed;
    } else if (auto it = export_ids_.find(identity); it != export_ids_.end()) {
      id = it->second;
      Export& e = exports_[id];
      ++e.references;
      // The table already holds a reference to this identity, so the new one is surplus. Surplus
      // references are released below, after lock_ is free, because a Release can run foreign code
      // or take a channel's lock.
      spare_identity = identity;
      if (typed && !e.interfaces.emplace(iid, typed).second) spare_typed = typed;
    } else {
      id = next_export_++;
      Export& e = exports_[id];
      e.identity = identity;
      e.references = 1;
      e.apartment = std::move(apartment);
      if (typed) e.interfaces.emplace(iid, typed);
      export_ids_[identity] = id;
    }
  }
  if (spare_identity) spare_identity->Release();
  if (spare_typed) spare_typed->Release();
  return ok;
}

HRESULT Channel::import_interface(std::uint64_t id, const GUID& iid, void** out) {
  *out = nullptr;
  InterfaceEntry entry{};
  const bool known = iid != IID_IUnknown && find_interface(iid, entry);
  std::unique_lock guard(lock_);
  ProxyManager* m;
  if (auto it = imports_.find(id); it != imports_.end()) {
    m = it->second;
  } else {
    m = new (std::nothrow) ProxyManager(shared_from_this(), id);
    if (!m) return E_OUTOFMEMORY;
    imports_[id] = m;
    // Raised directly, because add_user would take lock_ again and block on itself. proxy_release
    // balances it with remove_user.
    ++users_;
  }
  // Counted even if the interface turns out to be unknown here: the peer counted this reference
  // when it exported the object, and it must be given back.
  ++m->remote_refs;
  ++m->refs;  // held by this function until the answer is made
  HRESULT hr = S_OK;
  if (iid == IID_IUnknown) {
    ++m->refs;
    *out = static_cast<IUnknown*>(m);
  } else if (!known) {
    hr = E_NOINTERFACE;
  } else {
    ProxyNode*& node = m->proxies[iid];
    if (!node) node = entry.make_proxy(m);
    if (!node) {
      m->proxies.erase(iid);
      hr = E_OUTOFMEMORY;
    } else {
      ++m->refs;
      *out = node->interface_pointer();
    }
  }
  guard.unlock();
  // Drops the temporary reference, after the unlock because proxy_release takes lock_ itself. A
  // new manager goes from 0 to 1, to 2 with the answer, and back to 1; if the import failed it
  // falls to 0, and the peer gets its reference back.
  detail::proxy_release(m);
  return hr;
}

namespace detail {

Channel* proxy_channel(ProxyManager* m) { return m->channel.get(); }

void begin_call(ProxyManager* m, wire::Writer& w, const GUID& iid, std::uint32_t method) {
  w.u64(m->id);
  w.guid_body(iid);
  w.u32(method);
}

HRESULT transact(ProxyManager* m, wire::Writer& w, std::vector<std::uint8_t>& reply) {
  return m->channel->request(wire::Kind::Call, w.bytes(), reply);
}

void reply_malformed(ProxyManager* m, const char* why) { m->channel->close(why); }

void log_unsendable_reply(const GUID& iid, std::uint32_t method) {
  log_line("the out values of method %u of %ls cannot travel; the call fails", method,
           guid_to_string(iid).c_str());
}

ULONG proxy_add_ref(ProxyManager* m) {
  std::lock_guard guard(m->channel->lock_);
  // The count shares the lock of imports_, so an import cannot pick up a manager between its fall
  // to zero and its removal from the table.
  return ++m->refs;
}

ULONG proxy_release(ProxyManager* m) {
  // A copy that outlives the manager, which is deleted below and may have held the last other
  // pointer to the channel.
  std::shared_ptr<Channel> channel = m->channel;
  std::uint64_t remote;
  {
    std::lock_guard guard(channel->lock_);
    ULONG left = --m->refs;
    if (left > 0) return left;
    auto it = channel->imports_.find(m->id);
    if (it != channel->imports_.end() && it->second == m) channel->imports_.erase(it);
    remote = m->remote_refs;
  }
  wire::Writer w;
  w.u64(m->id);
  w.u64(remote);
  // Sent before remove_user, which may close a client's connection when this was its last user.
  // lock_ is already free, so a slow send does not hold up the tables.
  channel->send_frame(wire::Kind::Release, 0, w.bytes());
  delete m;
  channel->remove_user();
  return 0;
}

// Answers from the proxies at hand where it can, and asks the peer only for an interface that this
// process could make a proxy for. Success leaves remote_refs unchanged, as the peer adds no
// reference for a query.
HRESULT proxy_query(ProxyManager* m, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  Channel& channel = *m->channel;
  {
    std::lock_guard guard(channel.lock_);
    if (iid == IID_IUnknown) {
      ++m->refs;
      *out = static_cast<IUnknown*>(m);
      return S_OK;
    }
    if (auto it = m->proxies.find(iid); it != m->proxies.end()) {
      ++m->refs;
      *out = it->second->interface_pointer();
      return S_OK;
    }
    if (iid == IID_IDispatch) {
      // IDispatch has no proxy of its own here, so the first proxy that offers a dispatch pointer
      // serves; if none does, the search goes on as for other interfaces.
      for (auto& [other, node] : m->proxies) {
        if (IDispatch* d = node->dispatch_pointer()) {
          ++m->refs;
          *out = d;
          return S_OK;
        }
      }
    }
  }
  InterfaceEntry entry;
  if (!find_interface(iid, entry)) return E_NOINTERFACE;
  wire::Writer w;
  w.u64(m->id);
  w.guid_body(iid);
  std::vector<std::uint8_t> reply;
  // Made without lock_, which request takes itself and the reader needs to deliver the answer.
  HRESULT hr = channel.request(wire::Kind::QueryInterface, w.bytes(), reply);
  if (FAILED(hr)) return hr;
  wire::Reader r(reply.data(), reply.size());
  std::uint32_t result;
  if (!r.u32(result) || !r.at_end()) {
    channel.close("malformed answer to an interface query");
    return RPC_X_BAD_STUB_DATA;
  }
  if (FAILED(static_cast<HRESULT>(result))) return static_cast<HRESULT>(result);
  std::lock_guard guard(channel.lock_);
  ProxyNode*& node = m->proxies[iid];
  // Another thread may have made this proxy during the round trip; it is then used again, so an
  // interface keeps one pointer per manager.
  if (!node) node = entry.make_proxy(m);
  if (!node) {
    m->proxies.erase(iid);
    return E_OUTOFMEMORY;
  }
  ++m->refs;
  *out = node->interface_pointer();
  return S_OK;
}

}  // namespace detail

HRESULT activate_on(const std::shared_ptr<Channel>& channel, const GUID& clsid, const GUID& iid, ActivationMode mode,
                    std::uint32_t& claim, void** out) {
  if (out) *out = nullptr;
  wire::Writer w;
  w.guid_body(clsid);
  w.guid_body(iid);
  w.u32(static_cast<std::uint32_t>(mode));
  w.u32(claim);
  std::vector<std::uint8_t> reply;
  HRESULT hr = channel->request(wire::Kind::Activate, w.bytes(), reply);
  if (FAILED(hr)) return hr;
  wire::Reader r(reply.data(), reply.size(), channel.get(), wire::Reader::Reply);
  std::uint32_t result, answered_claim;
  void* object = nullptr;
  if (!r.u32(result) || !r.u32(answered_claim) || !r.interface_body(iid, &object) || !r.at_end()) {
    if (object) static_cast<IUnknown*>(object)->Release();
    channel->close(r.error());
    return RPC_X_BAD_STUB_DATA;
  }
  if (FAILED(r.import_failure())) return r.import_failure();
  hr = static_cast<HRESULT>(result);
  // claim works both ways: the value sent is replaced by the peer's answer, also when the
  // activation failed, in which case send_error has put 0 there.
  claim = answered_claim;
  if (SUCCEEDED(hr) && mode != ActivationMode::Claim && !object) hr = E_UNEXPECTED;
  if (out) {
    *out = object;
  } else if (object) {
    // The caller wants no object, but the reader has already made a counted proxy; without this
    // release the peer's object would stay held.
    static_cast<IUnknown*>(object)->Release();
  }
  return hr;
}

}  // namespace pal::com
