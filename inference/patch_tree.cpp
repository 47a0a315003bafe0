#include "patch_tree.h"
// placeholder until the implementation lands
