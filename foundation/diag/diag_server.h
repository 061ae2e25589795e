// How the diagnostics sink reaches the diagnostics-configuration server.
//
// The sink makes a handful of calls on the server (DiagConfigServer behind
// IDiagConfig, see diag_config.h) and subscribes to its configuration-change
// event. Those calls go through DiagServerConnection, and the sink thread
// gets its connection and its apartment from a DiagSinkEnvironment. The
// module's default environment creates the COM server; tests put an
// in-process fake in its place with SetDiagSinkEnvironment.
//
// Every call of a connection either answers or raises CDiagServerError with
// the server's failure result, as the COM error of a failed call; the sink
// decides which failures it swallows.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "pal/base/errors.h"
#include "pal/base/types.h"

// A failed call on the diagnostics-configuration server.
class CDiagServerError : public std::exception {
 public:
  explicit CDiagServerError(HRESULT hr) : m_hr(hr) {}
  HRESULT Error() const { return m_hr; }
  // Raises the error for a failure result.
  static void Check(HRESULT hr) {
    if (hr < 0) throw CDiagServerError(hr);
  }
  const char* what() const noexcept override { return "diagnostics-configuration server call failed"; }

 private:
  HRESULT m_hr;
};

// The feature names the server lists for a component (IDiagFeatureList).
class DiagFeatureNames {
 public:
  virtual ~DiagFeatureNames() = default;
  virtual LONG Count() = 0;
  // Index from 1.
  virtual std::wstring Item(LONG index) = 0;
};

// One server object, as the sink uses it.
class DiagServerConnection {
 public:
  virtual ~DiagServerConnection() = default;

  virtual void SetCompany(const std::wstring& company) = 0;
  virtual void SetComponent(const std::wstring& component) = 0;
  // The flags of a feature that a logging class registers now.
  virtual DWORD RegisterFeatureFlags(const std::wstring& feature) = 0;
  // The flags of a listed feature, read while the settings load.
  virtual DWORD GetFeatureFlags(const std::wstring& feature) = 0;
  virtual std::unique_ptr<DiagFeatureNames> GetFeatureList(const std::wstring& component) = 0;
  // The path of the log-emitter library, as the server names it (unchecked).
  virtual std::wstring GetEmitterPath() = 0;

  // Makes the server usable from every thread of the process (the COM form
  // registers it in the global interface table); before that only the thread
  // that created the connection calls it. Unshare withdraws that again.
  virtual void Share() = 0;
  virtual void Unshare() noexcept = 0;

  // Subscribes to the configuration-change event. The handler runs on
  // whatever thread delivers the event; once Unadvise returns no call of it
  // runs any more (a call that Unadvise itself is made from excepted).
  virtual void Advise(std::function<void()> onConfigChanged) = 0;
  virtual void Unadvise() noexcept = 0;
};

// Where the sink thread gets its apartment and its server, and how long the
// module waits for the thread.
class DiagSinkEnvironment {
 public:
  virtual ~DiagSinkEnvironment() = default;

  // Joins the sink thread to the multithreaded apartment (CoInitializeEx);
  // LeaveApartment undoes a successful EnterApartment.
  virtual HRESULT EnterApartment() = 0;
  virtual void LeaveApartment() = 0;

  // A new server object, or null when the server cannot be created (not
  // installed or not registered): the sink then counts as unreached and
  // nothing is logged.
  virtual std::shared_ptr<DiagServerConnection> CreateServer() = 0;

  // How long StartDiagSink waits for the thread to be ready and StopDiagSink
  // for it to end.
  virtual DWORD StartLimitMs() const { return 10000; }
  virtual DWORD StopLimitMs() const { return 10000; }
};

// The module's default environment: the COM apartment and DiagConfigServer
// when the platform layer's COM is built in, else an environment without a
// server (logging stays off).
std::shared_ptr<DiagSinkEnvironment> DefaultDiagSinkEnvironment();

// Replaces the environment that the next sink thread uses (null restores the
// default). For tests; a running thread keeps the one it started with.
void SetDiagSinkEnvironment(std::shared_ptr<DiagSinkEnvironment> environment);
std::shared_ptr<DiagSinkEnvironment> GetDiagSinkEnvironment();
