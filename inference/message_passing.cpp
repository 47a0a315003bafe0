#include "message_passing.h"
// placeholder until the implementation lands
