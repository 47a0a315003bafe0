#include "normalize_scores.h"
// placeholder until the implementation lands
