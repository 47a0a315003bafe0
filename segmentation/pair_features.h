#pragma once

#include <array>
#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "region_graph.h"

namespace vistrel {

// What a same-side model is told about two adjacent regions a and b (a the region that is to join,
// or the smaller one), in this order. Colours are CIE 1976 Delta E, sizes in pixels, lengths in
// pixel sides, distances as shares of the photo's diagonal. The frame is the band of pixels along
// the photo's edge (kFrameBand of the shorter side), where the background mostly lies.
constexpr int kPairFeatureCount = 21;
constexpr std::array<const char*, kPairFeatureCount> kPairFeatureNames = {
    "border_gradient",       // mean colour gradient along the shared border
    "colour_difference",     // between the two mean colours
    "lightness_difference",  // |L*| of it
    "chroma_difference",     // its a*b* part
    "spread_a",              // colour spread of a (root of the summed variances)
    "spread_b",              // of b
    "log_size_a",            // log10 of a's pixel count
    "log_size_b",            // of b's
    "border_share_a",        // shared border over a's perimeter (frame sides included)
    "border_share_b",        // over b's
    "frame_share_a",         // a's perimeter on the photo's edge, over its perimeter
    "frame_share_b",         // b's
    "box_overlap",           // the boxes' intersection over the smaller box
    "histogram_distance",    // 1 - intersection of the two colour histograms
    "frame_histogram_a",     // 1 - intersection of a's histogram and the frame's
    "frame_histogram_b",     // of b's
    "frame_colour_a",        // a's mean colour against the frame's mean colour
    "frame_colour_b",        // b's
    "centroid_distance",     // between the two centroids
    "centre_distance_a",     // a's centroid from the photo's centre
    "centre_distance_b",     // b's
};

// Colour histograms have 8 x 8 x 8 bins: L* in steps of 12.5, a* and b* in steps of 16 from -64
// to 64 (beyond, the outer bins), so that the bins resolve the colours photos mostly hold.
constexpr int kHistogramBins = 512;
// The frame band's width, as a share of the shorter side (at least one pixel).
constexpr double kFrameBand = 0.03;

// What the pair features need of every region beyond the graph's own summaries, kept up to date
// under joins by additions (JoinPairFeatures). Entries are per label of the graph's map, current
// for roots. Colour statistics, centroids and histograms are taken over sampled pixels (every
// pixel up to 640 x 480, a grid of one pixel in stride x stride above), so that their cost per
// photo stays about that of a dev photo; mean colours, sizes, boxes and perimeters are exact.
struct PairFeatureState {
  int rows = 0, cols = 0;
  std::vector<int> samples;           // sampled pixels
  std::vector<double> sampleSums;     // 3 per label: L*, a*, b* sums of the samples (Delta E units)
  std::vector<double> sampleSquares;  // 3 per label: sums of their squares
  std::vector<int> frameSides;        // pixel sides on the photo's edge
  std::vector<int64_t> perimeter;     // border length plus frame sides
  std::vector<double> xSum, ySum;     // column and row sums of all pixels
  std::vector<int> slotOf;            // per label, its histogram among histograms, or -1
  std::vector<float> histograms;      // kHistogramBins sample counts per slot
  std::vector<float> frameHistogramDistance;           // per label, cached
  std::array<float, kHistogramBins> frameHistogram{};  // normalised to sum 1
  double frameMean[3] = {0.0, 0.0, 0.0};               // mean L*a*b* of the frame (Delta E)
};

// The state of the graph's current regions. lab: the photo the graph was built from, in 8-bit
// L*a*b* (CV_8UC3, the graph's size). Tidies every current region's border list.
PairFeatureState BuildPairFeatureState(RegionGraph& graph, const cv::Mat& lab);

// After JoinRegions(graph, a, b) returned root: the state of the joined region. sharedLength is
// the length of the border a and b shared.
void JoinPairFeatures(PairFeatureState& state, int a, int b, int root, int sharedLength);

// The features (kPairFeatureNames' order) of the border between the current regions a and b;
// border is a's entry for b (its length and gradient sum, tidied).
void PairFeatures(const RegionGraph& graph, const PairFeatureState& state, int a,
                  const Border& border, float* features);

}  // namespace vistrel
