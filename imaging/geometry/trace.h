// Debug traces of the page analyses. The platform layer has no debugger
// output yet, so the traces go to a hook that tests may set; without one
// they are dropped.
#pragma once

namespace fvimg {

using TraceHook = void (*)(const char* text);
void set_geometry_trace_hook(TraceHook hook);
void geometry_trace(const char* text);

}  // namespace fvimg
