#pragma once

namespace vistrel {

// Stretches values[0 .. n-1] in place onto [0, 255]: the lowest- and highest-valued entries that
// together carry 1 % of the total weight at each end are cut, the range between the two cut
// values maps linearly onto [0, 255] and everything outside is clamped. weights (read only) are
// the entries' shares of the image area. n >= 1.
void NormalizeScores(float* values, const float* weights, int n);

}  // namespace vistrel
