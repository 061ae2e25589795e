// An in-process stand-in for the diagnostics-configuration server and the
// sink thread's environment, with scripted answers, failures on demand, a
// record of the calls, and calls that can be held up.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/diag/diag_server.h"

namespace fvdiagtest {

class FakeDiagServer : public DiagServerConnection {
 public:
  // Scripted configuration.
  void SetFlags(const std::wstring& feature, DWORD flags) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_flags[feature] = flags;
  }
  void SetListed(std::vector<std::wstring> features) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_listed = std::move(features);
  }
  void SetEmitterPath(std::wstring path) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_emitterPath = std::move(path);
  }
  // Every later call of the method (by its name) fails with E_FAIL.
  void FailOn(const std::string& method) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_failing.insert(method);
  }

  // Delivers the configuration-change event on the calling thread.
  void Fire() {
    std::function<void()> handler;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      handler = m_handler;
    }
    if (handler) handler();
  }
  bool Advised() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<bool>(m_handler);
  }

  // The names of the calls made, in order.
  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
  }

  // Makes calls of the method (by its name) wait until Release (at most a
  // minute); WaitEntered waits until such a call has come in.
  void Hold(const std::string& method) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_held = method;
  }
  void Release() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_held.clear();
    m_changed.notify_all();
  }
  bool WaitEntered(const std::string& method) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_entered.count(method) > 0; });
  }

  void SetCompany(const std::wstring& company) override { Call("SetCompany", company); }
  void SetComponent(const std::wstring& component) override {
    Call("SetComponent", component);
    std::lock_guard<std::mutex> guard(m_lock);
    m_component = component;
  }
  DWORD RegisterFeatureFlags(const std::wstring& feature) override {
    Call("RegisterFeatureFlags", feature);
    return FlagsOf(feature);
  }
  DWORD GetFeatureFlags(const std::wstring& feature) override {
    Call("GetFeatureFlags", feature);
    return FlagsOf(feature);
  }
  std::unique_ptr<DiagFeatureNames> GetFeatureList(const std::wstring& component) override {
    Call("GetFeatureList", component);
    std::lock_guard<std::mutex> guard(m_lock);
    return std::make_unique<Names>(m_listed);
  }
  std::wstring GetEmitterPath() override {
    Call("GetEmitterPath", L"");
    std::lock_guard<std::mutex> guard(m_lock);
    return m_emitterPath;
  }
  void Share() override { Call("Share", L""); }
  void Unshare() noexcept override { Enter("Unshare"); }
  void Advise(std::function<void()> handler) override {
    Call("Advise", L"");
    std::lock_guard<std::mutex> guard(m_lock);
    m_handler = std::move(handler);
  }
  void Unadvise() noexcept override {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_handler = nullptr;
    }
    Enter("Unadvise");
  }

 private:
  class Names : public DiagFeatureNames {
   public:
    explicit Names(std::vector<std::wstring> names) : m_names(std::move(names)) {}
    LONG Count() override { return static_cast<LONG>(m_names.size()); }
    std::wstring Item(LONG index) override { return m_names.at(static_cast<std::size_t>(index - 1)); }

   private:
    std::vector<std::wstring> m_names;
  };

  // Records the call and holds it while the method is held.
  void Enter(const std::string& method, const std::wstring& argument = L"") {
    std::unique_lock<std::mutex> lock(m_lock);
    std::string text = method;
    if (!argument.empty()) text += "(" + std::string(argument.begin(), argument.end()) + ")";
    m_calls.push_back(text);
    m_entered.insert(method);
    m_changed.notify_all();
    m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_held != method; });
  }
  void Call(const std::string& method, const std::wstring& argument) {
    Enter(method, argument);
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_failing.count(method)) throw CDiagServerError(E_FAIL);
  }
  DWORD FlagsOf(const std::wstring& feature) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_flags.find(feature);
    return found == m_flags.end() ? 0 : found->second;
  }

  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  std::map<std::wstring, DWORD> m_flags;
  std::vector<std::wstring> m_listed;
  std::wstring m_emitterPath;
  std::wstring m_component;
  std::set<std::string> m_failing;
  std::vector<std::string> m_calls;
  std::function<void()> m_handler;
  std::string m_held;
  std::set<std::string> m_entered;
};

// Hands out the queued servers one per sink thread (none left: the server
// cannot be created), and counts the threads' apartments.
class FakeEnvironment : public DiagSinkEnvironment {
 public:
  void QueueServer(std::shared_ptr<FakeDiagServer> server) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_servers.push_back(std::move(server));
  }
  void FailApartment(HRESULT hr) { m_enterResult = hr; }
  void SetLimits(DWORD startMs, DWORD stopMs) {
    m_startLimit = startMs;
    m_stopLimit = stopMs;
  }

  int Entered() const { return m_entered; }
  int Left() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_left;
  }
  int Created() const { return m_created; }
  // Waits until `count` threads have left their apartment (at most a minute).
  bool WaitLeft(int count) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_left >= count; });
  }

  HRESULT EnterApartment() override {
    ++m_entered;
    return m_enterResult;
  }
  void LeaveApartment() override {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_left;
    m_changed.notify_all();
  }
  std::shared_ptr<DiagServerConnection> CreateServer() override {
    ++m_created;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_servers.empty()) return nullptr;
    std::shared_ptr<FakeDiagServer> server = m_servers.front();
    m_servers.pop_front();
    return server;
  }
  DWORD StartLimitMs() const override { return m_startLimit; }
  DWORD StopLimitMs() const override { return m_stopLimit; }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<std::shared_ptr<FakeDiagServer>> m_servers;
  std::atomic<HRESULT> m_enterResult{S_OK};
  std::atomic<int> m_entered{0};
  std::atomic<int> m_created{0};
  int m_left = 0;
  std::atomic<DWORD> m_startLimit{60000};
  std::atomic<DWORD> m_stopLimit{60000};
};

}  // namespace fvdiagtest
