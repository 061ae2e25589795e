// KPXFWUpd: our stand-in for the firmware updater that the HAL service
// offers through the console-session launcher. It writes one line with its
// arguments ("started <arg>|<arg>|...") to FV_ROOT/firmware-updater.log and
// then waits, as an updater waits for its user, until it is ended or a
// minute has passed.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "pal/base/root.h"

int main(int argc, char** argv) {
  std::string joined;
  for (int i = 1; i < argc; ++i) joined += (i > 1 ? "|" : "") + std::string(argv[i]);
  const std::string log = pal::fv_root() + "/firmware-updater.log";
  if (FILE* f = std::fopen(log.c_str(), "a")) {
    std::fprintf(f, "started %s\n", joined.c_str());
    std::fclose(f);
  }
  for (int i = 0; i < 60; ++i) sleep(1);
  return 0;
}
