// Internals of the services area shared by the manager side (the SCM
// functions, event injection) and the service program side (the dispatcher):
// where a service's runtime files live, its status record, and the messages
// on its control socket.
//
// Runtime files of a service, in <runtime>/services (owner-only folder):
//   <file>.sock    the dispatcher's control socket (0600)
//   <file>.status  the status record, replaced atomically on every report
//   <file>.lock    held while StartServiceW starts the service
// <file> is the service name folded to upper case with unsafe characters
// escaped (see service_file_name).
#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pal/services/services.h"

namespace pal::services::detail {

// ---------------------------------------------------------------------------
// Names.

// True for a name the manager accepts: 1 to 256 characters, no '/', '\' or
// control characters.
bool valid_service_name(std::wstring_view name);

// The service name as compared: upper-case folding, as Windows compares them.
std::wstring fold_name(std::wstring_view name);

// The file-name stem of a service's runtime files.
std::string service_file_name(std::wstring_view name);

// The registry path of a service's key under HKEY_LOCAL_MACHINE.
std::wstring service_key_path(std::wstring_view name);

// ---------------------------------------------------------------------------
// The runtime folder of services: an open descriptor of <runtime>/services,
// checked to be a real folder owned by this user (or root) that nobody else
// may write. Paths of the files in it go through /proc/self/fd, so a socket
// address stays short however long FV_ROOT is, and nothing is resolved twice.

class RuntimeDir {
 public:
  // Opens (creating when needed) the folder; ok() is false when it can't be
  // opened or fails the checks.
  RuntimeDir();
  ~RuntimeDir();
  RuntimeDir(const RuntimeDir&) = delete;
  RuntimeDir& operator=(const RuntimeDir&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // "/proc/self/fd/<fd>/<file>"
  std::string path_of(const std::string& file) const;

 private:
  int fd_ = -1;
};

// ---------------------------------------------------------------------------
// Status records.

struct StatusRecord {
  SERVICE_STATUS status{};
  std::int32_t pid = 0;
  std::uint64_t start_time = 0;  // of the process, clock ticks after boot
};

// Writes the record of a service (temporary file + rename). False on failure.
bool write_status(std::wstring_view name, const StatusRecord& record);

// Reads the record of a service; nothing when there is none or it is not
// readable (wrong owner, size or contents).
std::optional<StatusRecord> read_status(std::wstring_view name);

// Removes the record (when the service is deleted).
void remove_status(std::wstring_view name);

// The status as the manager answers it: the record when its process still
// lives; SERVICE_STOPPED with no process id when there is no record or its
// process has ended (a crashed service reads as stopped). `type` is the
// service type of the registry record.
SERVICE_STATUS_PROCESS effective_status(std::wstring_view name, DWORD type);

// True when the service's process lives and its state is not stopped.
bool is_active(std::wstring_view name);

// ---------------------------------------------------------------------------
// Registry records.

// True when the service's key exists.
bool service_key_exists(std::wstring_view name);

// Reads a DWORD value of the service's key.
std::optional<DWORD> read_service_dword(std::wstring_view name, const wchar_t* value);

// Deletes the service's key and its runtime files. Only for a service that
// is not running.
void remove_service(std::wstring_view name);

// When the service is marked for deletion and no longer running, removes it.
// True when it was removed.
bool remove_if_marked_and_stopped(std::wstring_view name);

// The limit for starts and control requests: the manager's
// ServicesPipeTimeout value (milliseconds) when set, else 30000 ms.
DWORD request_timeout_ms();

// ---------------------------------------------------------------------------
// Control socket messages.

constexpr std::uint32_t kRequestMagic = 0x51435646;  // "FVCQ"
constexpr std::uint32_t kReplyMagic = 0x52435646;    // "FVCR"
constexpr std::uint32_t kMaxDevicePathBytes = 4096;

struct Request {
  std::uint32_t magic;
  std::uint32_t control;
  std::uint32_t event_type;
  std::uint32_t session_id;
  GUID class_guid;
  std::uint32_t path_bytes;  // UTF-8 device path that follows the request
};

struct Reply {
  std::uint32_t magic;
  std::uint32_t error;           // 0 when the handler ran
  std::uint32_t handler_result;  // what the handler returned
  SERVICE_STATUS status;         // the status after the handler ran
};

// Sends one request to a running service and waits (with the request limit)
// for its reply. Answers ERROR_SUCCESS with the reply filled, or an error:
// ERROR_SERVICE_NOT_ACTIVE when the service does not run,
// ERROR_SERVICE_REQUEST_TIMEOUT when it does not answer in time,
// ERROR_ACCESS_DENIED when the socket belongs to another user.
DWORD send_request(std::wstring_view name, const Request& request, std::string_view device_path, Reply& reply);

// Sends a request to an installed, running service: ERROR_SUCCESS with the
// reply filled, or ERROR_SERVICE_DOES_NOT_EXIST, ERROR_SERVICE_NOT_ACTIVE or
// an error of send_request. The reply's own error is left to the caller.
DWORD request_service(std::wstring_view name, const Request& request, std::string_view device_path, Reply& reply);

// Reads or writes exactly `size` bytes on a socket within `timeout_ms`;
// false on error, time-out or end of stream.
bool read_exact(int fd, void* data, std::size_t size, DWORD timeout_ms);
bool write_all(int fd, const void* data, std::size_t size, DWORD timeout_ms);

// True when the peer of a connected Unix socket runs as this user or as root.
bool peer_allowed(int fd);

// Waits up to `ms` for fd to become readable; false on time-out or error.
bool wait_readable(int fd, DWORD ms);

// The address of a socket file; false when the path does not fit.
bool make_socket_address(const std::string& path, struct sockaddr_un& address);

// ---------------------------------------------------------------------------
// Start channel between StartServiceW and the dispatcher of the new process.
// The environment variable names the descriptor number of the inherited end.

constexpr const char* kStartFdVariable = "FV_SERVICE_START_FD";
constexpr std::uint32_t kStartMagic = 0x53435646;      // "FVCS"
constexpr std::uint32_t kStartedMagic = 0x54435646;    // "FVCT"

// StartServiceW -> dispatcher: the service to run and its arguments, each
// as UTF-8 preceded by its byte count.
struct StartHeader {
  std::uint32_t magic;
  std::uint32_t name_bytes;
  std::uint32_t argc;
};
constexpr std::uint32_t kMaxStartArgBytes = 32768;
constexpr std::uint32_t kMaxStartArgs = 1024;

// Dispatcher -> StartServiceW: the outcome of the start.
struct StartedReply {
  std::uint32_t magic;
  std::uint32_t error;  // 0: the service runs (start pending)
  std::int32_t pid;
};

// ---------------------------------------------------------------------------
// Manager and service handles of this process.

struct ScObject {
  bool manager = false;
  DWORD access = 0;   // generic rights already mapped
  std::wstring name;  // services only
};

// The object behind a handle of the given kind; nullptr with
// ERROR_INVALID_HANDLE otherwise.
std::shared_ptr<ScObject> lookup_sc_handle(SC_HANDLE handle, bool manager);

// A service handle that holds `right`; nullptr with ERROR_INVALID_HANDLE or
// ERROR_ACCESS_DENIED otherwise.
std::shared_ptr<ScObject> lookup_service(SC_HANDLE handle, DWORD right);

}  // namespace pal::services::detail
