// DiagConfigServer: the package's diagnostics-configuration server, an
// in-process COM class (libFvDiagConfig.so, registered under InprocServer32
// by DllRegisterServer). Each object answers from the configuration file of
// the company it is told (diagconfig_file.h), remembers the features that
// logging classes registered through it, and fires the configuration-change
// event of _IZelDiagConfigEvents when the file changes. The log emitter it
// names is libFvDiagEmit.so beside this library.
//
// In-process rather than a local server: the change event is a call into
// the sink, and the platform layer's COM carries no calls from a server back
// into its clients' processes.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/diag/diag_config.h"
#include "pal/com/com.h"
#include "pal/modules/modules.h"
#include "pal/paths/paths.h"
#include "pal/registry/registry.h"
#include "tools/diagconfig/diagconfig_file.h"

#define FV_DIAGCONFIG_EXPORT extern "C" __attribute__((visibility("default")))

FV_DIAGCONFIG_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out);

namespace {

// How often the configuration files are looked at.
constexpr auto kWatchInterval = std::chrono::milliseconds(500);

constexpr const wchar_t* kEmitterFile = L"libFvDiagEmit.so";

pal::com::ModuleLocks g_locks;

// This library's file (Windows form), or empty.
std::wstring own_file() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&DllGetClassObject), &module))
    return {};
  wchar_t path[4096] = {};
  const DWORD length = GetModuleFileNameW(module, path, 4096);
  return length > 0 && length < 4096 ? std::wstring(path, length) : std::wstring();
}

std::wstring text_of(BSTR text) { return text ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

// ---- the feature list -----------------------------------------------------------

class DiagFeatureList : public CDiagDispatch<IDiagFeatureList> {
 public:
  explicit DiagFeatureList(std::vector<std::wstring> names) : m_names(std::move(names)) { g_locks.Lock(); }
  virtual ~DiagFeatureList() { g_locks.Unlock(); }

  HRESULT InternalQueryInterface(REFIID iid, void** out) {
    return pal::com::query_interfaces<IDiagFeatureList>(this, iid, out);
  }

  HRESULT Reserved1() override { return E_NOTIMPL; }
  HRESULT Item(LONG index, BSTR* feature) override {
    if (!feature) return E_POINTER;
    *feature = nullptr;
    if (index < 1 || static_cast<std::size_t>(index) > m_names.size()) return E_INVALIDARG;
    const std::wstring& name = m_names[static_cast<std::size_t>(index - 1)];
    *feature = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
    return *feature ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT Count(LONG* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(m_names.size());
    return S_OK;
  }

 private:
  const std::vector<std::wstring> m_names;
};

// ---- the server ---------------------------------------------------------------------

class DiagConfigServer;

// What the watcher knows of one server object. The lock is held while the
// watcher looks at the object and fires its event; the object's final
// release takes it to take itself off, so it never goes in the middle of
// that. Recursive: a handler of the event may release the object's last
// reference on the watcher's own thread.
struct WatchTarget {
  std::recursive_mutex lock;
  DiagConfigServer* server = nullptr;
};

// One thread for all server objects of the process: it looks at their
// configuration files at every interval and fires the event of each object
// whose file changed. It runs while objects exist.
class ConfigWatcher {
 public:
  ~ConfigWatcher() { Stop(); }

  std::shared_ptr<WatchTarget> Add(DiagConfigServer* server);
  void Remove(const std::shared_ptr<WatchTarget>& target);
  // Ends the thread and waits for it (never from the thread itself).
  void Stop();

 private:
  void Run();

  std::mutex m_lock;
  std::condition_variable m_wake;
  std::vector<std::shared_ptr<WatchTarget>> m_targets;
  std::thread m_thread;
  bool m_running = false;
  bool m_stop = false;
};

ConfigWatcher& watcher() {
  static ConfigWatcher instance;
  return instance;
}

class DiagConfigServer : public CDiagDispatch<IDiagConfig>, public IConnectionPointContainer {
 public:
  static constexpr bool aggregatable = false;

  DiagConfigServer() : m_events(this, DIID__IZelDiagConfigEvents) { g_locks.Lock(); }
  virtual ~DiagConfigServer() { g_locks.Unlock(); }

  HRESULT InternalQueryInterface(REFIID iid, void** out) {
    return pal::com::query_interfaces<IDiagConfig, IConnectionPointContainer>(this, iid, out);
  }
  HRESULT FinalConstruct() {
    m_target = watcher().Add(this);
    return S_OK;
  }
  void FinalRelease() { watcher().Remove(m_target); }

  // IDiagConfig
  HRESULT RegisterFeatureFlags(BSTR feature, DWORD* flags) override {
    if (!flags) return E_POINTER;
    *flags = 0;
    if (!feature) return E_INVALIDARG;
    const std::wstring name = text_of(feature);
    std::wstring file, component;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      file = m_configFile;
      component = m_component;
      Remember(component, name);
    }
    *flags = fvdiagconfig::ReadFeatureFlags(file, component, name);
    return S_OK;
  }
  HRESULT GetFeatureFlags(BSTR feature, DWORD* flags) override {
    if (!flags) return E_POINTER;
    *flags = 0;
    if (!feature) return E_INVALIDARG;
    std::wstring file, component;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      file = m_configFile;
      component = m_component;
    }
    *flags = fvdiagconfig::ReadFeatureFlags(file, component, text_of(feature));
    return S_OK;
  }
  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT Reserved4() override { return E_NOTIMPL; }
  HRESULT SetCompany(BSTR company) override {
    const std::wstring name = text_of(company);
    const std::wstring file = fvdiagconfig::ConfigFilePath(name);
    if (file.empty()) return E_INVALIDARG;
    const fvdiagconfig::FileStamp stamp = fvdiagconfig::StampOf(file);
    std::lock_guard<std::mutex> guard(m_lock);
    m_configFile = file;
    m_stamp = stamp;
    return S_OK;
  }
  HRESULT Reserved6() override { return E_NOTIMPL; }
  HRESULT SetComponent(BSTR component) override {
    if (!component) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(m_lock);
    m_component = text_of(component);
    return S_OK;
  }
  HRESULT Reserved8() override { return E_NOTIMPL; }
  HRESULT GetFeatureList(BSTR component, IUnknown** list) override {
    if (!list) return E_POINTER;
    *list = nullptr;
    if (!component) return E_INVALIDARG;
    const std::wstring name = text_of(component);
    std::vector<std::wstring> names;
    std::wstring file;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      file = m_configFile;
      for (const auto& [registeredComponent, features] : m_registered) {
        if (pal::iequals(registeredComponent, name)) names = features;
      }
    }
    // The registered features (so that one taken out of the file goes back
    // to 0), then those of the file that no class registered.
    for (const fvdiagconfig::FeatureSetting& setting : fvdiagconfig::ReadFeatures(file, name)) {
      if (std::none_of(names.begin(), names.end(),
                       [&](const std::wstring& n) { return pal::iequals(n, setting.name); }))
        names.push_back(setting.name);
    }
    return pal::com::ComObject<DiagFeatureList>::create(nullptr, IID_IUnknown, reinterpret_cast<void**>(list),
                                                        std::move(names));
  }
  HRESULT GetEmitterPath(BSTR* path) override {
    if (!path) return E_POINTER;
    const std::wstring library = own_file();
    const std::size_t slash = library.find_last_of(L'\\');
    const std::wstring emitter =
        slash == std::wstring::npos ? std::wstring() : library.substr(0, slash + 1) + kEmitterFile;
    *path = SysAllocStringLen(emitter.data(), static_cast<UINT>(emitter.size()));
    return *path ? S_OK : E_OUTOFMEMORY;
  }

  // IConnectionPointContainer
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != DIID__IZelDiagConfigEvents) return CONNECT_E_NOCONNECTION;
    *out = &m_events;
    m_events.AddRef();
    return S_OK;
  }

  // Called by the watcher under the target's lock: fires the event when the
  // configuration file changed since the object last looked. Once the event
  // is out the object may be gone (a handler released it), so nothing of it
  // is touched after the sinks are called.
  void CheckForChange() {
    std::vector<CComPtr<IUnknown>> sinks;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_configFile.empty()) return;
      const fvdiagconfig::FileStamp stamp = fvdiagconfig::StampOf(m_configFile);
      if (stamp == m_stamp) return;
      m_stamp = stamp;
    }
    sinks = m_events.sinks();
    Fire(std::move(sinks));
  }

 private:
  static void Fire(std::vector<CComPtr<IUnknown>> sinks) {
    for (const CComPtr<IUnknown>& sink : sinks) {
      CComQIPtr<IDispatch> events(static_cast<IUnknown*>(sink));
      if (!events) continue;
      DISPPARAMS none{nullptr, nullptr, 0, 0};
      CComVariant result;
      events->Invoke(DISPID_DIAGCONFIG_CHANGED, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, &result, nullptr,
                     nullptr);
    }
  }

  // Called under m_lock.
  void Remember(const std::wstring& component, const std::wstring& feature) {
    for (auto& [registeredComponent, features] : m_registered) {
      if (!pal::iequals(registeredComponent, component)) continue;
      if (std::none_of(features.begin(), features.end(),
                       [&](const std::wstring& f) { return pal::iequals(f, feature); }))
        features.push_back(feature);
      return;
    }
    m_registered.push_back({component, {feature}});
  }

  pal::com::ConnectionPoint m_events;
  std::shared_ptr<WatchTarget> m_target;
  std::mutex m_lock;
  std::wstring m_configFile;
  std::wstring m_component;
  fvdiagconfig::FileStamp m_stamp;
  std::vector<std::pair<std::wstring, std::vector<std::wstring>>> m_registered;
};

std::shared_ptr<WatchTarget> ConfigWatcher::Add(DiagConfigServer* server) {
  auto target = std::make_shared<WatchTarget>();
  target->server = server;
  std::lock_guard<std::mutex> guard(m_lock);
  m_targets.push_back(target);
  if (!m_running) {
    // A thread that ended by itself is gone once joined.
    if (m_thread.joinable()) m_thread.join();
    m_stop = false;
    m_running = true;
    m_thread = std::thread([this] { Run(); });
  }
  return target;
}

void ConfigWatcher::Remove(const std::shared_ptr<WatchTarget>& target) {
  if (!target) return;
  {
    std::lock_guard<std::recursive_mutex> hold(target->lock);
    target->server = nullptr;
  }
  std::lock_guard<std::mutex> guard(m_lock);
  m_targets.erase(std::remove(m_targets.begin(), m_targets.end(), target), m_targets.end());
  m_wake.notify_all();
}

void ConfigWatcher::Stop() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stop = true;
    m_wake.notify_all();
  }
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void ConfigWatcher::Run() {
  for (;;) {
    std::vector<std::shared_ptr<WatchTarget>> targets;
    {
      std::unique_lock<std::mutex> lock(m_lock);
      m_wake.wait_for(lock, kWatchInterval, [this] { return m_stop; });
      if (m_stop || m_targets.empty()) {
        m_running = false;
        return;
      }
      targets = m_targets;
    }
    for (const std::shared_ptr<WatchTarget>& target : targets) {
      std::lock_guard<std::recursive_mutex> hold(target->lock);
      if (target->server) target->server->CheckForChange();
    }
  }
}

HRESULT create_server(IUnknown* outer, REFIID iid, void** out) {
  return pal::com::ComObject<DiagConfigServer>::create(outer, iid, out);
}

std::wstring class_key() { return L"CLSID\\" + pal::com::guid_to_string(CLSID_DiagConfigServer); }

}  // namespace

FV_DIAGCONFIG_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (clsid != CLSID_DiagConfigServer) return CLASS_E_CLASSNOTAVAILABLE;
  return pal::com::ClassFactory::create(create_server, &g_locks, iid, out);
}

FV_DIAGCONFIG_EXPORT HRESULT DllCanUnloadNow() {
  if (g_locks.GetLockCount() != 0) return S_FALSE;
  watcher().Stop();
  return S_OK;
}

// Registers the class: its name and this library as its in-process server.
FV_DIAGCONFIG_EXPORT HRESULT DllRegisterServer() {
  const std::wstring library = own_file();
  if (library.empty()) return E_UNEXPECTED;
  const std::wstring key = class_key();
  LSTATUS status = pal::reg::write_string(HKEY_CLASSES_ROOT, key, L"", L"DiagConfigServer");
  if (status == ERROR_SUCCESS)
    status = pal::reg::write_string(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", L"", library);
  if (status == ERROR_SUCCESS)
    status = pal::reg::write_string(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", L"ThreadingModel", L"Both");
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

FV_DIAGCONFIG_EXPORT HRESULT DllUnregisterServer() {
  const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, class_key().c_str());
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? S_OK
                                                                   : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}
