#pragma once

#include <functional>

#include "region_graph.h"

namespace vistrel {

// The merge rules, each run on a RegionGraph (region_graph.h) and leaving its current regions
// 4-connected unions of the ones before. Colour distances are CIE 1976 Delta E between region
// means; border gradients come from the gradient the graph was built with.

// Joins 4-adjacent regions whose mean colours differ by less than maxDifference, most similar pair
// first, means updated after every join.
void MergeSimilarRegions(RegionGraph& graph, float maxDifference);

// Called after every join of a scale merge: the two regions joined, the surviving label and the
// length of the border they shared.
using JoinObserver =
    std::function<void(const RegionGraph& graph, int a, int b, int root, int sharedLength)>;

// Which neighbour a region too small for its scale joins: given the region id (a root, its border
// list tidied and not empty), the index in BordersOf(graph, id) of the border it crosses.
using NeighbourChoice = std::function<size_t(const RegionGraph& graph, int id)>;

// Merges regions until every region holds a side x side square of its own pixels and has at
// least minArea pixels, or a single region is left. The region of smallest square side (then
// smallest size) goes first, into the 4-adjacent region that choose names, or without a choice
// the one for which the mean-colour difference plus the mean colour gradient along the shared
// border is smallest (the first such label on ties). Every current region's side is then its
// largest square's side, capped at side.
void MergeSmallRegions(RegionGraph& graph, int minArea, int side,
                       const NeighbourChoice& choose = nullptr,
                       const JoinObserver& afterJoin = nullptr);

// Joins 4-adjacent regions whose border is weaker than maxStrength, weakest first: a border's
// strength is the mean colour gradient along it or half the difference of the two mean colours,
// whichever is larger (without a gradient only the colours count).
void MergeWeakBorders(RegionGraph& graph, float maxStrength);

// The strength MergeWeakBorders judges a border by, in Delta E: the mean colour gradient along the
// border between region a (a root) and border.label, or half the difference of the two mean
// colours when that is larger.
double BorderStrength(const RegionGraph& graph, int a, const Border& border);

// How likely the border between region a (a root, its list tidied) and border.label is to lie
// within one side of the object's outline: a probability in [0, 1].
using SameSideChance = std::function<double(const RegionGraph& graph, int a, const Border& border)>;

// Dissolves borders most probable first while their probability stays above level and their
// strength (BorderStrength) below strengthCap; a border is judged from its smaller region (then
// the smaller label). Every join judges the joined region's borders afresh. afterJoin, when
// given, follows every join.
void DissolveProbableBorders(RegionGraph& graph, const SameSideChance& chance, double level,
                             double strengthCap, const JoinObserver& afterJoin = nullptr);

}  // namespace vistrel
