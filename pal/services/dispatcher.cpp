// The service program's side: StartServiceCtrlDispatcherW, the control
// handler, status reports and device notifications.
//
// A program started by StartServiceW finds its start channel in
// FV_SERVICE_START_FD. The dispatcher reads the service's name and arguments
// from it, opens the service's control socket, records the service as start
// pending and answers the starter; then it runs ServiceMain on a thread of its
// own and, on the calling thread, serves the control socket: each request is
// checked (peer, state, accepted controls, device registrations) and handed to
// the service's handler on this thread, one at a time, as Windows does. It
// returns when the service has reported SERVICE_STOPPED.
//
// While a service has a device notification registered, the devices area's
// watcher reports scanners plugged in and pulled out; the dispatcher hands
// each change to the handler of every service whose notifications take it,
// as arrival or removal-complete events, just as it hands over events that
// arrive through the control socket.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "pal/devices/device_watch.h"
#include "pal/devices/setupapi.h"
#include "pal/paths/environment.h"
#include "pal/paths/mapping.h"
#include "pal/services/internal.h"
#include "pal/sync/liveness.h"

namespace pal::services::detail {

namespace {

// How long the dispatcher gives a connected client to send its request and
// take its answer.
constexpr DWORD kClientLimitMs = 5000;
// How long the dispatcher waits for ServiceMain to return after the service
// reported that it stopped.
constexpr DWORD kMainReturnLimitMs = 5000;

struct ServiceEntry {
  std::wstring name;
  LPSERVICE_MAIN_FUNCTIONW main = nullptr;
  std::vector<std::wstring> args;
  std::vector<wchar_t*> argv;

  // Guarded by Dispatcher::lock.
  bool started = false;
  bool registered = false;
  LPHANDLER_FUNCTION_EX handler_ex = nullptr;
  LPHANDLER_FUNCTION handler = nullptr;
  void* context = nullptr;
  SERVICE_STATUS status{};
  bool stopped = false;
  bool main_returned = false;
  int listen_fd = -1;  // owned by the dispatcher thread
  std::string socket_file;
};

struct Notification {
  ServiceEntry* service = nullptr;
  bool all_classes = false;
  GUID class_guid{};
};

struct Dispatcher {
  std::mutex lock;
  std::condition_variable changed;
  bool running = false;
  std::vector<std::unique_ptr<ServiceEntry>> entries;
  std::map<HDEVNOTIFY, std::unique_ptr<Notification>> notifications;
  int wake_read = -1;
  int wake_write = -1;
  // The device watcher, while any notification is registered, and the
  // changes it reported that the dispatcher has not yet handed over.
  std::uint64_t watch = 0;
  std::vector<pal::devices::DeviceChange> device_changes;
};

// Never destroyed: a service thread may still report while the process ends.
Dispatcher& dispatcher() {
  static auto* d = new Dispatcher;
  return *d;
}

void wake_dispatcher(Dispatcher& d) {
  if (d.wake_write >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(d.wake_write, &byte, 1);
  }
}

// The entry behind a status handle; call with the lock held.
ServiceEntry* entry_of(Dispatcher& d, SERVICE_STATUS_HANDLE handle) {
  for (auto& e : d.entries) {
    if (reinterpret_cast<SERVICE_STATUS_HANDLE>(e.get()) == handle && e->registered) return e.get();
  }
  return nullptr;
}

bool write_record(const ServiceEntry& entry) {
  const pal::TaskId self = pal::current_process_task();
  StatusRecord record;
  record.status = entry.status;
  record.pid = self.pid;
  record.start_time = self.start;
  return write_status(entry.name, record);
}

void unlink_control_socket(const std::string& file);

// Records the service as stopped. The socket goes before the record says
// stopped: a later instance of the service, started once the record reads
// stopped, opens its own socket of the same name. Call with the lock held.
void mark_stopped(Dispatcher& d, ServiceEntry& entry) {
  unlink_control_socket(entry.socket_file);
  entry.stopped = true;
  write_record(entry);
  remove_if_marked_and_stopped(entry.name);
  d.changed.notify_all();
  wake_dispatcher(d);
}

// Opens the control socket of a service. A file left by a process that
// ended is replaced: the caller holds the start lock and found the service
// stopped, so no live dispatcher owns it.
int open_control_socket(const std::wstring& name, std::string& file) {
  RuntimeDir dir;
  if (!dir.ok()) return -1;
  file = service_file_name(name) + ".sock";
  unlinkat(dir.fd(), file.c_str(), 0);
  sockaddr_un address{};
  if (!make_socket_address(dir.path_of(file), address)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      fchmodat(dir.fd(), file.c_str(), 0600, 0) != 0 || listen(fd, 16) != 0) {
    close(fd);
    unlinkat(dir.fd(), file.c_str(), 0);
    return -1;
  }
  return fd;
}

void unlink_control_socket(const std::string& file) {
  RuntimeDir dir;
  if (dir.ok() && !file.empty()) unlinkat(dir.fd(), file.c_str(), 0);
}

// The start request from StartServiceW.
struct StartRequest {
  std::wstring name;
  std::vector<std::wstring> args;
};

bool read_start_request(int channel, StartRequest& out) {
  if (!wait_readable(channel, request_timeout_ms())) return false;
  std::vector<char> buffer(sizeof(StartHeader) + kMaxStartArgBytes + 1024 + 4 * kMaxStartArgs);
  ssize_t n;
  do {
    n = recv(channel, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < static_cast<ssize_t>(sizeof(StartHeader)) || static_cast<std::size_t>(n) > buffer.size()) return false;
  StartHeader header{};
  std::memcpy(&header, buffer.data(), sizeof header);
  if (header.magic != kStartMagic || header.argc > kMaxStartArgs) return false;
  std::size_t pos = sizeof header;
  const auto size = static_cast<std::size_t>(n);
  auto take = [&](std::size_t bytes, std::wstring& text) {
    if (bytes > size - pos) return false;
    text = pal::from_utf8(std::string_view(buffer.data() + pos, bytes));
    pos += bytes;
    return true;
  };
  if (!take(header.name_bytes, out.name) || !valid_service_name(out.name)) return false;
  for (std::uint32_t i = 0; i < header.argc; ++i) {
    std::uint32_t bytes = 0;
    if (size - pos < sizeof bytes) return false;
    std::memcpy(&bytes, buffer.data() + pos, sizeof bytes);
    pos += sizeof bytes;
    std::wstring arg;
    if (!take(bytes, arg)) return false;
    out.args.push_back(std::move(arg));
  }
  return pos == size;
}

void answer_start(int channel, DWORD error) {
  StartedReply reply{kStartedMagic, error, static_cast<std::int32_t>(getpid())};
  send(channel, &reply, sizeof reply, MSG_NOSIGNAL);
}

// The start channel inherited from StartServiceW, or -1 when the program was
// not started by the manager.
int take_start_channel() {
  const char* text = std::getenv(kStartFdVariable);
  if (!text || !*text) return -1;
  char* end = nullptr;
  const long number = std::strtol(text, &end, 10);
  // Children of the service must not take the channel for theirs.
  SetEnvironmentVariableA(kStartFdVariable, nullptr);
  if (*end || number < 3 || number > 1 << 20) return -1;
  const int fd = static_cast<int>(number);
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return -1;
  struct stat st {};
  int type = 0;
  socklen_t length = sizeof type;
  if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode) || getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 ||
      type != SOCK_SEQPACKET || !peer_allowed(fd)) {
    return -1;
  }
  return fd;
}

bool pending(DWORD state) { return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING; }

bool notification_matches(Dispatcher& d, ServiceEntry* entry, const GUID& guid) {
  for (auto& [handle, n] : d.notifications) {
    if (n->service == entry && (n->all_classes || n->class_guid == guid)) return true;
  }
  return false;
}

// Checks a request against the service's state and hands it to the handler.
Reply handle_request(Dispatcher& d, ServiceEntry& entry, const Request& request, const std::string& path) {
  Reply reply{};
  reply.magic = kReplyMagic;
  LPHANDLER_FUNCTION_EX handler_ex = nullptr;
  LPHANDLER_FUNCTION handler = nullptr;
  void* context = nullptr;
  {
    std::lock_guard guard(d.lock);
    reply.status = entry.status;
    const DWORD state = entry.status.dwCurrentState;
    const DWORD accepted = entry.status.dwControlsAccepted;
    DWORD error = ERROR_SUCCESS;
    auto needs = [&](DWORD flag, bool refuse_pending) {
      if (refuse_pending && pending(state)) {
        error = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
      } else if (!(accepted & flag)) {
        error = ERROR_INVALID_SERVICE_CONTROL;
      }
    };
    if (entry.stopped) {
      error = ERROR_SERVICE_NOT_ACTIVE;
    } else if (!entry.registered) {
      error = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    } else {
      switch (request.control) {
        case SERVICE_CONTROL_STOP: needs(SERVICE_ACCEPT_STOP, true); break;
        case SERVICE_CONTROL_PAUSE:
        case SERVICE_CONTROL_CONTINUE: needs(SERVICE_ACCEPT_PAUSE_CONTINUE, true); break;
        case SERVICE_CONTROL_SHUTDOWN: needs(SERVICE_ACCEPT_SHUTDOWN, true); break;
        case SERVICE_CONTROL_INTERROGATE: break;
        case SERVICE_CONTROL_DEVICEEVENT:
          if (!entry.handler_ex || !notification_matches(d, &entry, request.class_guid))
            error = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
          break;
        case SERVICE_CONTROL_POWEREVENT:
          if (!entry.handler_ex || !(accepted & SERVICE_ACCEPT_POWEREVENT)) error = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
          break;
        case SERVICE_CONTROL_SESSIONCHANGE:
          if (!entry.handler_ex || !(accepted & SERVICE_ACCEPT_SESSIONCHANGE)) error = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
          break;
        default: error = ERROR_INVALID_SERVICE_CONTROL; break;
      }
    }
    if (error != ERROR_SUCCESS) {
      reply.error = error;
      return reply;
    }
    handler_ex = entry.handler_ex;
    handler = entry.handler;
    context = entry.context;
  }

  // The event records that the system hands to HandlerEx.
  std::vector<std::uint32_t> device_record;
  WTSSESSION_NOTIFICATION session{sizeof(WTSSESSION_NOTIFICATION), request.session_id};
  void* data = nullptr;
  if (request.control == SERVICE_CONTROL_DEVICEEVENT) {
    const std::wstring name = pal::from_utf8(path);
    const std::size_t bytes = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (name.size() + 1) * sizeof(WCHAR);
    device_record.assign((bytes + 3) / 4, 0);
    auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(device_record.data());
    record->dbcc_size = static_cast<DWORD>(bytes);
    record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    record->dbcc_classguid = request.class_guid;
    std::memcpy(record->dbcc_name, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    data = record;
  } else if (request.control == SERVICE_CONTROL_SESSIONCHANGE) {
    data = &session;
  }

  if (handler_ex) {
    reply.handler_result = handler_ex(request.control, request.event_type, data, context);
  } else {
    handler(request.control);
    reply.handler_result = NO_ERROR;
  }
  std::lock_guard guard(d.lock);
  reply.status = entry.status;
  return reply;
}

void serve_connection(Dispatcher& d, ServiceEntry& entry, int listen_fd) {
  int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  // The request is read whoever sent it, so the answer is not lost to a
  // reset of a connection closed with unread data.
  Request request{};
  if (!read_exact(fd, &request, sizeof request, kClientLimitMs) || request.magic != kRequestMagic ||
      request.path_bytes > kMaxDevicePathBytes) {
    return;
  }
  std::string path(request.path_bytes, '\0');
  if (!read_exact(fd, path.data(), path.size(), kClientLimitMs)) return;
  Reply reply{};
  if (peer_allowed(fd)) {
    reply = handle_request(d, entry, request, path);
  } else {
    reply.magic = kReplyMagic;
    reply.error = ERROR_ACCESS_DENIED;
  }
  write_all(fd, &reply, sizeof reply, kClientLimitMs);
}

void run_service_main(Dispatcher& d, ServiceEntry* entry) {
  entry->main(static_cast<DWORD>(entry->args.size()), entry->argv.data());
  std::lock_guard guard(d.lock);
  entry->main_returned = true;
  // A ServiceMain that returns without ever registering a handler can never
  // report: the service has stopped.
  if (!entry->registered && !entry->stopped) {
    entry->status.dwCurrentState = SERVICE_STOPPED;
    entry->status.dwWin32ExitCode = ERROR_SERVICE_NO_THREAD;
    mark_stopped(d, *entry);
  } else {
    d.changed.notify_all();
    wake_dispatcher(d);
  }
}

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Hands the watcher's changes to every running service; handle_request
// passes each only to a service whose notifications take its class.
void deliver_device_changes(Dispatcher& d) {
  std::vector<pal::devices::DeviceChange> changes;
  std::vector<ServiceEntry*> services;
  {
    std::lock_guard guard(d.lock);
    changes.swap(d.device_changes);
    for (auto& e : d.entries)
      if (e->started && !e->stopped) services.push_back(e.get());
  }
  for (const auto& change : changes) {
    Request request{};
    request.magic = kRequestMagic;
    request.control = SERVICE_CONTROL_DEVICEEVENT;
    request.event_type = change.arrived ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
    request.class_guid = GUID_DEVINTERFACE_IMAGE;
    const std::string path = pal::to_utf8(change.path);
    for (ServiceEntry* service : services) handle_request(d, *service, request, path);
  }
}

// Stops the device watcher once no notification is left. Call without the
// dispatcher's lock: the watcher's callback takes it.
void stop_watch_if_unused(Dispatcher& d) {
  std::uint64_t watch = 0;
  {
    std::lock_guard guard(d.lock);
    if (d.notifications.empty()) watch = std::exchange(d.watch, 0);
  }
  if (watch) pal::devices::unwatch_devices(watch);
}

// Serves the control sockets until every started service has stopped.
void serve(Dispatcher& d) {
  for (;;) {
    std::vector<pollfd> fds{{d.wake_read, POLLIN, 0}};
    std::vector<ServiceEntry*> owners{nullptr};
    {
      std::lock_guard guard(d.lock);
      bool all_stopped = true;
      for (auto& e : d.entries) {
        if (!e->started) continue;
        if (e->stopped) {
          if (e->listen_fd >= 0) {
            close(e->listen_fd);
            e->listen_fd = -1;
          }
          continue;
        }
        all_stopped = false;
        fds.push_back({e->listen_fd, POLLIN, 0});
        owners.push_back(e.get());
      }
      if (all_stopped) return;
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) {
      char drain[64];
      while (::read(d.wake_read, drain, sizeof drain) > 0) {
      }
    }
    deliver_device_changes(d);
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents & POLLIN) serve_connection(d, *owners[i], fds[i].fd);
    }
  }
}

}  // namespace

}  // namespace pal::services::detail

using namespace pal::services::detail;

BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* lpServiceStartTable) {
  if (!lpServiceStartTable || !lpServiceStartTable[0].lpServiceProc) return fail(ERROR_INVALID_PARAMETER);
  Dispatcher& d = dispatcher();
  {
    std::lock_guard guard(d.lock);
    if (d.running) return fail(ERROR_SERVICE_ALREADY_RUNNING);
    d.running = true;
  }
  struct Running {
    Dispatcher& d;
    ~Running() {
      std::lock_guard guard(d.lock);
      d.running = false;
    }
  } running{d};

  const int channel = take_start_channel();
  if (channel < 0) return fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } channel_closer{channel};

  StartRequest start;
  if (!read_start_request(channel, start)) return fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);

  // The table's entry for the service. A program with one entry runs it
  // whatever its name, as an own-process service does on Windows.
  std::size_t count = 0;
  while (lpServiceStartTable[count].lpServiceProc) ++count;
  const SERVICE_TABLE_ENTRYW* chosen = count == 1 ? &lpServiceStartTable[0] : nullptr;
  for (std::size_t i = 0; !chosen && i < count; ++i) {
    if (lpServiceStartTable[i].lpServiceName && pal::iequals(lpServiceStartTable[i].lpServiceName, start.name))
      chosen = &lpServiceStartTable[i];
  }
  if (!chosen) {
    answer_start(channel, ERROR_SERVICE_NOT_IN_EXE);
    return fail(ERROR_SERVICE_NOT_IN_EXE);
  }

  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    answer_start(channel, ERROR_NOT_ENOUGH_MEMORY);
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  auto entry = std::make_unique<ServiceEntry>();
  entry->name = start.name;
  entry->main = chosen->lpServiceProc;
  entry->args.push_back(start.name);
  entry->args.insert(entry->args.end(), start.args.begin(), start.args.end());
  for (auto& a : entry->args) entry->argv.push_back(a.data());
  entry->argv.push_back(nullptr);
  entry->status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  entry->status.dwCurrentState = SERVICE_START_PENDING;
  entry->listen_fd = open_control_socket(entry->name, entry->socket_file);
  if (entry->listen_fd < 0 || !write_record(*entry)) {
    if (entry->listen_fd >= 0) {
      close(entry->listen_fd);
      unlink_control_socket(entry->socket_file);
    }
    close(wake[0]);
    close(wake[1]);
    answer_start(channel, ERROR_ACCESS_DENIED);
    return fail(ERROR_ACCESS_DENIED);
  }
  ServiceEntry* service = entry.get();
  {
    std::lock_guard guard(d.lock);
    d.wake_read = wake[0];
    d.wake_write = wake[1];
    service->started = true;
    d.entries.push_back(std::move(entry));
  }
  answer_start(channel, ERROR_SUCCESS);

  std::thread main_thread([&d, service] { run_service_main(d, service); });
  serve(d);

  // The service has stopped; give ServiceMain a moment to return.
  bool returned;
  {
    std::unique_lock guard(d.lock);
    returned = d.changed.wait_for(guard, std::chrono::milliseconds(kMainReturnLimitMs),
                                  [&] { return service->main_returned; });
  }
  if (returned) {
    main_thread.join();
  } else {
    main_thread.detach();
  }
  {
    std::lock_guard guard(d.lock);
    d.wake_read = -1;
    d.wake_write = -1;
    if (returned) {
      // Notifications of the finished service go with it.
      for (auto it = d.notifications.begin(); it != d.notifications.end();) {
        it = it->second->service == service ? d.notifications.erase(it) : std::next(it);
      }
      d.entries.erase(std::remove_if(d.entries.begin(), d.entries.end(),
                                     [&](const auto& e) { return e.get() == service; }),
                      d.entries.end());
    }
    d.device_changes.clear();
  }
  stop_watch_if_unused(d);
  close(wake[0]);
  close(wake[1]);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

namespace {

SERVICE_STATUS_HANDLE register_handler(LPCWSTR name, LPHANDLER_FUNCTION_EX handler_ex, LPHANDLER_FUNCTION handler,
                                       void* context) {
  if (!handler_ex && !handler) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Dispatcher& d = dispatcher();
  std::lock_guard guard(d.lock);
  ServiceEntry* found = nullptr;
  std::size_t started = 0;
  for (auto& e : d.entries) {
    if (!e->started || e->stopped) continue;
    ++started;
    if (!found || (name && pal::iequals(name, e->name))) found = e.get();
  }
  // One service in the process: its handler, whatever name is given.
  if (found && started > 1 && !(name && pal::iequals(name, found->name))) found = nullptr;
  if (!found) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  found->handler_ex = handler_ex;
  found->handler = handler;
  found->context = context;
  found->registered = true;
  SetLastError(ERROR_SUCCESS);
  return reinterpret_cast<SERVICE_STATUS_HANDLE>(found);
}

}  // namespace

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR lpServiceName, LPHANDLER_FUNCTION_EX lpHandlerProc,
                                                    LPVOID lpContext) {
  return register_handler(lpServiceName, lpHandlerProc, nullptr, lpContext);
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR lpServiceName, LPHANDLER_FUNCTION lpHandlerProc) {
  return register_handler(lpServiceName, nullptr, lpHandlerProc, nullptr);
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE hServiceStatus, LPSERVICE_STATUS lpServiceStatus) {
  Dispatcher& d = dispatcher();
  std::lock_guard guard(d.lock);
  ServiceEntry* entry = entry_of(d, hServiceStatus);
  if (!entry || entry->stopped) return fail(ERROR_INVALID_HANDLE);
  if (!lpServiceStatus) return fail(ERROR_INVALID_PARAMETER);
  if (lpServiceStatus->dwCurrentState < SERVICE_STOPPED || lpServiceStatus->dwCurrentState > SERVICE_PAUSED)
    return fail(ERROR_INVALID_DATA);
  entry->status = *lpServiceStatus;
  if (entry->status.dwServiceType == 0) entry->status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  if (entry->status.dwCurrentState == SERVICE_STOPPED) {
    mark_stopped(d, *entry);
  } else {
    write_record(*entry);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

HDEVNOTIFY RegisterDeviceNotificationW(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags) {
  if (Flags & ~static_cast<DWORD>(DEVICE_NOTIFY_SERVICE_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Window recipients are not supported: events reach services only.
  if (!(Flags & DEVICE_NOTIFY_SERVICE_HANDLE)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (!NotificationFilter) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const auto* header = static_cast<const DEV_BROADCAST_HDR*>(NotificationFilter);
  if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
      header->dbch_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  Dispatcher& d = dispatcher();
  std::lock_guard guard(d.lock);
  ServiceEntry* entry = entry_of(d, static_cast<SERVICE_STATUS_HANDLE>(hRecipient));
  if (!entry) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto n = std::make_unique<Notification>();
  n->service = entry;
  n->all_classes = (Flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0;
  std::memcpy(&n->class_guid,
              static_cast<const BYTE*>(NotificationFilter) + offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_classguid),
              sizeof(GUID));
  if (!d.watch) {
    // Real plug and unplug events from here on.
    d.watch = pal::devices::watch_devices([&d](const pal::devices::DeviceChange& change) {
      std::lock_guard changed(d.lock);
      d.device_changes.push_back(change);
      wake_dispatcher(d);
    });
  }
  auto handle = static_cast<HDEVNOTIFY>(n.get());
  d.notifications[handle] = std::move(n);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY Handle) {
  Dispatcher& d = dispatcher();
  {
    std::lock_guard guard(d.lock);
    if (d.notifications.erase(Handle) == 0) return fail(ERROR_INVALID_HANDLE);
  }
  stop_watch_if_unused(d);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
