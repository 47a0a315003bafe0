#include "region_cues.h"
// placeholder until the implementation lands
