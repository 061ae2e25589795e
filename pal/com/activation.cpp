// Activation: CoCreateInstance and CoGetClassObject, in-process servers from
// the registry's InprocServer32 and local servers found through their
// announcements or started from LocalServer32 or their service.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <thread>

#include "pal/base/utf.h"
#include "pal/com/channel.h"
#include "pal/com/object.h"
#include "pal/com/server.h"
#include "pal/modules/loader.h"
#include "pal/paths/mapping.h"
#include "pal/registry/registry.h"
#include "pal/sync/sync.h"
#include "pal/threads/process.h"
#if FV_PAL_HAVE_SERVICES
#include "pal/services/services.h"
#endif

namespace pal::com {

HRESULT git_class_object(REFIID iid, void** out);

namespace {

// ---------------------------------------------------------------------------
// In-process servers.

struct Library {
  HMODULE module = nullptr;
  // Not null in a table entry, because a library without DllGetClassObject is unloaded before it
  // is entered. can_unload_now may be null, and such a library stays loaded.
  LPFNGETCLASSOBJECT get_class_object = nullptr;
  LPFNCANUNLOADNOW can_unload_now = nullptr;
  // Changed only under the table's lock. CoFreeUnusedLibraries keeps a library while this is above
  // zero.
  int busy = 0;  // threads inside its DllGetClassObject
};

// The libraries' own functions run outside the table's lock: a library's
// DllGetClassObject may start a thread that activates classes and wait for
// it, and its DllCanUnloadNow may wait for its threads to end.
struct LibraryTable {
  // Recursive: a library's static initialisers may activate classes.
  std::recursive_mutex lock;
  std::map<std::wstring, Library> libraries;  // by folded path
};
LibraryTable& library_table() {
  // Never deleted, so the table stays valid for code that still runs while static objects are
  // destroyed at exit.
  static auto* table = new LibraryTable;
  return *table;
}

std::wstring class_key(REFCLSID clsid) { return L"CLSID\\" + guid_to_string(clsid); }

// The classes as Windows merges them: a key of the user's own classes
// (HKEY_CURRENT_USER\Software\Classes, where per-user registration writes)
// stands before the same key of the machine's.
HKEY classes_root_of(const std::wstring& subkey) {
  // The choice is made for the exact subkey, not for the class as a whole: InprocServer32 may come
  // from the user's key while LocalServer32 of the same class comes from the machine's. The key is
  // opened only to see that it exists; the returned root is a predefined handle that nobody has to
  // close.
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, (L"Software\\Classes\\" + subkey).c_str(), 0, KEY_READ, &key) ==
      ERROR_SUCCESS) {
    RegCloseKey(key);
    return HKEY_CURRENT_USER;
  }
  return HKEY_CLASSES_ROOT;
}

std::optional<std::wstring> class_value(const std::wstring& subkey, const wchar_t* value) {
  HKEY root = classes_root_of(subkey);
  // The user's classes are reached through HKEY_CURRENT_USER and need the longer path;
  // HKEY_CLASSES_ROOT takes the subkey as it is.
  return pal::reg::read_string(root, root == HKEY_CURRENT_USER ? L"Software\\Classes\\" + subkey : subkey, value);
}

bool class_key_exists(const std::wstring& subkey) {
  HKEY root = classes_root_of(subkey);
  // This root is returned only after the key was opened there. HKEY_CLASSES_ROOT is merely the
  // fallback answer, so it still has to be tried.
  if (root == HKEY_CURRENT_USER) return true;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Looks first among the classes registered in this process, then for the built-in interface table,
// then in the registry. REGDB_E_CLASSNOTREG is the one result after which the callers go on to
// local servers; any other failure ends the activation.
HRESULT inproc_class_object(REFCLSID clsid, REFIID iid, void** out) {
  if (IUnknown* registered = find_registered_class(clsid, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) {
    HRESULT hr = registered->QueryInterface(iid, out);
    // The lookup handed over a reference; the caller's own comes from QueryInterface.
    registered->Release();
    return hr;
  }
  if (clsid == CLSID_StdGlobalInterfaceTable) return git_class_object(iid, out);
  std::optional<std::wstring> path = class_value(class_key(clsid) + L"\\InprocServer32", L"");
  if (!path) return REGDB_E_CLASSNOTREG;
  if (path->empty()) return CO_E_DLLNOTFOUND;
  LPFNGETCLASSOBJECT get = nullptr;
  auto& table = library_table();
  // Folding lets registrations that differ only in case share one entry, and with it one busy
  // count.
  const std::wstring key = pal::fold_case(*path);
  {
    std::lock_guard guard(table.lock);
    auto it = table.libraries.find(key);
    if (it == table.libraries.end()) {
      // The loader admits absolute paths in the install folders only.
      HMODULE module = LoadLibraryW(path->c_str());
      if (!module) {
        // Read before logging, which could change the last error.
        DWORD error = GetLastError();
        log_line("cannot load the in-process server %s (error %u)", pal::to_utf8(*path).c_str(),
                 static_cast<unsigned>(error));
        // An error of 0 would turn into S_OK, a success without an object, so it is replaced.
        return HRESULT_FROM_WIN32(error ? error : ERROR_MOD_NOT_FOUND);
      }
      Library lib;
      lib.module = module;
      lib.get_class_object = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
      lib.can_unload_now = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(module, "DllCanUnloadNow"));
      if (!lib.get_class_object) {
        FreeLibrary(module);
        return CO_E_ERRORINDLL;
      }
      it = table.libraries.emplace(key, lib).first;
    }
    // The pointer is copied and the count raised under one lock. The call below then runs
    // unlocked, and the count keeps CoFreeUnusedLibraries from unloading the code while a thread
    // is inside it.
    get = it->second.get_class_object;
    ++it->second.busy;
  }
  HRESULT hr = get(clsid, iid, out);
  std::lock_guard guard(table.lock);
  if (auto it = table.libraries.find(key); it != table.libraries.end()) --it->second.busy;
  return hr;
}

// ---------------------------------------------------------------------------
// Local servers: the client's side.

// Answered by try_announced when no running server serves the class.
constexpr HRESULT kNoServer = static_cast<HRESULT>(0x00040ABCu);

// Weak pointers let a connection end with its last user; a dead entry is dropped when its path is
// next looked up.
struct ChannelCache {
  std::mutex lock;
  std::map<std::string, std::weak_ptr<Channel>> channels;  // by socket path
};
ChannelCache& channel_cache() {
  static auto* cache = new ChannelCache;
  return *cache;
}

// Returns the open channel to the announced socket or makes a new one; null tells try_announced to
// pass on to the next announcement. The cache is not locked while connecting, so a slow server
// does not hold up activations from others. Two threads may therefore connect to one server, and
// the later channel takes the cache entry.
std::shared_ptr<Channel> connect_server(const Announcement& a) {
  const std::string key = a.dir + "/" + a.socket;
  auto& cache = channel_cache();
  {
    std::lock_guard guard(cache.lock);
    if (auto it = cache.channels.find(key); it != cache.channels.end()) {
      if (auto channel = it->second.lock(); channel && channel->is_open()) return channel;
      cache.channels.erase(it);
    }
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  UnixAddress address;
  if (!address.set(a.dir, a.socket) || connect(fd, address.get(), address.size()) != 0) {
    ::close(fd);
    // A socket file can outlast the process that listened on it, so a failed connection is a
    // reason to look at the announcement again.
    remove_stale(a);
    return nullptr;
  }
  ucred peer{};
  socklen_t size = sizeof peer;
  // The kernel supplies these credentials, not the server's own messages. They are checked before
  // a channel is started on the socket.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || !server_trusted(peer.uid)) {
    log_line("the server behind %s runs as user %u; it is not used", a.socket.c_str(),
             static_cast<unsigned>(peer.uid));
    ::close(fd);
    return nullptr;
  }
  auto channel = Channel::start(fd, Channel::Role::Client, peer.pid, peer.uid);
  if (!channel) return nullptr;
  std::lock_guard guard(cache.lock);
  cache.channels[key] = channel;
  return channel;
}

// Asks the servers that announce the class. On a claim, the channel and the
// claim go to the caller (with the channel's user kept for it).
HRESULT try_announced(REFCLSID clsid, REFIID iid, ActivationMode mode, void** out,
                      std::shared_ptr<Channel>* claimed_on, std::uint32_t* claim_out) {
  for (const Announcement& a : announcements_of(clsid)) {
    std::shared_ptr<Channel> channel = connect_server(a);
    // From here each way out must give the user back, except a successful claim, whose user passes
    // to the caller.
    if (!channel || !channel->add_user()) continue;
    std::uint32_t claim = 0;
    HRESULT hr = activate_on(channel, clsid, iid, mode, claim, out);
    // Such a server is on its way out, so the next announcement is tried. Any other failure is the
    // class's real answer and is returned without asking further servers.
    if (hr == CO_E_SERVER_STOPPING || hr == RPC_E_DISCONNECTED) {
      channel->remove_user();
      continue;
    }
    // The two claim pointers are touched in this mode only; CoCreateInstance passes null for both.
    if (mode == ActivationMode::Claim && SUCCEEDED(hr)) {
      *claimed_on = std::move(channel);
      *claim_out = claim;
      return hr;
    }
    channel->remove_user();
    return hr;
  }
  // This value has a clear top bit, so SUCCEEDED would accept it. Callers must compare against it
  // before they test for success.
  return kNoServer;
}

// One launch of a class at a time, across processes: a second activation
// waits for the first one's server instead of starting another.
class LaunchLock {
 public:
  // Leaves held() false when there is no runtime folder, the file cannot be opened or the deadline
  // passes.
  LaunchLock(REFCLSID clsid, std::chrono::steady_clock::time_point deadline) {
    std::string dir = com_runtime_dir();
    if (dir.empty()) return;
    std::string path = dir + "/launch-" + pal::to_utf8(guid_to_string(clsid));
    // O_CLOEXEC matters here: a started server that inherited the descriptor would keep the lock
    // for as long as it ran. The file itself is left in place, so all processes lock the same one.
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    // A blocking flock has no time limit, so the lock is tried every 20 ms until the deadline.
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    held_ = true;
  }
  ~LaunchLock() {
    // Closing the descriptor releases the lock. The kernel does the same when the process dies, so
    // a crash leaves no lock behind.
    if (fd_ >= 0) ::close(fd_);
  }
  LaunchLock(const LaunchLock&) = delete;
  LaunchLock& operator=(const LaunchLock&) = delete;
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// Only regular files count, so a folder that matches the start of a command line is not taken for
// the program. A name such as agent.exe is also looked up as agent.
bool file_exists(const std::wstring& windows_path) {
  std::string native = pal::to_native_path(windows_path);
  struct stat st {};
  if (stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
  // Our programs carry no ".exe".
  if (native.size() > 4 && pal::iequals(pal::from_utf8(native.substr(native.size() - 4)), L".exe"))
    return stat(native.substr(0, native.size() - 4).c_str(), &st) == 0 && S_ISREG(st.st_mode);
  return false;
}

// The registered command line with "-Embedding". A program path with blanks
// that is not quoted is taken, as Windows takes it, as the longest leading
// part that names a file.
std::wstring server_command_line(const std::wstring& registered) {
  std::wstring line = registered;
  const std::size_t start = line.find_first_not_of(L" \t");
  // For C:\My Apps\srv.exe /q the whole line is tried first and names no file. The next cut, at
  // the last blank, gives C:\My Apps\srv.exe; if that exists, the result is "C:\My Apps\srv.exe"
  // /q -Embedding. When no part names a file, the line stays as registered.
  if (start != std::wstring::npos && line[start] != L'"' && line.find_first_of(L" \t", start) != std::wstring::npos) {
    std::size_t end = line.find_last_not_of(L" \t") + 1;
    while (end != std::wstring::npos && end > start) {
      std::wstring program = line.substr(start, end - start);
      if (file_exists(program)) {
        line = L"\"" + program + L"\"" + line.substr(end);
        break;
      }
      end = line.find_last_of(L" \t", end - 1);
    }
  }
  return line + L" -Embedding";
}

// The caller owns the returned process handle; null means the program did not start.
HANDLE start_server_program(const std::wstring& registered) {
  std::wstring line = server_command_line(registered);
  // CreateProcessW may write into its command line, so it gets a private, terminated buffer.
  std::vector<wchar_t> buffer(line.begin(), line.end());
  buffer.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // The server outlives its activator and must not write to its terminal: it
  // starts detached and logs to the system log.
  if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS | CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &info)) {
    log_line("cannot start the local server %s (error %u)", pal::to_utf8(line).c_str(),
             static_cast<unsigned>(GetLastError()));
    return nullptr;
  }
  CloseHandle(info.hThread);
  return info.hProcess;
}

bool start_service(const std::wstring& name) {
#if FV_PAL_HAVE_SERVICES
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) {
    log_line("cannot open the service manager (error %u)", static_cast<unsigned>(GetLastError()));
    return false;
  }
  SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_START);
  bool ok = false;
  DWORD error = 0;
  if (service) {
    // A service that already runs counts as started: it may just not have announced the class yet,
    // and the caller goes on to wait for that.
    ok = StartServiceW(service, 0, nullptr) || GetLastError() == ERROR_SERVICE_ALREADY_RUNNING;
    // Kept before the handles are closed, since closing them may change the last error.
    if (!ok) error = GetLastError();
    CloseServiceHandle(service);
  } else {
    error = GetLastError();
  }
  CloseServiceHandle(manager);
  if (!ok)
    log_line("cannot start the service %s (error %u)", pal::to_utf8(name).c_str(), static_cast<unsigned>(error));
  return ok;
#else
  log_line("cannot start the service %s: there is no service manager in this build", pal::to_utf8(name).c_str());
  return false;
#endif
}

// Asks running servers first and starts one only if none serves the class. The start happens under
// the launch lock, which is held until the new server answers or the wait fails.
HRESULT local_activation(REFCLSID clsid, REFIID iid, ActivationMode mode, void** out,
                         std::shared_ptr<Channel>* claimed_on, std::uint32_t* claim) {
  HRESULT hr = try_announced(clsid, iid, mode, out, claimed_on, claim);
  if (hr != kNoServer) return hr;

  const std::wstring key = class_key(clsid);
  if (!class_key_exists(key)) return REGDB_E_CLASSNOTREG;
  std::optional<std::wstring> service;
  if (auto appid = class_value(key, L"AppID"); appid && !appid->empty())
    service = class_value(L"AppID\\" + *appid, L"LocalService");
  // A service, when named, is preferred to the program in LocalServer32. A class with neither has
  // no local server.
  if (service && service->empty()) service.reset();
  std::optional<std::wstring> program = class_value(key + L"\\LocalServer32", L"");
  if (!service && (!program || program->empty())) return REGDB_E_CLASSNOTREG;

  const DWORD limit = activation_timeout_ms();
  // One deadline covers both the wait for the lock and the wait for the server, so time spent
  // behind another launch is not granted again.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
  LaunchLock lock(clsid, deadline);
  if (!lock.held()) return CO_E_SERVER_EXEC_FAILURE;
  // A server that another activation started meanwhile serves us as well.
  hr = try_announced(clsid, iid, mode, out, claimed_on, claim);
  if (hr != kNoServer) return hr;

  // Stays null for a service, whose end is therefore not noticed; only the deadline stops that
  // wait.
  HANDLE process = nullptr;
  if (service) {
    if (!start_service(*service)) return CO_E_SERVER_EXEC_FAILURE;
  } else {
    process = start_server_program(*program);
    if (!process) return CO_E_SERVER_EXEC_FAILURE;
  }
  const std::string what = pal::to_utf8(guid_to_string(clsid));
  for (;;) {
    hr = try_announced(clsid, iid, mode, out, claimed_on, claim);
    if (hr != kNoServer) break;
    if (process && WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
      // The process may have registered the class, or left it to another process, between the last
      // question and its end. One more look settles that before the start is called failed.
      hr = try_announced(clsid, iid, mode, out, claimed_on, claim);
      if (hr == kNoServer) {
        log_line("the server of %s ended before it registered the class", what.c_str());
        hr = CO_E_SERVER_EXEC_FAILURE;
      }
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      log_line("the server of %s did not register the class within %u ms", what.c_str(), static_cast<unsigned>(limit));
      hr = CO_E_SERVER_EXEC_FAILURE;
      break;
    }
    // Waiting on the process handle cuts the 20 ms pause short when the program ends.
    if (process)
      WaitForSingleObject(process, 20);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Gives up the handle only; the server runs on.
  if (process) CloseHandle(process);
  return hr;
}

// The class object of a class of another process: its CreateInstance asks
// the server for new objects of the class object it took.
class RemoteClassFactory final : public IClassFactory {
 public:
  // Takes over the channel user that try_announced added for the claim, and the destructor gives
  // it back. The object starts with one reference, which belongs to its creator.
  RemoteClassFactory(std::shared_ptr<Channel> channel, const GUID& clsid, std::uint32_t claim)
      : channel_(std::move(channel)), clsid_(clsid), claim_(claim) {}
  ~RemoteClassFactory() { channel_->remove_user(); }

  HRESULT QueryInterface(REFIID iid, void** out) override { return counted_query<IClassFactory>(this, iid, out); }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is kept in a local because refs_ is gone after the delete.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // activate_on takes the claim by reference. Passing a copy leaves claim_ as it was for further
    // calls.
    std::uint32_t claim = claim_;
    return activate_on(channel_, clsid_, iid, ActivationMode::CreateClaimed, claim, out);
  }
  // The connection to the server stays open while this object lives;
  // locking adds nothing to that.
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  std::shared_ptr<Channel> channel_;
  GUID clsid_;
  std::uint32_t claim_;
  std::atomic<ULONG> refs_{1};
};

bool wants_inproc(DWORD context) { return (context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) != 0; }
bool wants_local(DWORD context) { return (context & (CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)) != 0; }

}  // namespace

}  // namespace pal::com

using pal::com::ActivationMode;

// Tries in-process servers first, when the context allows them, and local servers second. The
// latter yield a RemoteClassFactory that stands for the class object in the other process.
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO*, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  if (!pal::com::current_apartment_object()) return CO_E_NOTINITIALIZED;
  HRESULT hr = REGDB_E_CLASSNOTREG;
  if (pal::com::wants_inproc(dwClsContext)) {
    hr = pal::com::inproc_class_object(rclsid, riid, ppv);
    if (hr != REGDB_E_CLASSNOTREG) return hr;
  }
  if (!pal::com::wants_local(dwClsContext)) return hr;
  // A class this process serves itself is answered directly, without a channel back to the same
  // process.
  if (IUnknown* own = pal::com::find_registered_class(rclsid, CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)) {
    hr = own->QueryInterface(riid, ppv);
    own->Release();
    return hr;
  }
  std::shared_ptr<pal::com::Channel> channel;
  std::uint32_t claim = 0;
  // This only claims the class object, so no interface or output is passed. The factory below
  // answers for riid, which means an interface it lacks is refused after the server was started.
  hr = pal::com::local_activation(rclsid, IID_NULL, ActivationMode::Claim, nullptr, &channel, &claim);
  if (FAILED(hr)) return hr;
  auto* factory = new (std::nothrow) pal::com::RemoteClassFactory(channel, rclsid, claim);
  if (!factory) {
    // No factory exists to give the claim's user back, so it is done here.
    channel->remove_user();
    return E_OUTOFMEMORY;
  }
  hr = factory->QueryInterface(riid, ppv);
  // Drops the creator's reference. If the query failed it was the last one, and the destructor
  // then releases the channel.
  factory->Release();
  return hr;
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!pal::com::current_apartment_object()) return CO_E_NOTINITIALIZED;
  HRESULT hr = REGDB_E_CLASSNOTREG;
  // Both helpers use up the reference they are given, whether or not the creation succeeds.
  auto create_with = [&](IClassFactory* factory) {
    HRESULT result = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
    return result;
  };
  auto create_from = [&](IUnknown* factory_unknown) {
    IClassFactory* factory = nullptr;
    HRESULT result = factory_unknown->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&factory));
    factory_unknown->Release();
    return FAILED(result) ? result : create_with(factory);
  };
  if (pal::com::wants_inproc(dwClsContext)) {
    IClassFactory* factory = nullptr;
    hr = pal::com::inproc_class_object(rclsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (SUCCEEDED(hr) && factory) return create_with(factory);
    // A server that reports success but delivers no factory must not lead to a call through null.
    if (SUCCEEDED(hr)) return E_UNEXPECTED;
    if (hr != REGDB_E_CLASSNOTREG) return hr;
  }
  if (!pal::com::wants_local(dwClsContext)) return hr;
  if (IUnknown* own = pal::com::find_registered_class(rclsid, CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER))
    return create_from(own);
  // An object of another process cannot be part of an object of ours.
  if (pUnkOuter) return CLASS_E_NOAGGREGATION;
  // The server creates the object within the activation request itself, so neither a claim nor a
  // local factory is needed.
  return pal::com::local_activation(rclsid, riid, ActivationMode::Create, ppv, nullptr, nullptr);
}

void CoFreeUnusedLibraries() {
  auto& table = pal::com::library_table();
  // Works on a copy so that DllCanUnloadNow is called without the lock.
  std::vector<std::pair<std::wstring, pal::com::Library>> loaded;
  {
    std::lock_guard guard(table.lock);
    loaded.assign(table.libraries.begin(), table.libraries.end());
  }
  for (auto& [key, lib] : loaded) {
    if (!lib.can_unload_now || lib.can_unload_now() != S_OK) continue;
    std::lock_guard guard(table.lock);
    auto it = table.libraries.find(key);
    // The table may have changed since the copy was made: the library may be gone, be loaded anew
    // as another module, or have a thread inside it again.
    if (it == table.libraries.end() || it->second.module != lib.module || it->second.busy > 0) continue;
    // Removed and freed under the same lock, so no activation can pick up a function pointer into
    // the unloaded library.
    table.libraries.erase(it);
    FreeLibrary(lib.module);
  }
}

// Both arguments are ignored, so a requested unload delay has no effect.
void CoFreeUnusedLibrariesEx(DWORD, DWORD) { CoFreeUnusedLibraries(); }
