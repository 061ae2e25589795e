/*
 * Holds the environment for sink threads behind one lock, handing out shared pointers so that a
 * replacement never destroys one still in use.
 */
#include <mutex>

#include "foundation/diag/diag_server.h"

namespace {

std::mutex g_environmentLock;
std::shared_ptr<DiagSinkEnvironment> g_environment;

}  // namespace

void SetDiagSinkEnvironment(std::shared_ptr<DiagSinkEnvironment> environment) {
  std::lock_guard<std::mutex> guard(g_environmentLock);
  g_environment = std::move(environment);
}

std::shared_ptr<DiagSinkEnvironment> GetDiagSinkEnvironment() {
  std::lock_guard<std::mutex> guard(g_environmentLock);
  // Created under the lock, so simultaneous first callers get the same default object.
  if (!g_environment) g_environment = DefaultDiagSinkEnvironment();
  return g_environment;
}
