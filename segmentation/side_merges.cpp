// The coarse scales' merges steered by the same-side model.
//
// Colour and gradient cannot tell which side of an outline a small region lies on: the small
// regions that join across it are mostly pure, yet the neighbour on their own side is often the
// farther one in mean colour and has the stronger border. The model weighs what sets the sides
// apart as well (how alike the regions' colour histograms are, how alike each is to the frame
// where the background lies, how much of each one's perimeter the border takes), so the small
// region goes to the neighbour most probably on its side, and the coarse scales dissolve the
// borders most probably within one side rather than the weakest.

#include "side_merges.h"

#include <algorithm>

#include "merge_regions.h"

namespace vistrel {

void MergeScaleBySide(RegionGraph& graph, PairFeatureState& state, const PairProbability& model,
                      int minArea, int side, bool dissolve, double weakLimit,
                      const SideMergeSettings& settings) {
  const JoinObserver follow = [&state](const RegionGraph&, int a, int b, int root, int length) {
    JoinPairFeatures(state, a, b, root, length);
  };
  float features[kPairFeatureCount];
  const NeighbourChoice mostProbable = [&](const RegionGraph& g, int id) {
    const BorderList borders = BordersOf(g, id);
    if (borders.size() == 1) return size_t{0};  // no choice to make
    size_t best = 0;
    float bestP = -1.0f;
    for (size_t k = 0; k < borders.size(); ++k) {
      PairFeatures(g, state, id, borders[k], features);
      const float p = model(features);
      if (p > bestP) {
        best = k;
        bestP = p;
      }
    }
    return best;
  };
  MergeSmallRegions(graph, minArea, side, mostProbable, follow);
  if (!dissolve) return;
  const SameSideChance chance = [&](const RegionGraph& g, int a, const Border& border) {
    PairFeatures(g, state, a, border, features);
    return static_cast<double>(model(features));
  };
  DissolveProbableBorders(graph, chance, settings.weakLevel, settings.strengthCap * weakLimit,
                          follow);
}

}  // namespace vistrel
