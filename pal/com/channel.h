// One connection between two processes (internal to the COM area).
//
// A channel owns a connected Unix-domain socket and a reader thread. Requests
// that arrive (activations, calls, interface queries, releases) are carried
// out in the apartment of the object they name; replies are handed to the
// thread that waits for them. Objects of this process that the peer holds are
// its exports (numbered per channel, with the count of references the peer
// holds); proxies of the peer's objects are its imports. When the connection
// ends, every export is released in its apartment and every waiting call
// fails with RPC_E_DISCONNECTED.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pal/com/internal.h"
#include "pal/com/remoting.h"
#include "pal/com/wire.h"

namespace pal::com {

// Reads a frame body of `length` bytes into `body`. The buffer grows with
// what has arrived, so a peer that declares a large frame and sends little
// makes this side hold no more than about twice what it sent. False when the
// connection ends first.
bool read_body(int fd, std::size_t length, std::vector<std::uint8_t>& body);

class Channel : public std::enable_shared_from_this<Channel> {
 public:
  enum class Role { Client, Server };

  // Takes over a connected socket and starts reading it.
  static std::shared_ptr<Channel> start(int fd, Role role, pid_t peer_pid, uid_t peer_uid);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  pid_t peer_pid() const { return peer_pid_; }
  bool is_open() const;
  // Ends the connection; `reason`, when given, is logged with the peer.
  void close(const char* reason);

  // Sends a request and waits for its reply (S_OK and the reply body), or
  // answers RPC_E_DISCONNECTED when the connection ends first.
  HRESULT request(wire::Kind kind, const std::vector<std::uint8_t>& body, std::vector<std::uint8_t>& reply);

  // A client channel stays open while it has users (proxies, class objects,
  // an activation in progress); false when it is closed already.
  bool add_user();
  void remove_user();

  // Exports an object for the peer (one more reference of the peer), on the
  // thread of the object's apartment; false when it lacks the interface.
  bool export_interface(IUnknown* object, const GUID& iid, std::uint64_t& id);
  // A proxy for an object of the peer, answering `iid` (counted).
  HRESULT import_interface(std::uint64_t id, const GUID& iid, void** out);

  // Releases, on the calling thread, what the peer holds of objects of an
  // apartment that has ended.
  void release_apartment_exports(const std::shared_ptr<Apartment>& apartment);

  // Every channel of the process that is still open.
  static std::vector<std::shared_ptr<Channel>> open_channels();

  // The proxy managers' bookkeeping (channel.cpp).
  friend HRESULT detail::proxy_query(ProxyManager*, REFIID, void**);
  friend ULONG detail::proxy_add_ref(ProxyManager*);
  friend ULONG detail::proxy_release(ProxyManager*);

 private:
  struct Export {
    IUnknown* identity = nullptr;                           // counted
    std::map<GUID, IUnknown*, GuidLess> interfaces;          // counted
    std::uint64_t references = 0;                            // held by the peer
    std::shared_ptr<Apartment> apartment;
  };
  struct Pending {
    bool done = false;
    bool failed = false;
    std::vector<std::uint8_t> body;
  };

  Channel(int fd, Role role, pid_t peer_pid, uid_t peer_uid);
  void reader_loop();
  void handle(const wire::Header& header, std::vector<std::uint8_t>& body);
  void handle_activate(std::uint32_t call, wire::Reader& in);
  void handle_call(std::uint32_t call, std::vector<std::uint8_t>& body);
  void handle_query(std::uint32_t call, wire::Reader& in);
  void handle_release(wire::Reader& in);
  void run_call(std::uint32_t call, std::uint64_t id, GUID iid, std::uint32_t method,
                const std::vector<std::uint8_t>& body, std::size_t offset);
  bool send_frame(wire::Kind kind, std::uint32_t call, const std::vector<std::uint8_t>& body);
  // The answer of a request that failed before anything of it ran.
  void send_error(wire::Kind kind, std::uint32_t call, HRESULT hr);
  void release_export(std::uint64_t id, std::uint64_t count);
  static void release_export_entry(Export& e);
  // The interface of an export for a call, counted; null when the object
  // lacks it. Runs in the export's apartment.
  IUnknown* export_interface_for(std::uint64_t id, const GUID& iid, HRESULT& hr);
  // The apartment of an export, or null when the peer holds no such object.
  std::shared_ptr<Apartment> export_apartment(std::uint64_t id);
  void finish();

  const Role role_;
  const pid_t peer_pid_;
  const uid_t peer_uid_;

  // The socket: written under write_lock_, closed by the reader when it ends.
  std::mutex write_lock_;
  int fd_;
  bool closing_ = false;

  std::mutex lock_;  // everything below
  std::condition_variable replies_;
  bool closed_ = false;
  std::uint32_t next_call_ = 1;
  std::map<std::uint32_t, Pending*> pending_;
  std::map<std::uint64_t, Export> exports_;
  std::map<IUnknown*, std::uint64_t> export_ids_;
  std::uint64_t next_export_ = 1;
  std::map<std::uint64_t, ProxyManager*> imports_;
  int users_ = 0;
};

// The client's activation request on a channel (activation.cpp builds on it).
HRESULT activate_on(const std::shared_ptr<Channel>& channel, const GUID& clsid, const GUID& iid, ActivationMode mode,
                    std::uint32_t& claim, void** out);

}  // namespace pal::com
