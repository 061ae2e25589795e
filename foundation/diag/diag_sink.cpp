#include "foundation/diag/diag_sink.h"

#include <algorithm>
#include <utility>

#include "foundation/utils/install_utils.h"
#include "pal/sync/sync.h"
#include "pal/threads/clock.h"
#include "pal/threads/thread.h"

namespace {

// What one sink thread was started with. The thread and the module state
// each hold it, so its events stay open for as long as either still uses
// them (also when a stop gave up waiting for the thread).
struct SinkThreadContext {
  std::wstring company;
  std::wstring component;
  std::shared_ptr<DiagSinkEnvironment> environment;
  HANDLE stopEvent = nullptr;   // manual reset, set by StopDiagSink
  HANDLE readyEvent = nullptr;  // manual reset, set once the sink is created

  SinkThreadContext() = default;
  SinkThreadContext(const SinkThreadContext&) = delete;
  SinkThreadContext& operator=(const SinkThreadContext&) = delete;
  ~SinkThreadContext() {
    if (stopEvent) CloseHandle(stopEvent);
    if (readyEvent) CloseHandle(readyEvent);
  }
};

// The module's sink-thread state. The thread lock guards the fields below it
// and is never held while the server is called or while anyone waits; the
// start-stop lock keeps StartDiagSink and StopDiagSink apart, also during
// their waits.
struct SinkModuleState {
  std::mutex startStopLock;
  std::mutex threadLock;
  std::shared_ptr<SinkThreadContext> context;  // of the module's current thread
  HANDLE thread = nullptr;
  DWORD threadId = 0;
  std::shared_ptr<_ZelDiagSink> sink;  // the published sink
};

SinkModuleState& module_state() {
  static SinkModuleState state;
  return state;
}

// Empties the module's log holder when it still holds `sink`; the caller
// holds the thread lock, so no other sink thread publishes meanwhile.
void withdraw_locked(const std::shared_ptr<_ZelDiagSink>& sink) {
  if (!sink) return;
  CLogInterfacePtr* holder = GetModuleLogHolder();
  if (holder->Get() == sink) holder->Reset();
}

// True while the module has a sink thread (its stop event and thread exist).
bool module_running() {
  SinkModuleState& state = module_state();
  std::lock_guard<std::mutex> guard(state.threadLock);
  return state.context != nullptr;
}

// Waits until the sink thread is ready or has ended without being ready, at
// most `limitMs`, dispatching the calling thread's messages meanwhile. The
// ready event is waited for in short slices so that the end of the thread is
// noticed between them.
void wait_for_sink_thread(HANDLE ready, HANDLE thread, DWORD limitMs) {
  constexpr DWORD kSliceMs = 50;
  const DWORD started = GetTickCount();
  for (;;) {
    DWORD slice = kSliceMs;
    if (limitMs != INFINITE) {
      const DWORD elapsed = GetTickCount() - started;
      if (elapsed >= limitMs) return;
      slice = std::min(kSliceMs, limitMs - elapsed);
    }
    if (WaitWithMessagePump(ready, slice) != WAIT_TIMEOUT) return;
    if (WaitForSingleObject(thread, 0) != WAIT_TIMEOUT) return;
  }
}

}  // namespace

// ---- the sink ---------------------------------------------------------------

_ZelDiagSink::_ZelDiagSink(std::wstring company, std::wstring component)
    : m_company(std::move(company)), m_component(std::move(component)) {}

_ZelDiagSink::~_ZelDiagSink() {
  Disconnect();
  // The emitter library stays loaded after the sink is gone.
  std::lock_guard<std::mutex> guard(m_emitterLock);
  if (m_emitter) m_emitter->KeepLoaded();
}

void _ZelDiagSink::Connect(DiagSinkEnvironment& environment) {
  std::shared_ptr<DiagServerConnection> server;
  try {
    server = environment.CreateServer();
  } catch (...) {
  }
  if (!server) return;
  {
    std::lock_guard<std::mutex> guard(m_serverLock);
    m_server = server;
    m_reached = true;
  }
  try {
    server->SetCompany(m_company);
    server->Share();
    {
      std::lock_guard<std::mutex> guard(m_serverLock);
      m_shared = true;
    }
    // The event may come on any thread and at any time, also while this sink
    // is being withdrawn: the handler only reaches a sink that still lives.
    std::weak_ptr<_ZelDiagSink> self = weak_from_this();
    server->Advise([self] {
      if (std::shared_ptr<_ZelDiagSink> sink = self.lock()) sink->OnConfigChanged();
    });
    LoadSettings(*server);
  } catch (...) {
  }
}

bool _ZelDiagSink::IsReached() const {
  std::lock_guard<std::mutex> guard(m_serverLock);
  return m_reached;
}

void _ZelDiagSink::Disconnect() {
  {
    // Waits for a load in progress; no load starts afterwards.
    std::lock_guard<std::mutex> load(m_sinkLock);
    m_disconnected = true;
  }
  std::shared_ptr<DiagServerConnection> server;
  bool shared = false;
  {
    std::lock_guard<std::mutex> guard(m_serverLock);
    server = std::move(m_server);
    m_server.reset();
    shared = std::exchange(m_shared, false);
  }
  if (!server) return;
  server->Unadvise();
  if (shared) server->Unshare();
}

std::shared_ptr<DiagServerConnection> _ZelDiagSink::Server() const {
  std::lock_guard<std::mutex> guard(m_serverLock);
  return m_shared ? m_server : nullptr;
}

void _ZelDiagSink::Log(DWORD level, DWORD pid, DWORD tid, const wchar_t* timeStamp, const wchar_t* featureName,
                       const wchar_t* message) {
  std::shared_ptr<CEmitterLibrary> emitter;
  {
    std::lock_guard<std::mutex> guard(m_emitterLock);
    emitter = m_emitter;
  }
  if (!emitter) return;
  const std::wstring stamp = timeStamp ? timeStamp : L"";
  const std::wstring source = m_component + L"." + (featureName ? featureName : L"");
  emitter->Entry()(m_company.c_str(), level, pid, tid, stamp.c_str(), source.c_str(), message);
}

DWORD* _ZelDiagSink::RegisterFeature(std::wstring featureName) {
  DWORD flags = 0;
  if (std::shared_ptr<DiagServerConnection> server = Server()) {
    try {
      server->SetComponent(m_component);
      flags = server->RegisterFeatureFlags(featureName);
    } catch (...) {
      flags = 0;
    }
  }
  DWORD* cell = AddFeature(featureName);
  StoreFlagCell(cell, flags);
  return cell;
}

void _ZelDiagSink::LoadSettings(DiagServerConnection& server) {
  std::lock_guard<std::mutex> load(m_sinkLock);
  if (m_disconnected) return;

  std::unique_ptr<DiagFeatureNames> features = server.GetFeatureList(m_component);
  if (!features) throw CDiagServerError(E_POINTER);

  const std::wstring path = server.GetEmitterPath();
  std::wstring boundPath;
  {
    std::lock_guard<std::mutex> guard(m_emitterLock);
    boundPath = m_emitterPath;
  }
  if (path != boundPath) {
    // The old library goes once no line is inside its entry any more. The
    // stored path follows what is bound, so a configuration that names the
    // old path again binds it again.
    std::shared_ptr<CEmitterLibrary> unbound;
    {
      std::lock_guard<std::mutex> guard(m_emitterLock);
      unbound = std::move(m_emitter);
      m_emitter.reset();
      m_emitterPath.clear();
    }
    unbound.reset();
    if (std::shared_ptr<CEmitterLibrary> bound = CEmitterLibrary::Bind(path)) {
      std::lock_guard<std::mutex> guard(m_emitterLock);
      m_emitter = std::move(bound);
      m_emitterPath = path;
    }
  }

  for (LONG i = 1; i <= features->Count(); ++i) {
    const std::wstring name = features->Item(i);
    server.SetComponent(m_component);
    const DWORD flags = server.GetFeatureFlags(name);
    StoreFlagCell(AddFeature(name), flags);
  }
}

LONG _ZelDiagSink::OnConfigChanged() {
  try {
    // A load after Disconnect does nothing (LoadSettings checks that).
    if (!module_running()) return 0;
    if (std::shared_ptr<DiagServerConnection> server = Server()) LoadSettings(*server);
  } catch (...) {
  }
  return 0;
}

// ---- the sink thread ----------------------------------------------------------

namespace {

DWORD DiagSinkThreadProc(LPVOID parameter) {
  std::shared_ptr<SinkThreadContext> context;
  {
    std::unique_ptr<std::shared_ptr<SinkThreadContext>> handed(
        static_cast<std::shared_ptr<SinkThreadContext>*>(parameter));
    context = std::move(*handed);
  }
  DiagSinkEnvironment& environment = *context->environment;
  SinkModuleState& state = module_state();

  // Without an apartment the thread ends here, before it is ready; the
  // starter learns that from the thread's end.
  if (FAILED(environment.EnterApartment())) return 0;

  std::shared_ptr<_ZelDiagSink> sink;
  try {
    sink = std::make_shared<_ZelDiagSink>(context->company, context->component);
    sink->Connect(environment);
  } catch (...) {
  }
  const bool reached = sink && sink->IsReached();
  if (reached) {
    std::lock_guard<std::mutex> guard(state.threadLock);
    // Not when a stop has given up on this thread and moved on.
    if (state.context == context) {
      state.sink = sink;
      GetModuleLogHolder()->Set(sink);
    }
  }
  SetEvent(context->readyEvent);

  if (reached) WaitWithMessagePump(context->stopEvent, INFINITE);

  {
    std::lock_guard<std::mutex> guard(state.threadLock);
    if (sink && state.sink == sink) state.sink.reset();
    withdraw_locked(sink);
  }
  try {
    if (sink) sink->Disconnect();
  } catch (...) {
  }
  // The sink goes now, or when the last line in progress lets it go.
  sink.reset();
  environment.LeaveApartment();
  return 0;
}

}  // namespace

void StartDiagSink(const wchar_t* company, const wchar_t* component) {
  SinkModuleState& state = module_state();
  std::lock_guard<std::mutex> startStop(state.startStopLock);
  {
    std::lock_guard<std::mutex> guard(state.threadLock);
    if (state.thread) return;
  }

  auto context = std::make_shared<SinkThreadContext>();
  context->company = company ? company : L"";
  context->component = component ? component : L"";
  context->environment = GetDiagSinkEnvironment();
  context->stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  context->readyEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!context->stopEvent || !context->readyEvent || !context->environment) return;

  {
    // Set before the thread runs: the thread publishes only for the context
    // that is still the module's.
    std::lock_guard<std::mutex> guard(state.threadLock);
    state.context = context;
  }
  auto* parameter = new std::shared_ptr<SinkThreadContext>(context);
  DWORD threadId = 0;
  HANDLE thread = CreateThread(nullptr, 0, DiagSinkThreadProc, parameter, 0, &threadId);
  if (!thread) {
    delete parameter;
    std::lock_guard<std::mutex> guard(state.threadLock);
    state.context.reset();
    return;
  }
  {
    std::lock_guard<std::mutex> guard(state.threadLock);
    state.thread = thread;
    state.threadId = threadId;
  }
  wait_for_sink_thread(context->readyEvent, thread, context->environment->StartLimitMs());
}

void StopDiagSink() {
  SinkModuleState& state = module_state();
  std::lock_guard<std::mutex> startStop(state.startStopLock);
  std::shared_ptr<SinkThreadContext> context;
  HANDLE thread = nullptr;
  {
    std::lock_guard<std::mutex> guard(state.threadLock);
    context = state.context;
    thread = state.thread;
  }
  if (context && thread) {
    SetEvent(context->stopEvent);
    // A thread that does not end in time (a server call that does not return)
    // is not killed: it finishes by itself and then touches nothing of the
    // module's state but its own sink.
    WaitWithMessagePump(thread, context->environment->StopLimitMs());
    CloseHandle(thread);
  }
  std::shared_ptr<_ZelDiagSink> withdrawn;
  {
    std::lock_guard<std::mutex> guard(state.threadLock);
    withdrawn = std::move(state.sink);
    state.sink.reset();
    withdraw_locked(withdrawn);
    state.context.reset();
    state.thread = nullptr;
    state.threadId = 0;
  }
}
