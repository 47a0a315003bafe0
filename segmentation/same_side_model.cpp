#include "same_side_model.h"

#include <cmath>

#include "same_side_model_data.h"

namespace vistrel {

SameSideForest BuiltInSameSideModel() {
  namespace data = built_in_same_side_model;
  SameSideForest forest;
  forest.nodes = data::kNodes;
  forest.treeRoots = data::kTreeRoots;
  forest.treeCount = data::kTreeCount;
  forest.featureCount = data::kFeatureCount;
  forest.featureNames = data::kFeatureNameStrings;
  forest.base = data::kBase;
  return forest;
}

double SameSideLogOdds(const SameSideForest& model, const float* features) {
  // the trees' values are added in their order, as the fitting added them
  double logOdds = model.base;
  for (int t = 0; t < model.treeCount; ++t) {
    const SameSideNode* node = model.nodes + model.treeRoots[t];
    // a branch per level: the processor runs ahead on its guess, which measured a little faster
    // than a branch-free step (whose levels wait on each other)
    while (node->feature >= 0) {
      if (static_cast<double>(features[node->feature]) <= node->threshold) {
        node = model.nodes + node->left;
      } else {
        node = model.nodes + node->left + 1;  // also for NaN
      }
    }
    logOdds += node->value;
  }
  return logOdds;
}

float SameSideProbability(const SameSideForest& model, const float* features) {
  return static_cast<float>(1.0 / (1.0 + std::exp(-SameSideLogOdds(model, features))));
}

}  // namespace vistrel
