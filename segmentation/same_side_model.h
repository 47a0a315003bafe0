#pragma once

#include <cstddef>
#include <string_view>

namespace vistrel {

// A forest of boosted trees that gives the probability that two adjacent regions lie on the same
// side of the object's outline, from a fixed list of features of the pair. The model the library
// uses is compiled in (BuiltInSameSideModel); its text form is segmentation/model/same_side.model.

// One node of a tree. A split sends a pair to its left child when (double)features[feature] <=
// threshold, else (also for a NaN feature) to the right one; a leaf adds value to the log-odds.
// The right child sits just after the left one: both children share a cache line or two.
struct SameSideNode {
  int feature;       // index of the feature split on; -1 for a leaf
  int left;          // split: index of the left child in the forest's node array (the right
                     // child's is left + 1); leaf: -1
  double threshold;  // split: the threshold; leaf: 0
  double value;      // leaf: its part of the log-odds; split: 0
};

// A view of a forest held elsewhere (constant arrays of the built-in model, or a parsed file).
struct SameSideForest {
  const SameSideNode* nodes = nullptr;  // every tree's nodes, a tree's children after its root
  const int* treeRoots = nullptr;       // index of each tree's root in nodes
  int treeCount = 0;
  int featureCount = 0;
  const char* const* featureNames = nullptr;  // featureCount names, in the order of the features
  double base = 0;                            // log-odds before any tree
};

// The model compiled into the library from segmentation/model/same_side.model.
SameSideForest BuiltInSameSideModel();

// The forest's log-odds for one pair: base plus, tree by tree in order, the value of the leaf the
// features reach. features: model.featureCount values.
double SameSideLogOdds(const SameSideForest& model, const float* features);

// The probability that the pair lies on one side: 1 / (1 + exp(-log-odds)), in double, rounded to
// float.
float SameSideProbability(const SameSideForest& model, const float* features);

// True when two lists of names (anything with size() and [] giving what a std::string_view is
// made from, such as std::array<std::string_view, N> or std::array<const char*, N>) hold the same
// names in the same order, compared as text; usable in a static_assert that the compiled-in model
// was trained on the features computed.
template <typename NamesA, typename NamesB>
constexpr bool SameFeatureNames(const NamesA& a, const NamesB& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::string_view(a[i]) != std::string_view(b[i])) return false;
  }
  return true;
}

}  // namespace vistrel
