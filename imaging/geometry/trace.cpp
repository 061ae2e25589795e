/*
 * Keeps one process-wide atomic hook; each trace loads it once, then tests and calls that copy.
 */
#include "imaging/geometry/trace.h"

#include <atomic>

namespace fvimg {
namespace {
std::atomic<TraceHook> g_hook{nullptr};
}

void set_geometry_trace_hook(TraceHook hook) { g_hook.store(hook); }

void geometry_trace(const char* text) {
  if (TraceHook hook = g_hook.load()) hook(text);
}

}  // namespace fvimg
