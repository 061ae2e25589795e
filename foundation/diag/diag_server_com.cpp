// The default environment of the sink thread: the process's multithreaded
// apartment and the COM class DiagConfigServer. The server is created for
// IDiagConfig in any server context; a class that is not registered leaves
// the sink unreached. Other threads reach the server through the global
// interface table, and the configuration-change event arrives at an event
// sink advised on the server's connection point.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

#include "foundation/diag/diag_config.h"
#include "foundation/diag/diag_server.h"
#include "pal/com/atl.h"
#include "pal/com/object.h"
#include "pal/com/runtime.h"

namespace {

// The event sink: dispatch id 1 of _IZelDiagConfigEvents runs the handler
// and answers 0.
class CDiagConfigEvents : public CDiagDispatch<_IZelDiagConfigEvents> {
 public:
  explicit CDiagConfigEvents(std::function<void()> handler) : m_handler(std::move(handler)) {}
  virtual ~CDiagConfigEvents() = default;

  HRESULT InternalQueryInterface(REFIID iid, void** out) {
    return pal::com::query_interfaces<_IZelDiagConfigEvents>(this, iid, out);
  }

  // No handler call starts after this, and none is still running when it
  // returns: whoever withdraws the handler may then free what it reaches
  // (or unload the code it runs). Called from inside the handler itself it
  // does not wait for that call.
  void Clear() {
    std::unique_lock<std::mutex> guard(m_lock);
    m_handler = nullptr;
    m_idle.wait(guard, [this] { return m_running == (t_inHandler == this ? 1 : 0); });
  }

  HRESULT Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (member != DISPID_DIAGCONFIG_CHANGED) return DISP_E_MEMBERNOTFOUND;
    if (params && params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
    std::function<void()> handler;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      handler = m_handler;
      if (handler) ++m_running;
    }
    if (handler) {
      CDiagConfigEvents* const outer = std::exchange(t_inHandler, this);
      try {
        handler();
      } catch (...) {
      }
      handler = nullptr;
      t_inHandler = outer;
      {
        std::lock_guard<std::mutex> guard(m_lock);
        --m_running;
      }
      m_idle.notify_all();
    }
    if (result) {
      VariantInit(result);
      result->vt = VT_I4;
      result->lVal = 0;
    }
    return S_OK;
  }

 private:
  // The event sink whose handler the calling thread is running, if any.
  static thread_local CDiagConfigEvents* t_inHandler;

  std::mutex m_lock;
  std::condition_variable m_idle;
  std::function<void()> m_handler;
  int m_running = 0;  // handler calls in progress
};

thread_local CDiagConfigEvents* CDiagConfigEvents::t_inHandler = nullptr;

class CComFeatureNames final : public DiagFeatureNames {
 public:
  explicit CComFeatureNames(CComPtr<IDiagFeatureList> list) : m_list(std::move(list)) {}

  LONG Count() override {
    LONG count = 0;
    CDiagServerError::Check(m_list->Count(&count));
    return count;
  }
  std::wstring Item(LONG index) override {
    CComBSTR name;
    CDiagServerError::Check(m_list->Item(index, &name));
    return std::wstring(name.view());
  }

 private:
  CComPtr<IDiagFeatureList> m_list;
};

class CComDiagServer final : public DiagServerConnection {
 public:
  explicit CComDiagServer(CComPtr<IDiagConfig> server) : m_server(std::move(server)) {}
  ~CComDiagServer() override {
    Unadvise();
    Unshare();
  }

  void SetCompany(const std::wstring& company) override {
    CComBSTR text(std::wstring_view{company});
    CDiagServerError::Check(Reference()->SetCompany(text));
  }
  void SetComponent(const std::wstring& component) override {
    CComBSTR text(std::wstring_view{component});
    CDiagServerError::Check(Reference()->SetComponent(text));
  }
  DWORD RegisterFeatureFlags(const std::wstring& feature) override {
    CComBSTR text(std::wstring_view{feature});
    DWORD flags = 0;
    CDiagServerError::Check(Reference()->RegisterFeatureFlags(text, &flags));
    return flags;
  }
  DWORD GetFeatureFlags(const std::wstring& feature) override {
    CComBSTR text(std::wstring_view{feature});
    DWORD flags = 0;
    CDiagServerError::Check(Reference()->GetFeatureFlags(text, &flags));
    return flags;
  }
  std::unique_ptr<DiagFeatureNames> GetFeatureList(const std::wstring& component) override {
    CComBSTR text(std::wstring_view{component});
    CComPtr<IUnknown> answer;
    CDiagServerError::Check(Reference()->GetFeatureList(text, &answer));
    CComQIPtr<IDiagFeatureList> list(static_cast<IUnknown*>(answer));
    if (!list) throw CDiagServerError(E_NOINTERFACE);
    return std::make_unique<CComFeatureNames>(CComPtr<IDiagFeatureList>(list));
  }
  std::wstring GetEmitterPath() override {
    CComBSTR path;
    CDiagServerError::Check(Reference()->GetEmitterPath(&path));
    return std::wstring(path.view());
  }

  void Share() override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_cookie) return;
    CComPtr<IGlobalInterfaceTable> table;
    CDiagServerError::Check(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                             IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&table)));
    DWORD cookie = 0;
    CDiagServerError::Check(table->RegisterInterfaceInGlobal(m_server, IID_IDiagConfig, &cookie));
    m_table = table;
    m_cookie = cookie;
  }
  void Unshare() noexcept override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_cookie && m_table) m_table->RevokeInterfaceFromGlobal(m_cookie);
    m_cookie = 0;
    m_table = nullptr;
  }

  void Advise(std::function<void()> onConfigChanged) override {
    CComPtr<_IZelDiagConfigEvents> events;
    CDiagServerError::Check(pal::com::ComObject<CDiagConfigEvents>::create(
        nullptr, DIID__IZelDiagConfigEvents, reinterpret_cast<void**>(&events), std::move(onConfigChanged)));
    DWORD cookie = 0;
    const HRESULT hr = AtlAdvise(m_server, events, DIID__IZelDiagConfigEvents, &cookie);
    if (FAILED(hr)) {
      static_cast<CDiagConfigEvents*>(events.p)->Clear();
      throw CDiagServerError(hr);
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_events = events;
    m_adviseCookie = cookie;
  }
  void Unadvise() noexcept override {
    CComPtr<_IZelDiagConfigEvents> events;
    DWORD cookie = 0;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      events = std::move(m_events);
      cookie = std::exchange(m_adviseCookie, 0);
    }
    if (!events) return;
    static_cast<CDiagConfigEvents*>(events.p)->Clear();
    AtlUnadvise(m_server, DIID__IZelDiagConfigEvents, cookie);
  }

 private:
  // A reference for the calling thread: from the global interface table once
  // the server is shared, else the creating thread's own.
  CComPtr<IDiagConfig> Reference() const {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_cookie || !m_table) return m_server;
    CComPtr<IDiagConfig> server;
    CDiagServerError::Check(
        m_table->GetInterfaceFromGlobal(m_cookie, IID_IDiagConfig, reinterpret_cast<void**>(&server)));
    if (!server) throw CDiagServerError(E_POINTER);
    return server;
  }

  const CComPtr<IDiagConfig> m_server;
  mutable std::mutex m_lock;
  CComPtr<IGlobalInterfaceTable> m_table;
  DWORD m_cookie = 0;
  CComPtr<_IZelDiagConfigEvents> m_events;
  DWORD m_adviseCookie = 0;
};

class CComDiagSinkEnvironment final : public DiagSinkEnvironment {
 public:
  HRESULT EnterApartment() override { return CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  void LeaveApartment() override { CoUninitialize(); }

  std::shared_ptr<DiagServerConnection> CreateServer() override {
    CComPtr<IDiagConfig> server;
    const HRESULT hr = CoCreateInstance(CLSID_DiagConfigServer, nullptr, CLSCTX_ALL, IID_IDiagConfig,
                                        reinterpret_cast<void**>(&server));
    if (FAILED(hr) || !server) return nullptr;
    return std::make_shared<CComDiagServer>(server);
  }
};

}  // namespace

std::shared_ptr<DiagSinkEnvironment> DefaultDiagSinkEnvironment() {
  return std::make_shared<CComDiagSinkEnvironment>();
}
