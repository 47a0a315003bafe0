#include "segment_image.h"
// placeholder until the implementation lands
