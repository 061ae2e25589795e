// The diagnostics-configuration sink: the module's only log object.
//
// Each module that logs runs one sink thread (StartDiagSink). The thread
// connects to the diagnostics-configuration server, creates a _ZelDiagSink
// and publishes it in the module's log holder (GetModuleLogHolder) while the
// server is reachable. The sink fills the feature flag cells from the
// server's configuration, binds the log-emitter library that the server
// names and hands every line to its "Emit" entry; when the configuration
// changes, the server's event makes it load the settings again. Without a
// server nothing is published, so every logging site's flag test fails and
// nothing is formatted.
//
// How a deliverable uses it:
//   StartDiagSink(L"Corvantis", L"FV7310");   // when it starts logging
//   ...
//   StopDiagSink();                           // before it ends or unloads
// StartDiagSink returns once the thread is ready (at most StartLimitMs of the
// environment, also when the thread ends before it is ready); StopDiagSink
// asks the thread to stop and waits at most StopLimitMs. Both keep the
// calling thread's messages flowing while they wait. A thread that does not
// end in time is left to end by itself (threads are never killed); the
// module has no log object afterwards in any case.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "foundation/diag/diag_server.h"
#include "foundation/diag/emitter_library.h"
#include "foundation/log/log_interface.h"

class _ZelDiagSink : public CLogInterface, public std::enable_shared_from_this<_ZelDiagSink> {
 public:
  // Stores the names; not connected yet.
  _ZelDiagSink(std::wstring company, std::wstring component);
  ~_ZelDiagSink() override;

  // Creates the server object through the environment; without one the sink
  // stays unreached. Then, with every server failure swallowed (the sink
  // keeps whatever state it reached): tells the server the company, shares
  // it with the other threads, subscribes to the configuration-change event
  // and loads the settings.
  void Connect(DiagSinkEnvironment& environment);

  // True when the server object was created.
  bool IsReached() const;

  // Ends the subscription, withdraws the shared server and releases it
  // (errors swallowed). The sink thread calls it before it leaves its
  // apartment; the destructor calls it for a sink that was never
  // disconnected.
  void Disconnect();

  // Hands a line to the bound emitter with the source component "." feature;
  // does nothing without one. Tests no flags: the callers did.
  void Log(DWORD level, DWORD pid, DWORD tid, const wchar_t* timeStamp, const wchar_t* featureName,
           const wchar_t* message) override;

  // The feature's cell, set to the flags the server answers for it now (0
  // when the server is not shared or the call fails).
  DWORD* RegisterFeature(std::wstring featureName) override;

  // Binds the emitter the server names (when it names another one than the
  // bound one) and sets the cells of the component's listed features. A
  // server failure ends the load and is raised to the caller; what was done
  // before stays.
  void LoadSettings(DiagServerConnection& server);

  // Handler of the server's configuration-change event: loads the settings
  // again while the module's sink thread runs and this sink is connected.
  // Every failure is swallowed. Returns 0.
  LONG OnConfigChanged();

 private:
  std::shared_ptr<DiagServerConnection> Server() const;

  const std::wstring m_company;
  const std::wstring m_component;

  // The server and whether it is shared with other threads (the COM form's
  // global-interface-table cookie). Read by registering threads.
  mutable std::mutex m_serverLock;
  std::shared_ptr<DiagServerConnection> m_server;
  bool m_shared = false;
  bool m_reached = false;

  // The sink lock: serialises settings loads against each other and against
  // Disconnect.
  std::mutex m_sinkLock;
  bool m_disconnected = false;

  // The bound emitter and the path it was loaded from (empty when none is
  // bound); Log copies the pointer under the lock and calls the entry
  // outside it.
  mutable std::mutex m_emitterLock;
  std::shared_ptr<CEmitterLibrary> m_emitter;
  std::wstring m_emitterPath;
};

// Starts the module's sink thread unless one exists (also one that ended at
// once because no server was reached); returns once it is ready or has
// ended, or when the environment's start limit has passed.
void StartDiagSink(const wchar_t* company, const wchar_t* component);

// Stops the thread (cooperatively, within the environment's stop limit) and
// clears the module's sink state; the module has no log object afterwards.
void StopDiagSink();
