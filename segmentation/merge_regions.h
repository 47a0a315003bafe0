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

// Called after every join of a scale merge with the graph and the surviving label.
using JoinObserver = std::function<void(const RegionGraph& graph, int root)>;

// Merges regions until every region holds a side x side square of its own pixels and has at
// least minArea pixels, or a single region is left. The region of smallest square side (then
// smallest size) goes first, into the 4-adjacent region for which the mean-colour difference plus
// the mean colour gradient along the shared border is smallest (the first such label on ties).
// Every current region's side is then its largest square's side, capped at side.
void MergeSmallRegions(RegionGraph& graph, int minArea, int side,
                       const JoinObserver& afterJoin = nullptr);

// Joins 4-adjacent regions whose border is weaker than maxStrength, weakest first: a border's
// strength is the mean colour gradient along it or half the difference of the two mean colours,
// whichever is larger (without a gradient only the colours count).
void MergeWeakBorders(RegionGraph& graph, float maxStrength);

// The strength MergeWeakBorders judges a border by, in Delta E: the mean colour gradient along the
// border between region a (a root) and border.label, or half the difference of the two mean
// colours when that is larger.
double BorderStrength(const RegionGraph& graph, int a, const Border& border);

}  // namespace vistrel
