#include "batch.h"
int RunVistrel(int, char**) { return 0; }
