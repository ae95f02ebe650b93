#include "shell/process_start.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

void PrepareProcess() {
  // The C runtime would write "\r\n" for every "\n": a fatal stop's line on standard error is
  // to read the same on every system.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}
