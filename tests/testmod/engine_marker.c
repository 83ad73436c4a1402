/* Not a module: a shared object that a script could name as an SSL engine.
 * Its constructor runs as soon as anything loads it and leaves the file
 * $SCRATCH_DIR/engine_ran, so a test can tell whether it was loaded. */
#include <stdio.h>
#include <stdlib.h>

__attribute__((constructor)) static void mark_loaded(void) {
  const char *folder = getenv("SCRATCH_DIR");
  char path[4096];
  if (folder == NULL || snprintf(path, sizeof path, "%s/engine_ran", folder) >= (int)sizeof path)
    return;
  FILE *marker = fopen(path, "w");
  if (marker != NULL) fclose(marker);
}
