/*
 * Holds the one scanner record of the process behind a mutex, and an independent atomic flag for
 * the settings initialisation.
 */
#include "driver/settings/scanner_data.h"

#include <atomic>
#include <mutex>

namespace {

struct ProcessData {
  std::mutex lock;
  ProcessScannerData data;
};

ProcessData& Process() {
  // Built on first use, which C++ makes thread-safe.
  static ProcessData process;
  return process;
}

std::atomic<bool> g_settingsInitialised{false};

}  // namespace

ProcessScannerData GetProcessScannerData() {
  ProcessData& process = Process();
  std::lock_guard<std::mutex> hold(process.lock);
  return process.data;
}

void UpdateProcessScannerData(const std::function<void(ProcessScannerData&)>& change) {
  ProcessData& process = Process();
  std::lock_guard<std::mutex> hold(process.lock);
  // The mutex is not recursive: a nested call from `change` would deadlock.
  change(process.data);
}

bool IsSettingsInitialised() { return g_settingsInitialised.load(); }

void SetSettingsInitialised(bool initialised) { g_settingsInitialised.store(initialised); }
