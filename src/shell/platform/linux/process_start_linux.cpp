#include "shell/process_start.h"

// A Linux process starts with everything the program expects.
void PrepareProcess() {}
