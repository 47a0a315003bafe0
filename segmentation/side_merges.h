#pragma once

#include <functional>

#include "pair_features.h"
#include "region_graph.h"

namespace vistrel {

// The probability that two adjacent regions lie on the same side of the object's outline, from
// their pair features (kPairFeatureNames' order).
using PairProbability = std::function<float(const float* features)>;

// How the same-side model steers a coarse scale's merges.
struct SideMergeSettings {
  // a region too small for the scale joins the neighbour of highest probability
  // borders are dissolved while their probability stays above weakLevel and their strength
  // (BorderStrength) below strengthCap times the scale's limit of the fixed rule
  double weakLevel = 0.8;
  double strengthCap = 1.5;
};

// One coarse scale's merges steered by the model: regions too small for the scale (fewer than
// minArea pixels, or no side x side square) join the neighbour most probably on their side; then,
// when dissolve is set, borders most probably within one side are dissolved, most probable first
// (weakLimit: the fixed rule's strength limit of the scale). state follows every join.
void MergeScaleBySide(RegionGraph& graph, PairFeatureState& state, const PairProbability& model,
                      int minArea, int side, bool dissolve, double weakLimit,
                      const SideMergeSettings& settings);

}  // namespace vistrel
