/* The libraries that the loader tests load. FVMODTEST_ORIGIN tells the copies
   apart; FVMODTEST_MARKER makes the library leave a file under FV_ROOT when it
   is loaded, so a test can tell that it was not. */
#include <stdio.h>
#include <stdlib.h>

const char* fvmodtest_origin(void) { return FVMODTEST_ORIGIN; }

int fvmodtest_add(int a, int b) { return a + b; }

#ifdef FVMODTEST_MARKER
__attribute__((constructor)) static void fvmodtest_loaded(void) {
  const char* root = getenv("FV_ROOT");
  if (!root) return;
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", root, FVMODTEST_MARKER);
  FILE* file = fopen(path, "w");
  if (file) fclose(file);
}
#endif
