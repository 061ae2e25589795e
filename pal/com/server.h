// Local servers' sockets and announcements (internal to the COM area).
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <string>
#include <vector>

#include "pal/com/internal.h"

namespace pal::com {

// A Unix socket address for a name in a folder; a path too long for the
// address is reached through a descriptor of the folder.
class UnixAddress {
 public:
  UnixAddress() = default;
  ~UnixAddress();
  UnixAddress(const UnixAddress&) = delete;
  UnixAddress& operator=(const UnixAddress&) = delete;
  bool set(const std::string& dir, const std::string& name);
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
  socklen_t size() const { return length_; }

 private:
  sockaddr_un address_{};
  socklen_t length_ = 0;
  int dir_fd_ = -1;
};

// A class announced by a running server.
struct Announcement {
  std::string dir;
  std::string file;    // the announcement
  std::string socket;  // the server's socket in the same folder
  pid_t pid = 0;
};
std::vector<Announcement> announcements_of(const GUID& clsid);

// Removes the files of an announcement whose server has ended.
void remove_stale(const Announcement& announcement);

// A caller may use this process's objects when it runs as the same user, as
// root, or as a member of the package's users group (FV_USERS_GROUP, by
// default "scanner").
bool peer_may_call(uid_t uid);

// A server is trusted when it runs as the same user or as root.
bool server_trusted(uid_t uid);

}  // namespace pal::com
