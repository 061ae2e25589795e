// The demo scanning host. It grows into a scan of the virtual scanner whose
// pages the filter library cleans; for now it shows the platform layer at work.
#include <cstdio>
#include <cstdlib>

#include "pal/base/base.h"

int main(int argc, char** argv) {
  const char* out = argc > 1 ? argv[1] : ".";
  const char* root = std::getenv("FV_ROOT");
  std::printf("Folivar 7310 demo host\n");
  std::printf("  output folder: %s\n", out);
  std::printf("  FV_ROOT: %s\n", root ? root : "(not set)");
  std::printf("  sizeof(DWORD)=%zu sizeof(LONG)=%zu sizeof(HANDLE)=%zu\n", sizeof(DWORD), sizeof(LONG), sizeof(HANDLE));
  return 0;
}
