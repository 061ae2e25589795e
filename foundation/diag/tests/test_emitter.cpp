// An emitter library for the sink's tests: its "Emit" hands every line,
// tagged with the library's origin, to the function fvdiagtest_receive of
// the test program. Built in several copies (see CMakeLists.txt): two in the
// package's library folder, one without "Emit", and a stray one elsewhere.
// The library holds no state of its own, so it may be unloaded and loaded
// again at any time.
#include <dlfcn.h>

#include <cstdint>

using Receiver = void (*)(const char* origin, const wchar_t* company, std::uint32_t level, std::uint32_t pid,
                          std::uint32_t tid, const wchar_t* timeStamp, const wchar_t* source, const wchar_t* message);

#ifndef FVDIAGTEST_NO_EMIT
extern "C" __attribute__((visibility("default"))) void Emit(const wchar_t* company, std::uint32_t level,
                                                            std::uint32_t pid, std::uint32_t tid,
                                                            const wchar_t* timeStamp, const wchar_t* source,
                                                            const wchar_t* message) {
  if (auto receiver = reinterpret_cast<Receiver>(dlsym(RTLD_DEFAULT, "fvdiagtest_receive")))
    receiver(FVDIAGTEST_ORIGIN, company, level, pid, tid, timeStamp, source, message);
}
#else
extern "C" __attribute__((visibility("default"))) void NotEmit() {}
#endif
