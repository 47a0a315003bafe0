// Question: which of the segmentation's merge decisions lose the maps' quality, and can a rule
// or a model without the mask take them better?
// Answer (dev sets): the neighbour a too-small region joins and the weak borders the coarse scales
// dissolve. With the mask taking every merge decision on our own basins, max F rises from 0.688 /
// 0.663 (SOD / PASCAL-S) to 0.722 / 0.709; the best mask-free rules take about a fifth of the
// mask's decisions right, and colour and gradient alone cannot see which side a region lies on.
//
// Which merge decisions of the segmentation lose the maps' quality, and learned and mask-free
// rules for them.
//
// usage: merge_study [--designs NAME,...] [--dump FILE] [--small-level P] [--weak-level P]
//                    [--weak-level2 P] [--weak-cap F] [--half A|B] [--per-photo]
//                    [rule settings, below] [--check-rules NAME,...] folder...
//   Each folder holds images/<name>.jpg (or .png) and masks/<name>.png (object where the mask is
//   above 127); photos are prepared as the program prepares them. Every design runs the
//   segmentation's stages on our own watershed basins (uncut) and the same region graph, and
//   differs only in how three decisions are taken:
//     flat:  which adjacent basins of similar mean colour (below the flat level) join;
//     small: which neighbour a region too small for a scale joins;
//     weak:  which borders the coarse scales dissolve.
//   SegmentImage now takes the coarse scales' decisions by the same-side model (the design
//   "learned" below, with the built-in model and its settings, checked equal to SegmentImage on
//   every photo); "ours" and "SegmentImage's" rules below are the fixed rules it took before: the
//   finest scale's neighbour rule at every scale, weak borders dissolved under the limit.
//   Each decision is taken as the fixed rules take it ("ours"), steered by the mask ("mask": flat
//   and weak joins only between regions whose majority sides agree, a small region into the
//   neighbour of least cost on its side where it has one), or by a logistic model of "same side"
//   fitted on generic border features ("model": a small region joins its nearest neighbour, as
//   SegmentImage chooses it, unless that one's same-side probability is below the small level
//   (1 by default: always), and then the neighbour of highest probability; at the coarse scales
//   borders are dissolved, most probable first, while their probability stays above the weak level
//   and, with --weak-cap, their strength below that many times SegmentImage's limit; 0.825 and
//   1.5 by default, as chosen on half A of both dev sets, 0 for no cap), or, for the small
//   decision at scales 1 and 2, by a mask-free rule (below). Designs:
//     ours, mask-flat, mask-small, mask-small-coarse (scales 1 and 2 only), mask-weak,
//     mask-flat-small, mask-flat-weak, mask-small-weak, mask-all,
//     model-small, model-weak, model-both, and mask-small-model-weak, model-small-mask-weak (one
//     decision by the mask, the other by the model: which of the two the model lacks).
//   Mask-free rules for the small region's neighbour at scales 1 and 2: the neighbour of least
//     (colour difference + gradient weight x border edge) / share^enclosure - preserve x contrast
//   joins, where by default the colour difference is that of the two mean colours, the border
//   edge the mean colour gradient along the shared border, and the share and contrast terms are
//   off (so "cost-small" with weight 1 is "ours"). The defaults in brackets are those chosen on
//   half A of both dev sets (photo-weighted mean max F, MAE not worse); designs:
//     cost-small       SegmentImage's cost, --gradient-weight W (1) on its gradient term;
//     near-small       the neighbour's colour near the border: the mean of its pixels within
//                      --near-distance D (16) pixels of the small region, or with D 0 of its basins
//                      that touch it;
//     enclosed-small   divided by the share of the small region's perimeter on the border, to the
//                      power --enclosure E (0.5); enclosed-small-coarsest at scale 2 only;
//     preserve-small   less --preserve L (2) x the contrast the union keeps along the small
//                      region's other borders (length-weighted SegmentImage border strength);
//     histogram-small  --histogram-weight H (80) x (1 - intersection) of the soft colour
//                      histograms (--histogram-bin B (8) Delta E) of the small region and of the
//                      neighbour's pixels within D of it, instead of the mean difference (chosen
//                      with D 3; slow: a scan of the box around the small region per decision);
//     step-small       the border edge is the mean Delta E between the pixels --step-depth K (2)
//                      behind and beyond every pixel pair across the border;
//     spread-small     the mean difference less --spread-share S (0.5) x the neighbour's colour
//                      spread, floored at 0;
//     chroma-small     the L* difference weighted by --lightness-weight V (0.4) in the mean
//                      difference (shading changes lightness most); chroma-small-all at every
//                      scale, chroma-step-small also in the step of step-small;
//     near-enclosed-small, chroma-enclosed-small: both terms (chroma-enclosed-small chosen by
//                      --check-rules on half A with V 0.4 and E 0.25);
//     vote-small       SegmentImage's pick unless chroma-small's and enclosed-small's agree on
//                      another neighbour (chosen by --check-rules on half A with V 0.25, E 1);
//     map-small        plus --map-weight M (20) x the difference of the two regions' mean
//                      saliency in the map of SegmentImage's own segmentation (a first pass, not
//                      timed); map-chroma-small, map-chroma-enclosed-small with those terms too
//                      (chosen by --check-rules on half A: map-small M 160, map-chroma-small M 20);
//     near-small-model-weak, enclosed-small-model-weak, chroma-small-model-weak: the rule with
//                      the model's weak borders (chroma-small-model-weak chosen with V 0.5,
//                      chroma-step-small with K 1).
//   --weak-factor F (1): with a rule's small decision and SegmentImage's weak borders, the weak
//   limit times F (to hold the region count of a rule that leaves more regions). Further designs
//   of the weak decision: chroma-weak and chroma-small-weak dissolve weak borders by a strength
//   whose colour term weighs L* by --weak-lightness-weight V (0.25); weak-first and
//   weak-first-enclosed-small dissolve the weak borders of a coarse scale before its small
//   regions merge.
//   For every design and for the whole folder and its halves (1st, 3rd, ... and 2nd, 4th, ...
//   photo in sorted name order) it prints max F and MAE of the saliency maps painted from the
//   segmentation (SaliencyMapOfSegmentation, scored as vistrel-eval scores them), and per scale
//   the mean region count and achievable accuracy, and the mean time of the design's merges (from
//   the flat join to the last scale's dissolving, labels not written). Every segmentation is
//   checked against the rules of SegmentImage's output (FirstRuleBreach).
//   --weak-level2 P: the weak level of scale 2, when it differs from scale 1's.
//   --half A|B: measure only the photos of that half.
//   --per-photo: also print every photo's own max F and MAE for every design.
//   Every design after the first is also compared with the first photo by photo: the mean change
//   of each photo's max F and MAE, its standard error, and how many photos gain and lose max F.
//   --check-rules NAME,...: while running "ours", every small-region decision of scales 1 and 2
//   whose region has a neighbour on its own side of the mask is also taken by each named rule
//   design (on ours' course of merges, without following it), and per rule and half it prints
//   how many it takes differently, how many it fixes (its pick on the region's side, ours' not)
//   and breaks, with the pixels of those regions: a measure of the decision itself, free of the
//   chaos of the merges after it (ours' merge time then includes the rules' work).
//   --rule-scales S: a rule design decides at the scales of bit mask S instead (2: scale 1 only,
//   4: scale 2 only).
//   --dump FILE: while running "ours", write one row per border each decision considers (the
//   candidates of every small region, every adjacent pair when a coarse scale starts dissolving,
//   every flat-join candidate): folder, photo, half, decision, scale, group, same side (1/0),
//   then the features of MergeFeatures.
//   The design "learned" takes the coarse scales' merges by the same-side forest
//   (MergeScaleBySide): the built-in model, or with --model FILE one read from its text form;
//   --side-level P and --side-cap F set its weak level and strength cap (SideMergeSettings).
//   --photos LIST: only the photos of the folder named in LIST (one name a line, no extension;
//   the halves stay those of the whole folder). --threads N: N photos at a time (not with --dump
//   or --check-rules).

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <queue>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "guided_segmentation.h"
#include "inscribed_square.h"
#include "merge_regions.h"
#include "metrics.h"
#include "model/model_text.h"
#include "over_segment.h"
#include "photo_list.h"
#include "pipeline_stages.h"
#include "region_graph.h"
#include "same_side_model.h"
#include "side_merges.h"
#include "union_find.h"
#include "vistrel/saliency_params.h"
#include "vistrel/segment_image.h"

using namespace vistrel;

namespace {

// the method's own segmentation settings, as the program segments a photo
constexpr SaliencyParams kMethod{};
constexpr int kScaleCount = 3;
constexpr const int* kAreas = kMethod.areas;
constexpr const int* kScales = kMethod.scales;
constexpr int kMarkerWindow = kMethod.markerWindow;
constexpr float kFlatLevel = kMethod.segmentationParam;

enum class Steer { kOurs, kMask, kModel, kRule };

// The terms of a mask-free cost for the small-region decision (Steer::kRule), combined as
// (colour difference to the neighbour + gradientWeight x mean border gradient) / share^enclosure
// - preserve x contrast left, the neighbour of least cost joined.
enum RuleTerm {
  kNearColour = 1,  // the neighbour's colour near the shared border instead of its whole mean
  kEnclosure = 2,   // divided by the share of the small region's perimeter on the border
  kPreserve = 4,    // less the contrast the union keeps to the small region's other neighbours
  kHistogram = 8,   // a colour-histogram distance instead of the difference of the mean colours
  kStep = 16,       // the colour step across the border, a few pixels deep, instead of its gradient
  kChroma = 32,     // lightness weighs less in the colour difference: shading changes it most
  kSpread = 64,     // the colour difference less a share of the neighbour's colour spread
  // a vote: SegmentImage's pick stands unless the chroma and the enclosure rule agree on another
  kVote = 128,
  // plus the difference of the two regions' mean saliency in the map painted from SegmentImage's
  // own segmentation of the photo (a first pass): object parts that look like the background
  // may still stand out with the object in that map
  kMapCue = 256,
};

struct Design {
  const char* name;
  Steer flat;
  Steer small;
  Steer weak;
  int smallScales;  // bit s: the small-region decision of scale s is steered
  int rule = 0;     // RuleTerm bits of Steer::kRule
  // at the coarse scales the weak borders are dissolved before the small regions merge, so that
  // a small region picks among neighbours that already span their surfaces
  bool weakFirst = false;
  // the coarse scales' merges steered by the same-side forest (MergeScaleBySide), the finest
  // scale's and the flat join as SegmentImage takes them
  bool learned = false;
};

const Design kDesigns[] = {
    {"ours", Steer::kOurs, Steer::kOurs, Steer::kOurs, 0},
    {"mask-flat", Steer::kMask, Steer::kOurs, Steer::kOurs, 0},
    {"mask-small", Steer::kOurs, Steer::kMask, Steer::kOurs, 7},
    {"mask-small-coarse", Steer::kOurs, Steer::kMask, Steer::kOurs, 6},
    {"mask-weak", Steer::kOurs, Steer::kOurs, Steer::kMask, 0},
    {"mask-flat-small", Steer::kMask, Steer::kMask, Steer::kOurs, 7},
    {"mask-flat-weak", Steer::kMask, Steer::kOurs, Steer::kMask, 0},
    {"mask-small-weak", Steer::kOurs, Steer::kMask, Steer::kMask, 7},
    {"mask-all", Steer::kMask, Steer::kMask, Steer::kMask, 7},
    {"model-small", Steer::kOurs, Steer::kModel, Steer::kOurs, 6},
    {"model-weak", Steer::kOurs, Steer::kOurs, Steer::kModel, 0},
    {"model-both", Steer::kOurs, Steer::kModel, Steer::kModel, 6},
    {"mask-small-model-weak", Steer::kOurs, Steer::kMask, Steer::kModel, 7},
    {"model-small-mask-weak", Steer::kOurs, Steer::kModel, Steer::kMask, 6},
    {"cost-small", Steer::kOurs, Steer::kRule, Steer::kOurs, 6, 0},
    {"near-small", Steer::kOurs, Steer::kRule, Steer::kOurs, 6, kNearColour},
    {"enclosed-small", Steer::kOurs, Steer::kRule, Steer::kOurs, 6, kEnclosure},
    {"preserve-small", Steer::kOurs, Steer::kRule, Steer::kOurs, 6, kPreserve},
    {"histogram-small", Steer::kOurs, Steer::kRule, Steer::kOurs, 6, kHistogram},
    {"near-enclosed-small", Steer::kOurs, Steer::kRule, Steer::kOurs, 6, kNearColour | kEnclosure},
    {"step-small", Steer::kOurs, Steer::kRule, Steer::kOurs, 6, kStep},
    {"chroma-small", Steer::kOurs, Steer::kRule, Steer::kOurs, 6, kChroma},
    {"chroma-small-model-weak", Steer::kOurs, Steer::kRule, Steer::kModel, 6, kChroma},
    {"chroma-enclosed-small", Steer::kOurs, Steer::kRule, Steer::kOurs, 6, kChroma | kEnclosure},
    {"chroma-small-all", Steer::kOurs, Steer::kRule, Steer::kOurs, 7, kChroma},
    {"chroma-weak", Steer::kOurs, Steer::kOurs, Steer::kRule, 0},
    {"chroma-small-weak", Steer::kOurs, Steer::kRule, Steer::kRule, 6, kChroma},
    {"chroma-step-small", Steer::kOurs, Steer::kRule, Steer::kOurs, 6, kChroma | kStep},
    {"map-small", Steer::kOurs, Steer::kRule, Steer::kOurs, 6, kMapCue},
    {"map-chroma-small", Steer::kOurs, Steer::kRule, Steer::kOurs, 6, kMapCue | kChroma},
    {"map-chroma-enclosed-small", Steer::kOurs, Steer::kRule, Steer::kOurs, 6,
     kMapCue | kChroma | kEnclosure},
    {"vote-small", Steer::kOurs, Steer::kRule, Steer::kOurs, 6, kVote},
    {"spread-small", Steer::kOurs, Steer::kRule, Steer::kOurs, 6, kSpread},
    {"enclosed-small-coarsest", Steer::kOurs, Steer::kRule, Steer::kOurs, 4, kEnclosure},
    {"weak-first", Steer::kOurs, Steer::kOurs, Steer::kOurs, 0, 0, true},
    {"weak-first-enclosed-small", Steer::kOurs, Steer::kRule, Steer::kOurs, 6, kEnclosure, true},
    {"near-small-model-weak", Steer::kOurs, Steer::kRule, Steer::kModel, 6, kNearColour},
    {"enclosed-small-model-weak", Steer::kOurs, Steer::kRule, Steer::kModel, 6, kEnclosure},
    {"learned", Steer::kOurs, Steer::kOurs, Steer::kOurs, 0, 0, false, true},
};

// Features of a border between region a and region b, in this order (see MergeFeatures).
constexpr int kFeatureCount = 12;
using Features = std::array<double, kFeatureCount>;

// A logistic model of "a and b lie on the same side": p = 1 / (1 + exp(-(bias + w . f))).
struct Logistic {
  double bias;
  double weights[kFeatureCount];
};

double Probability(const Logistic& model, const Features& f) {
  double z = model.bias;
  for (int k = 0; k < kFeatureCount; ++k) z += model.weights[k] * f[k];
  return 1.0 / (1.0 + std::exp(-z));
}

// Fitted by fit_merge_model.py (decision 1, respectively 2, scales 1,2) on the rows that --dump
// writes for half A of SOD and PASCAL-S pooled: 294 521 candidates of 83 595 small-region
// decisions, 20 617 borders.
const Logistic kSmallModel = {5.23191,
                              {0.0029965, -0.0330776, -0.0154736, -0.28971, -0.793155, 1.60555,
                               1.34143, 0.94933, -0.944295, 0.616132, 0.326512, 0.375504}};
const Logistic kWeakModel = {5.96246,
                             {-0.00162652, -0.0281005, -0.0364192, -0.226901, -1.02525, 1.63886,
                              1.49923, 0.733598, 0.0156603, 0.519867, 0.2719, 0.259814}};

struct Settings {
  // the defaults of the weak decision are those chosen on half A of both dev sets
  double smallLevel = 1.0;  // the nearest neighbour is overruled below this probability
  double weakLevel = 0.825;
  double weakLevel2 = -1.0;  // >= 0: the level at scale 2 instead
  double weakCap = 1.5;      // > 0: also require strength below weakCap x SegmentImage's limit
  // the mask-free small-region rule
  int nearDistance = 16;          // pixels; 0: the neighbour's basins that touch the border
  double gradientWeight = 1.0;    // of the mean border gradient
  double enclosure = 0.5;         // power of the perimeter share
  double preserve = 2.0;          // weight of the contrast left
  double histogramBin = 8.0;      // Delta E, bin side of the colour histograms
  double histogramWeight = 80.0;  // Delta E per unit of histogram distance
  int stepDepth = 2;              // pixels on either side of the border the step compares
  double lightnessWeight = 0.4;   // of the L* difference in the colour difference (kChroma)
  double weakLightness = 0.25;    // the same in the border strength of Steer::kRule's weak borders
  double spreadShare = 0.5;       // of the neighbour's spread taken off the colour difference
  double weakFactor = 1.0;        // times SegmentImage's weak limit, for the designs of kRule
  double mapWeight = 20.0;        // Delta E per unit of mean saliency difference (kMapCue)
  int ruleScales = 0;  // > 0: bit s, the rule decides at scale s (instead of the design's)
  // the learned design: its forest (the built-in one unless --model) and its settings
  SameSideForest forest;
  SideMergeSettings side;
};

// The region graph with what the features and the mask need, per label (current for roots):
// object pixels, sums of squared L*a*b* values (Delta E units) and pixel sides on the frame.
struct StudyGraph {
  RegionGraph graph;
  std::vector<int> objectPixels;
  std::vector<double> squares;  // 3 per label
  std::vector<int> frameSides;
  cv::Mat basins;  // the map the graph was built from, and its photo in 8-bit L*a*b*
  cv::Mat lab;
  std::vector<std::vector<int>> basinNeighbours;  // per basin, the basins 4-adjacent to it
  std::vector<RegionSummary> basinColours;        // per basin, its size and L*a*b* sums
  std::vector<double> cueSums;  // per label, the sum of a first-pass map ([0, 1]), or empty
};

bool OnObject(const StudyGraph& g, int r) {
  return 2 * static_cast<int64_t>(g.objectPixels[r]) > g.graph.regions[r].size;
}

bool SameSide(const StudyGraph& g, int a, int b) { return OnObject(g, a) == OnObject(g, b); }

int Join(StudyGraph& g, int a, int b, int side = 0, SquareScratch* scratch = nullptr) {
  const int objects = g.objectPixels[a] + g.objectPixels[b];
  const int frame = g.frameSides[a] + g.frameSides[b];
  double squares[3];
  for (int k = 0; k < 3; ++k) squares[k] = g.squares[3 * a + k] + g.squares[3 * b + k];
  const int root =
      scratch ? JoinKeepingSquareSide(g.graph, a, b, side, *scratch) : JoinRegions(g.graph, a, b);
  if (!g.cueSums.empty()) {
    const double cue = g.cueSums[a] + g.cueSums[b];
    g.cueSums[root] = cue;
  }
  g.objectPixels[root] = objects;
  g.frameSides[root] = frame;
  for (int k = 0; k < 3; ++k) g.squares[3 * root + k] = squares[k];
  return root;
}

// L*a*b* of the 8-bit encoding in Delta E units (L rescaled, a and b without offset).
void DeltaEColour(const uchar* lab, double out[3]) {
  out[0] = lab[0] * (100.0 / 255.0);
  out[1] = lab[1] - 128.0;
  out[2] = lab[2] - 128.0;
}

StudyGraph BuildStudyGraph(const cv::Mat& basins, const cv::Mat& lab, const cv::Mat& gradient,
                           const cv::Mat& object) {
  StudyGraph g;
  g.graph = BuildRegionGraph(basins, lab, gradient);
  g.basins = basins;
  g.lab = lab;
  const size_t count = g.graph.regions.size();
  g.basinNeighbours.resize(count);
  g.basinColours.resize(count);
  for (size_t r = 0; r < count; ++r) {
    RegionSummary& colour = g.basinColours[r];
    colour.size = g.graph.regions[r].size;
    for (int k = 0; k < 3; ++k) colour.labSum[k] = g.graph.regions[r].labSum[k];
    TidyNeighbours(g.graph, static_cast<int>(r));
    for (const Border& border : BordersOf(g.graph, r)) g.basinNeighbours[r].push_back(border.label);
  }
  g.objectPixels.assign(count, 0);
  g.squares.assign(3 * count, 0.0);
  g.frameSides.assign(count, 0);
  for (int y = 0; y < basins.rows; ++y) {
    const int* label = basins.ptr<int>(y);
    const uchar* mask = object.ptr<uchar>(y);
    const uchar* colour = lab.ptr<uchar>(y);
    for (int x = 0; x < basins.cols; ++x) {
      const int l = label[x];
      g.objectPixels[l] += mask[x] != 0;
      g.frameSides[l] += (x == 0) + (x + 1 == basins.cols) + (y == 0) + (y + 1 == basins.rows);
      double c[3];
      DeltaEColour(colour + 3 * x, c);
      for (int k = 0; k < 3; ++k) g.squares[3 * l + k] += c[k] * c[k];
    }
  }
  return g;
}

// Colour spread of a region: square root of the summed variances of L*, a*, b* (Delta E).
double Spread(const StudyGraph& g, int r) {
  const RegionSummary& region = g.graph.regions[r];
  const double n = region.size;
  const double mean[3] = {region.labSum[0] / n * (100.0 / 255.0), region.labSum[1] / n - 128.0,
                          region.labSum[2] / n - 128.0};
  double variance = 0.0;
  for (int k = 0; k < 3; ++k) variance += g.squares[3 * r + k] / n - mean[k] * mean[k];
  return std::sqrt(std::max(variance, 0.0));
}

// Border length of a tidied region plus its pixel sides on the frame.
double Perimeter(const StudyGraph& g, int r) {
  double length = g.frameSides[r];
  for (const Border& border : BordersOf(g.graph, r)) length += border.length;
  return length;
}

// The features of the border between a and b (both roots, a's list tidied, b's tidied here):
//  0 mean colour gradient along the border, 1 difference of the mean colours, 2 difference of the
//  colour spreads (all Delta E), 3 log10 of a's size, 4 log10 of b's size, 5 border length over
//  a's perimeter, 6 over b's, 7 share of a's perimeter on the frame, 8 share of b's, 9 a touches
//  the frame, 10 b touches it, 11 area of the boxes' intersection over the smaller box's area.
Features MergeFeatures(StudyGraph& g, int a, int b, const Border& border) {
  TidyNeighbours(g.graph, b);
  const RegionSummary& ra = g.graph.regions[a];
  const RegionSummary& rb = g.graph.regions[b];
  const double perimeterA = Perimeter(g, a), perimeterB = Perimeter(g, b);
  const double boxA = static_cast<double>(ra.x1 - ra.x0 + 1) * (ra.y1 - ra.y0 + 1);
  const double boxB = static_cast<double>(rb.x1 - rb.x0 + 1) * (rb.y1 - rb.y0 + 1);
  const int iw = std::min(ra.x1, rb.x1) - std::max(ra.x0, rb.x0) + 1;
  const int ih = std::min(ra.y1, rb.y1) - std::max(ra.y0, rb.y0) + 1;
  const double overlap = iw > 0 && ih > 0 ? static_cast<double>(iw) * ih : 0.0;
  return {border.gradientSum / border.length,
          std::sqrt(ColourDistanceSquared(ra, rb)),
          std::fabs(Spread(g, a) - Spread(g, b)),
          std::log10(static_cast<double>(ra.size)),
          std::log10(static_cast<double>(rb.size)),
          border.length / perimeterA,
          border.length / perimeterB,
          g.frameSides[a] / perimeterA,
          g.frameSides[b] / perimeterB,
          g.frameSides[a] > 0 ? 1.0 : 0.0,
          g.frameSides[b] > 0 ? 1.0 : 0.0,
          overlap / std::min(boxA, boxB)};
}

// Rows of the decisions' borders for fitting.
struct Dump {
  FILE* file = nullptr;
  std::string prefix;  // folder, photo, half
  int group = 0;
  void Row(StudyGraph& g, int decision, int scale, int a, int b, const Border& border) {
    const Features f = MergeFeatures(g, a, b, border);
    std::fprintf(file, "%s,%d,%d,%d,%d", prefix.c_str(), decision, scale, group,
                 SameSide(g, a, b) ? 1 : 0);
    for (double v : f) std::fprintf(file, ",%.6g", v);
    std::fprintf(file, "\n");
  }
};

struct PairEntry {
  double cost;
  int a;
  int b;
};

struct CostliestLast {
  bool operator()(const PairEntry& x, const PairEntry& y) const {
    return std::tie(x.cost, x.a, x.b) > std::tie(y.cost, y.a, y.b);
  }
};

const Border* FindBorder(RegionGraph& graph, int a, int b) {
  TidyNeighbours(graph, a);
  for (const Border& border : BordersOf(graph, a)) {
    if (border.label == b) return &border;
  }
  return nullptr;
}

// The segmentation's lazy heap of adjacent pairs, cheapest first while below limit, restricted to
// pairs that allow(a, b) admits (a rule that joins never change: the mask's sides of two regions
// of one side stay that side).
template <typename StartCost, typename CurrentCost, typename Allow>
void JoinCheapestPairs(StudyGraph& g, double limit, StartCost startCost, CurrentCost currentCost,
                       Allow allow) {
  RegionGraph& graph = g.graph;
  std::priority_queue<PairEntry, std::vector<PairEntry>, CostliestLast> queue;
  for (int a = 0; a < static_cast<int>(graph.regions.size()); ++a) {
    if (graph.parent[a] != a || graph.regions[a].size == 0) continue;
    TidyNeighbours(graph, a);
    for (const Border& border : BordersOf(graph, a)) {
      if (a >= border.label || !allow(a, border.label)) continue;
      const double cost = startCost(a, border);
      if (cost < limit) queue.push({cost, a, border.label});
    }
  }
  while (!queue.empty() && graph.alive > 1) {
    const PairEntry entry = queue.top();
    queue.pop();
    const int a = FindRoot(graph.parent, entry.a);
    const int b = FindRoot(graph.parent, entry.b);
    if (a == b || !allow(a, b)) continue;
    const double cost = currentCost(a, b);
    if (cost < 0.0 || cost >= limit) continue;
    if (cost > entry.cost) {
      queue.push({cost, a, b});
      continue;
    }
    Join(g, a, b);
  }
}

void MergeFlat(StudyGraph& g, Steer steer, Dump* dump) {
  const double limit = static_cast<double>(kFlatLevel) * kFlatLevel;
  const auto meanDistance = [&g](int a, int b) {
    return ColourDistanceSquared(g.graph.regions[a], g.graph.regions[b]);
  };
  if (dump) {
    ++dump->group;
    for (int a = 0; a < static_cast<int>(g.graph.regions.size()); ++a) {
      if (g.graph.parent[a] != a || g.graph.regions[a].size == 0) continue;
      TidyNeighbours(g.graph, a);
      const BorderList list = BordersOf(g.graph, a);
      const std::vector<Border> borders(list.begin(), list.end());
      for (const Border& border : borders) {
        if (a < border.label && meanDistance(a, border.label) < limit)
          dump->Row(g, 0, 0, a, border.label, border);
      }
    }
  }
  JoinCheapestPairs(
      g, limit, [&](int a, const Border& border) { return meanDistance(a, border.label); },
      meanDistance, [&](int a, int b) { return steer != Steer::kMask || SameSide(g, a, b); });
}

double SmallCost(const StudyGraph& g, int id, const Border& border) {
  return std::sqrt(ColourDistanceSquared(g.graph.regions[id], g.graph.regions[border.label])) +
         border.gradientSum / border.length;
}

// A colour histogram with soft (trilinear) binning in Delta E units: (bin key, weight), sorted by
// key, weights summing to 1.
using Histogram = std::vector<std::pair<int64_t, double>>;

void AddToHistogram(const uchar* pixel, double bin, Histogram& histogram) {
  double c[3];
  DeltaEColour(pixel, c);
  int base[3];
  double frac[3];
  for (int k = 0; k < 3; ++k) {
    const double v = c[k] / bin + 64.0;  // non-negative bins
    base[k] = static_cast<int>(std::floor(v));
    frac[k] = v - base[k];
  }
  for (int corner = 0; corner < 8; ++corner) {
    double w = 1.0;
    int64_t key = 0;
    for (int k = 0; k < 3; ++k) {
      const int up = (corner >> k) & 1;
      w *= up ? frac[k] : 1.0 - frac[k];
      key = key * 256 + base[k] + up;
    }
    if (w > 0.0) histogram.emplace_back(key, w);
  }
}

void Normalise(Histogram& histogram) {
  std::sort(histogram.begin(), histogram.end());
  Histogram combined;
  double total = 0.0;
  for (const auto& entry : histogram) {
    total += entry.second;
    if (!combined.empty() && combined.back().first == entry.first) {
      combined.back().second += entry.second;
    } else {
      combined.push_back(entry);
    }
  }
  for (auto& entry : combined) entry.second /= total;
  histogram.swap(combined);
}

// 1 - the intersection of two normalised histograms: 0 for equal ones, 1 for disjoint ones.
double HistogramDistance(const Histogram& x, const Histogram& y) {
  double common = 0.0;
  size_t i = 0, j = 0;
  while (i < x.size() && j < y.size()) {
    if (x[i].first < y[j].first) {
      ++i;
    } else if (y[j].first < x[i].first) {
      ++j;
    } else {
      common += std::min(x[i].second, y[j].second);
      ++i;
      ++j;
    }
  }
  return 1.0 - common;
}

// What the rule knows of each neighbour of a small region id near their shared border: the size
// and L*a*b* sums of the neighbour's pixels within distance pixels (Chebyshev) of id, or with
// distance 0 of the neighbour's basins that touch id; with histograms, also the colour histogram
// of those pixels and (last entry) of id's own.
struct NearBorder {
  std::vector<RegionSummary> colours;  // per border of id, in the order of its list
  std::vector<Histogram> histograms;   // per border, then id's own
};

NearBorder NearBorderColours(StudyGraph& g, int id, const std::vector<Border>& borders,
                             int distance, bool histograms, double bin) {
  RegionGraph& graph = g.graph;
  NearBorder near;
  near.colours.resize(borders.size());
  if (histograms) near.histograms.resize(borders.size() + 1);
  std::vector<int> indexOf(graph.regions.size(), -1);
  for (size_t i = 0; i < borders.size(); ++i) indexOf[borders[i].label] = static_cast<int>(i);
  const auto add = [](RegionSummary& to, const RegionSummary& from) {
    to.size += from.size;
    for (int k = 0; k < 3; ++k) to.labSum[k] += from.labSum[k];
  };
  if (distance <= 0 && !histograms) {
    std::vector<char> counted(graph.regions.size(), 0);
    for (int b = 0; b < static_cast<int>(graph.regions.size()); ++b) {
      if (g.basinColours[b].size == 0 || FindRoot(graph.parent, b) != id) continue;
      for (int c : g.basinNeighbours[b]) {
        const int i = indexOf[FindRoot(graph.parent, c)];
        if (i < 0 || counted[c]) continue;
        counted[c] = 1;
        add(near.colours[i], g.basinColours[c]);
      }
    }
  } else {
    distance = std::max(distance, 1);
    const RegionSummary& own = graph.regions[id];
    const int x0 = std::max(own.x0 - distance, 0), y0 = std::max(own.y0 - distance, 0);
    const int x1 = std::min(own.x1 + distance, g.basins.cols - 1);
    const int y1 = std::min(own.y1 + distance, g.basins.rows - 1);
    cv::Mat roots(y1 - y0 + 1, x1 - x0 + 1, CV_32SC1);
    cv::Mat inside(roots.size(), CV_8UC1);
    for (int y = y0; y <= y1; ++y) {
      const int* label = g.basins.ptr<int>(y);
      int* root = roots.ptr<int>(y - y0);
      uchar* in = inside.ptr<uchar>(y - y0);
      for (int x = x0; x <= x1; ++x) {
        root[x - x0] = FindRoot(graph.parent, label[x]);
        in[x - x0] = root[x - x0] == id ? 255 : 0;
      }
    }
    cv::Mat reach;
    cv::dilate(
        inside, reach,
        cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * distance + 1, 2 * distance + 1)));
    for (int y = y0; y <= y1; ++y) {
      const int* root = roots.ptr<int>(y - y0);
      const uchar* in = inside.ptr<uchar>(y - y0);
      const uchar* reached = reach.ptr<uchar>(y - y0);
      const uchar* colour = g.lab.ptr<uchar>(y);
      for (int x = x0; x <= x1; ++x) {
        const uchar* pixel = colour + 3 * x;
        if (in[x - x0]) {
          if (histograms) AddToHistogram(pixel, bin, near.histograms.back());
          continue;
        }
        const int i = reached[x - x0] ? indexOf[root[x - x0]] : -1;
        if (i < 0) continue;
        RegionSummary& to = near.colours[i];
        ++to.size;
        for (int k = 0; k < 3; ++k) to.labSum[k] += pixel[k];
        if (histograms) AddToHistogram(pixel, bin, near.histograms[i]);
      }
    }
  }
  for (auto& histogram : near.histograms) Normalise(histogram);
  return near;
}

// Per border of id, the mean colour step across it: for every 4-adjacent pixel pair p (in id), q
// (in the neighbour), the Delta E between the pixels depth steps behind p and beyond q on the line
// through them (kept inside the photo). Depth 0 compares p and q themselves; a deeper step sees
// an edge that blur spreads over several pixels as one, and steps over texture at the border.
std::vector<double> BorderSteps(StudyGraph& g, int id, const std::vector<Border>& borders,
                                int depth, double lightness) {
  RegionGraph& graph = g.graph;
  std::vector<int> indexOf(graph.regions.size(), -1);
  for (size_t i = 0; i < borders.size(); ++i) indexOf[borders[i].label] = static_cast<int>(i);
  std::vector<double> sum(borders.size(), 0.0);
  std::vector<int> count(borders.size(), 0);
  const RegionSummary& own = graph.regions[id];
  const int rows = g.basins.rows, cols = g.basins.cols;
  const auto rootAt = [&](int y, int x) { return FindRoot(graph.parent, g.basins.at<int>(y, x)); };
  const auto colourAt = [&](int y, int x, double c[3]) {
    DeltaEColour(g.lab.ptr<uchar>(std::clamp(y, 0, rows - 1)) + 3 * std::clamp(x, 0, cols - 1), c);
  };
  const int dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
  for (int y = own.y0; y <= own.y1; ++y) {
    for (int x = own.x0; x <= own.x1; ++x) {
      if (rootAt(y, x) != id) continue;
      for (int d = 0; d < 4; ++d) {
        const int qx = x + dx[d], qy = y + dy[d];
        if (qx < 0 || qy < 0 || qx >= cols || qy >= rows) continue;
        const int i = indexOf[rootAt(qy, qx)];
        if (i < 0) continue;
        double behind[3], beyond[3];
        colourAt(y - depth * dy[d], x - depth * dx[d], behind);
        colourAt(qy + depth * dy[d], qx + depth * dx[d], beyond);
        behind[0] *= lightness;
        beyond[0] *= lightness;
        double squared = 0.0;
        for (int k = 0; k < 3; ++k) squared += (behind[k] - beyond[k]) * (behind[k] - beyond[k]);
        sum[i] += std::sqrt(squared);
        ++count[i];
      }
    }
  }
  for (size_t i = 0; i < sum.size(); ++i) sum[i] = count[i] > 0 ? sum[i] / count[i] : 0.0;
  return sum;
}

// Delta E between the mean colours of a and b with the L* difference weighted by lightness.
double WeightedColourDistance(const RegionSummary& a, const RegionSummary& b, double lightness) {
  const double sizeA = a.size, sizeB = b.size;
  const double dl = (a.labSum[0] / sizeA - b.labSum[0] / sizeB) * (100.0 / 255.0) * lightness;
  const double da = a.labSum[1] / sizeA - b.labSum[1] / sizeB;
  const double db = a.labSum[2] / sizeA - b.labSum[2] / sizeB;
  return std::sqrt(dl * dl + da * da + db * db);
}

// The mask-free rule's choice for a too-small region (see RuleTerm): -1 without neighbours.
int RuleNeighbour(StudyGraph& g, int id, int rule, const Settings& settings) {
  if (rule & kVote) {
    const int shading = RuleNeighbour(g, id, kChroma, settings);
    const int enclosing = RuleNeighbour(g, id, kEnclosure, settings);
    return shading == enclosing ? shading : RuleNeighbour(g, id, 0, settings);
  }
  RegionGraph& graph = g.graph;
  TidyNeighbours(graph, id);
  const BorderList list = BordersOf(graph, id);
  const std::vector<Border> borders(list.begin(), list.end());
  const RegionSummary& own = graph.regions[id];
  NearBorder near;
  if (rule & (kNearColour | kHistogram)) {
    near = NearBorderColours(g, id, borders, settings.nearDistance, (rule & kHistogram) != 0,
                             settings.histogramBin);
  }
  std::vector<double> steps;
  if (rule & kStep)
    steps = BorderSteps(g, id, borders, settings.stepDepth,
                        rule & kChroma ? settings.lightnessWeight : 1.0);
  const double perimeter = Perimeter(g, id);
  int best = -1;
  double bestCost = 0.0;
  for (size_t i = 0; i < borders.size(); ++i) {
    const Border& border = borders[i];
    const RegionSummary& other = graph.regions[border.label];
    double colour;
    if (rule & kHistogram) {
      colour =
          settings.histogramWeight * HistogramDistance(near.histograms.back(), near.histograms[i]);
    } else {
      const RegionSummary& reference =
          (rule & kNearColour) && near.colours[i].size > 0 ? near.colours[i] : other;
      colour =
          WeightedColourDistance(own, reference, rule & kChroma ? settings.lightnessWeight : 1.0);
    }
    // a textured neighbour takes in a region whose mean lies within its own range of colours
    if (rule & kSpread)
      colour = std::max(colour - settings.spreadShare * Spread(g, border.label), 0.0);
    const double edge = rule & kStep ? steps[i] : border.gradientSum / border.length;
    double cost = colour + settings.gradientWeight * edge;
    if ((rule & kMapCue) && !g.cueSums.empty()) {
      cost += settings.mapWeight *
              std::fabs(g.cueSums[id] / own.size - g.cueSums[border.label] / other.size);
    }
    if (rule & kEnclosure) cost /= std::pow(border.length / perimeter, settings.enclosure);
    if (rule & kPreserve) {
      // the contrast the union of id and this neighbour keeps along id's other borders
      RegionSummary merged;
      merged.size = own.size + other.size;
      for (int k = 0; k < 3; ++k) merged.labSum[k] = own.labSum[k] + other.labSum[k];
      double kept = 0.0, length = 0.0;
      for (const Border& rest : borders) {
        if (rest.label == border.label) continue;
        const double strength =
            std::max(rest.gradientSum / rest.length,
                     0.5 * std::sqrt(ColourDistanceSquared(merged, graph.regions[rest.label])));
        kept += rest.length * strength;
        length += rest.length;
      }
      if (length > 0.0) cost -= settings.preserve * kept / length;
    }
    if (best < 0 || cost < bestCost) {
      best = border.label;
      bestCost = cost;
    }
  }
  return best;
}

// How the mask-free rules would take SegmentImage's own small-region decisions at scales 1 and 2,
// on its own course of merges: per rule and half, the decisions where the small region has a
// neighbour on its side, those where the rule picks another neighbour, and those where it
// fixes a join across the mask (its pick on the region's side, SegmentImage's not) or breaks one,
// with the pixels of the small regions concerned.
struct RuleTally {
  struct Count {
    long decisions = 0, differ = 0, fixes = 0, breaks = 0;
    double fixedPixels = 0.0, brokenPixels = 0.0;
  };
  struct Entry {
    const Design* design;
    Count halves[2];
  };
  std::vector<Entry> entries;
  int half = 0;

  void Observe(StudyGraph& g, int id, int chosen, const Settings& settings) {
    const bool todayRight = SameSide(g, id, chosen);
    const double pixels = g.graph.regions[id].size;
    for (Entry& entry : entries) {
      const int pick = RuleNeighbour(g, id, entry.design->rule, settings);
      const bool right = pick >= 0 && SameSide(g, id, pick);
      Count& count = entry.halves[half];
      ++count.decisions;
      count.differ += pick != chosen;
      if (right && !todayRight) {
        ++count.fixes;
        count.fixedPixels += pixels;
      } else if (!right && todayRight) {
        ++count.breaks;
        count.brokenPixels += pixels;
      }
    }
  }
};

// The neighbour a too-small region joins, or -1 without neighbours.
int ChooseNeighbour(StudyGraph& g, int id, Steer steer, int rule, const Settings& settings,
                    int scale, Dump* dump, RuleTally* tally) {
  if (steer == Steer::kRule) return RuleNeighbour(g, id, rule, settings);
  const double smallLevel = settings.smallLevel;
  TidyNeighbours(g.graph, id);
  const BorderList list = BordersOf(g.graph, id);
  const std::vector<Border> borders(list.begin(), list.end());
  if (dump) {
    ++dump->group;
    for (const Border& border : borders) dump->Row(g, 1, scale, id, border.label, border);
  }
  int nearest[2] = {-1, -1};  // ours: [1]; mask: [0] other side, [1] own side
  double best[2] = {0.0, 0.0};
  int probable = -1;  // model: the neighbour of highest same-side probability
  double probableP = 0.0, nearestP = 0.0;
  for (const Border& border : borders) {
    const double score = SmallCost(g, id, border);
    const int k = steer == Steer::kMask && !SameSide(g, id, border.label) ? 0 : 1;
    double p = 0.0;
    if (steer == Steer::kModel) {
      p = Probability(kSmallModel, MergeFeatures(g, id, border.label, border));
      if (probable < 0 || p > probableP) {
        probable = border.label;
        probableP = p;
      }
    }
    if (nearest[k] < 0 || score < best[k]) {
      nearest[k] = border.label;
      best[k] = score;
      nearestP = p;
    }
  }
  if (tally && steer == Steer::kOurs && scale > 0 && nearest[1] >= 0) {
    bool ownSide = false;
    for (const Border& border : borders) ownSide |= SameSide(g, id, border.label);
    if (ownSide) tally->Observe(g, id, nearest[1], settings);
  }
  // the model overrules the nearest neighbour only when it doubts that one
  if (steer == Steer::kModel && nearestP < smallLevel) return probable;
  return nearest[1] >= 0 ? nearest[1] : nearest[0];
}

struct SideEntry {
  int side;
  int size;
  int id;
};

struct LargestLast {
  bool operator()(const SideEntry& x, const SideEntry& y) const {
    return std::tie(x.side, x.size, x.id) > std::tie(y.side, y.size, y.id);
  }
};

bool IsSmall(const RegionSummary& region, int minArea, int side) {
  return region.size < minArea || region.side < side;
}

void MergeSmall(StudyGraph& g, int minArea, int side, Steer steer, int rule,
                const Settings& settings, int scale, Dump* dump, RuleTally* tally) {
  RegionGraph& graph = g.graph;
  side = std::max(side, 1);
  SquareScratch scratch;
  RefreshSquareSides(graph, side, scratch);
  std::priority_queue<SideEntry, std::vector<SideEntry>, LargestLast> queue;
  for (int r = 0; r < static_cast<int>(graph.regions.size()); ++r) {
    const RegionSummary& region = graph.regions[r];
    if (graph.parent[r] != r || region.size == 0) continue;
    if (IsSmall(region, minArea, side)) queue.push({region.side, region.size, r});
  }
  while (!queue.empty() && graph.alive > 1) {
    const SideEntry entry = queue.top();
    queue.pop();
    if (graph.parent[entry.id] != entry.id || graph.regions[entry.id].size != entry.size) continue;
    const int nearest = ChooseNeighbour(g, entry.id, steer, rule, settings, scale, dump, tally);
    if (nearest < 0) continue;
    const int root = Join(g, entry.id, nearest, side, &scratch);
    const RegionSummary& merged = graph.regions[root];
    if (IsSmall(merged, minArea, side)) queue.push({merged.side, merged.size, root});
  }
}

// Same-side probability of the border between the current regions a and b (a the smaller), or
// -1 when they are not adjacent.
double WeakProbability(StudyGraph& g, int a, int b) {
  if (g.graph.regions[b].size < g.graph.regions[a].size) std::swap(a, b);
  const Border* border = FindBorder(g.graph, a, b);
  if (!border) return -1.0;
  const Border copy = *border;
  return Probability(kWeakModel, MergeFeatures(g, a, b, copy));
}

// Dissolves borders most probable first while the probability stays above level (and, with a
// cap, the strength below it). Every join queues the new region's borders afresh, so a border
// whose probability rose is seen again; a popped entry whose probability fell is queued anew.
void MergeProbable(StudyGraph& g, double level, double strengthCap) {
  RegionGraph& graph = g.graph;
  std::priority_queue<PairEntry, std::vector<PairEntry>, CostliestLast> queue;  // cost = -p
  const auto admissible = [&](int a, int b, double& p) {
    p = WeakProbability(g, a, b);
    if (p <= level) return false;
    if (strengthCap > 0.0) {
      const Border* border = FindBorder(graph, a, b);
      if (!border || BorderStrength(graph, a, *border) >= strengthCap) return false;
    }
    return true;
  };
  const auto queueBorders = [&](int a) {
    TidyNeighbours(graph, a);
    std::vector<int> others;
    for (const Border& border : BordersOf(graph, a)) others.push_back(border.label);
    for (int b : others) {
      double p = 0.0;
      if (admissible(a, b, p)) queue.push({-p, std::min(a, b), std::max(a, b)});
    }
  };
  for (int a = 0; a < static_cast<int>(graph.regions.size()); ++a) {
    if (graph.parent[a] == a && graph.regions[a].size > 0) queueBorders(a);
  }
  while (!queue.empty() && graph.alive > 1) {
    const PairEntry entry = queue.top();
    queue.pop();
    const int a = FindRoot(graph.parent, entry.a);
    const int b = FindRoot(graph.parent, entry.b);
    if (a == b) continue;
    double p = 0.0;
    if (!admissible(a, b, p)) continue;
    if (-p > entry.cost + 1e-12) {
      queue.push({-p, std::min(a, b), std::max(a, b)});
      continue;
    }
    queueBorders(Join(g, a, b));
  }
}

void MergeWeak(StudyGraph& g, int scale, Steer steer, bool smallRule, const Settings& settings,
               Dump* dump) {
  const double ownLimit = static_cast<double>(kFlatLevel * static_cast<float>(scale + 1));
  const double limit =
      steer == Steer::kOurs && smallRule ? settings.weakFactor * ownLimit : ownLimit;
  if (dump) {
    ++dump->group;
    for (int a = 0; a < static_cast<int>(g.graph.regions.size()); ++a) {
      if (g.graph.parent[a] != a || g.graph.regions[a].size == 0) continue;
      TidyNeighbours(g.graph, a);
      const BorderList list = BordersOf(g.graph, a);
      const std::vector<Border> borders(list.begin(), list.end());
      for (const Border& border : borders) {
        const int b = border.label;
        // each pair once, from its smaller region
        const RegionSummary& ra = g.graph.regions[a];
        const RegionSummary& rb = g.graph.regions[b];
        if (ra.size < rb.size || (ra.size == rb.size && a < b))
          dump->Row(g, 2, scale, a, b, border);
      }
    }
  }
  if (steer == Steer::kModel) {
    const double level =
        scale == 2 && settings.weakLevel2 >= 0.0 ? settings.weakLevel2 : settings.weakLevel;
    MergeProbable(g, level, settings.weakCap > 0.0 ? settings.weakCap * limit : 0.0);
    return;
  }
  // SegmentImage's strength, or with the rule's the L* difference weighted down
  const auto strength = [&](int a, const Border& border) {
    if (steer != Steer::kRule) return BorderStrength(g.graph, a, border);
    return std::max(border.gradientSum / border.length,
                    0.5 * WeightedColourDistance(g.graph.regions[a], g.graph.regions[border.label],
                                                 settings.weakLightness));
  };
  JoinCheapestPairs(
      g, limit, strength,
      [&](int a, int b) {
        const Border* border = FindBorder(g.graph, a, b);
        return border ? strength(a, *border) : -1.0;
      },
      [&](int a, int b) { return steer != Steer::kMask || SameSide(g, a, b); });
}

// One design's segmentation of a photo; returns the milliseconds of its merges.
double Segment(const Design& design, const Settings& settings, const cv::Mat& image,
               const cv::Mat& object, cv::Mat* labelMaps, cv::Mat* segmentImages, Dump* dump,
               RuleTally* tally) {
  cv::Mat lab;
  cv::cvtColor(image, lab, cv::COLOR_BGR2Lab);
  const cv::Mat gradient = ColourGradient(lab);
  cv::Mat basins;
  OverSegment(lab, gradient, MarkerWindowForSize(image.size(), kMarkerWindow), basins);
  StudyGraph g = BuildStudyGraph(basins, lab, gradient, object);
  bool cue = (design.rule & kMapCue) != 0;
  for (size_t k = 0; tally && k < tally->entries.size(); ++k)
    cue |= (tally->entries[k].design->rule & kMapCue) != 0;
  if (cue) {
    // the first pass: SegmentImage's segmentation and its map, not timed
    cv::Mat ownLabels[kScaleCount], ownImages[kScaleCount];
    SegmentImage(image, ownLabels, ownImages, kAreas, kScales, kScaleCount, kMarkerWindow,
                 kFlatLevel);
    const cv::Mat map = NormalizeMap(SaliencyMapOfSegmentation(ownLabels, ownImages));
    g.cueSums.assign(g.graph.regions.size(), 0.0);
    for (int y = 0; y < basins.rows; ++y) {
      const int* label = basins.ptr<int>(y);
      const double* value = map.ptr<double>(y);
      for (int x = 0; x < basins.cols; ++x) g.cueSums[label[x]] += value[x];
    }
  }
  double ms = 0.0;
  auto start = std::chrono::steady_clock::now();
  const auto lap = [&]() {
    const auto now = std::chrono::steady_clock::now();
    ms += std::chrono::duration<double, std::milli>(now - start).count();
  };
  MergeFlat(g, design.flat, dump);
  if (design.learned) {
    MergeSmall(g, kAreas[0], kScales[0], Steer::kOurs, 0, settings, 0, nullptr, nullptr);
    lap();
    WriteLabels(g.graph, labelMaps[0]);
    segmentImages[0] = MeanColours(image, labelMaps[0]);
    start = std::chrono::steady_clock::now();
    PairFeatureState state = BuildPairFeatureState(g.graph, lab);
    const SameSideForest& forest = settings.forest;
    const PairProbability model = [&forest](const float* features) {
      return SameSideProbability(forest, features);
    };
    for (int s = 1; s < kScaleCount; ++s) {
      MergeScaleBySide(g.graph, state, model, kAreas[s], kScales[s], kScales[s] > kScales[s - 1],
                       kFlatLevel * static_cast<float>(s + 1), settings.side);
      lap();
      WriteLabels(g.graph, labelMaps[s]);
      segmentImages[s] = MeanColours(image, labelMaps[s]);
      start = std::chrono::steady_clock::now();
    }
    return ms;
  }
  for (int s = 0; s < kScaleCount; ++s) {
    const int steered = design.small == Steer::kRule && settings.ruleScales > 0
                            ? settings.ruleScales
                            : design.smallScales;
    const Steer small = (steered >> s) & 1 ? design.small : Steer::kOurs;
    if (s > 0 && design.weakFirst)
      MergeWeak(g, s, design.weak, design.small == Steer::kRule, settings, dump);
    MergeSmall(g, kAreas[s], kScales[s], small, design.rule, settings, s, dump, tally);
    if (s > 0 && !design.weakFirst)
      MergeWeak(g, s, design.weak, design.small == Steer::kRule, settings, dump);
    lap();
    WriteLabels(g.graph, labelMaps[s]);
    segmentImages[s] = MeanColours(image, labelMaps[s]);
    start = std::chrono::steady_clock::now();
  }
  return ms;
}

struct PhotoFigures {
  ImageScores map;
  int regions[kScaleCount] = {};
  double accuracy[kScaleCount] = {};
  double mergeMs = 0.0;
  bool measured = false;  // false for a photo of the half left out
};

struct Options {
  std::vector<const Design*> designs;
  std::string dumpPath;
  Settings settings;
  int half = -1;  // 0: only half A, 1: only half B, -1: both
  bool perPhoto = false;
  std::vector<const Design*> checkedRules;  // --check-rules: designs of Steer::kRule
  std::vector<std::string> folders;
  std::set<std::string> photos;  // --photos: only these names (empty: all)
  int threads = 1;
  SameSideModelText modelText;  // --model: the forest read from a file
  std::vector<const char*> modelNames;
  bool builtInDefaults = true;  // the built-in model and SideMergeSettings' defaults
};

void PrintDesign(const std::string& folder, const Design& design,
                 const std::vector<PhotoFigures>& figures) {
  const char* names[3] = {"all", "A", "B"};
  for (int part = 0; part < 3; ++part) {
    std::vector<ImageScores> scores;
    double regions[kScaleCount] = {}, accuracy[kScaleCount] = {}, ms = 0.0;
    for (size_t i = 0; i < figures.size(); ++i) {
      if ((part > 0 && static_cast<int>(i % 2) != part - 1) || !figures[i].measured) continue;
      scores.push_back(figures[i].map);
      for (int s = 0; s < kScaleCount; ++s) {
        regions[s] += figures[i].regions[s];
        accuracy[s] += figures[i].accuracy[s];
      }
      ms += figures[i].mergeMs;
    }
    if (scores.empty()) continue;
    const MethodSummary summary = SummarizeImages(scores);
    const double n = static_cast<double>(scores.size());
    std::printf(
        "%-10s %-18s %-3s %4d  maxF %.4f  MAE %.4f  regions %6.1f %5.1f %5.1f  "
        "accuracy %.4f %.4f %.4f  merges %.2f ms\n",
        std::filesystem::path(folder).filename().c_str(), design.name, names[part], summary.images,
        summary.prAveragedMaxF, summary.mae, regions[0] / n, regions[1] / n, regions[2] / n,
        accuracy[0] / n, accuracy[1] / n, accuracy[2] / n, ms / n);
  }
  std::fflush(stdout);
}

// Mean and standard error of the per-photo differences.
std::pair<double, double> MeanAndError(const std::vector<double>& values) {
  const double n = static_cast<double>(values.size());
  double mean = 0.0;
  for (double v : values) mean += v / n;
  double squares = 0.0;
  for (double v : values) squares += (v - mean) * (v - mean);
  return {mean, n > 1 ? std::sqrt(squares / (n - 1) / n) : 0.0};
}

// A design against the first one on the same photos: the mean per-photo change of max F and MAE
// with its standard error, and how many photos gain and lose max F. A change of the folder's max F
// well inside that error is noise: merges are chaotic, one different join moves a whole map.
void PrintPaired(const std::string& folder, const Design& design, const Design& first,
                 const std::vector<PhotoFigures>& figures,
                 const std::vector<PhotoFigures>& firstFigures) {
  const char* names[3] = {"all", "A", "B"};
  for (int subset = 0; subset < 3; ++subset) {
    std::vector<double> maxF, mae;
    int gains = 0, losses = 0;
    for (size_t i = 0; i < figures.size(); ++i) {
      if ((subset > 0 && static_cast<int>(i % 2) != subset - 1) || !figures[i].measured) continue;
      const double f = figures[i].map.maxF - firstFigures[i].map.maxF;
      maxF.push_back(f);
      mae.push_back(figures[i].map.mae - firstFigures[i].map.mae);
      gains += f > 1e-9;
      losses += f < -1e-9;
    }
    if (maxF.empty()) continue;
    const auto f = MeanAndError(maxF);
    const auto m = MeanAndError(mae);
    std::printf(
        "%-10s %-18s %-3s vs %s: per photo maxF %+.4f +- %.4f (%d gain, %d lose)  "
        "MAE %+.4f +- %.4f\n",
        std::filesystem::path(folder).filename().c_str(), design.name, names[subset], first.name,
        f.first, f.second, gains, losses, m.first, m.second);
  }
  std::fflush(stdout);
}

void StudyFolder(const std::string& folderName, const Options& options, FILE* dumpFile) {
  const std::filesystem::path folder(folderName);
  std::vector<std::filesystem::path> photos;
  for (const std::string& path : ListPhotos((folder / "images").string()))
    photos.emplace_back(path);
  std::vector<std::vector<PhotoFigures>> figures(options.designs.size());
  RuleTally tally;
  for (const Design* design : options.checkedRules) tally.entries.push_back({design, {}});
  for (auto& f : figures) f.resize(photos.size());
  std::vector<std::string> perPhotoLines(photos.size());
  const auto measure = [&](size_t i) {
    // a photo left out still counts in the parity of the halves
    if (options.half >= 0 && static_cast<int>(i % 2) != options.half) return;
    const std::filesystem::path& photo = photos[i];
    if (!options.photos.empty() && !options.photos.count(photo.stem().string())) return;
    const cv::Mat image = SmoothForSegmentation(cv::imread(photo.string(), cv::IMREAD_COLOR));
    const cv::Mat mask = cv::imread((folder / "masks" / (photo.stem().string() + ".png")).string(),
                                    cv::IMREAD_GRAYSCALE);
    if (image.empty() || mask.empty() || mask.size() != image.size()) {
      std::fprintf(stderr, "skipped %s (photo or mask unreadable, or sizes differ)\n",
                   photo.c_str());
      std::exit(2);
    }
    const cv::Mat object = mask > 127;
    for (size_t d = 0; d < options.designs.size(); ++d) {
      const Design& design = *options.designs[d];
      Dump dump;
      const bool dumping = dumpFile && design.small == Steer::kOurs &&
                           design.weak == Steer::kOurs && design.flat == Steer::kOurs &&
                           !design.learned;
      if (dumping) {
        dump.file = dumpFile;
        dump.prefix = folder.filename().string() + "," + photo.stem().string() + "," +
                      (i % 2 == 0 ? "A" : "B");
      }
      cv::Mat labelMaps[kScaleCount], segmentImages[kScaleCount];
      PhotoFigures f;
      f.measured = true;
      tally.half = static_cast<int>(i % 2);
      f.mergeMs = Segment(design, options.settings, image, object, labelMaps, segmentImages,
                          dumping ? &dump : nullptr,
                          &design == &kDesigns[0] && !tally.entries.empty() ? &tally : nullptr);
      const std::string breach =
          FirstRuleBreach(image, labelMaps, segmentImages, kAreas, kScales, kScaleCount);
      if (!breach.empty()) {
        std::fprintf(stderr, "%s of %s breaks the segmentation's rules: %s\n", design.name,
                     photo.c_str(), breach.c_str());
        std::exit(2);
      }
      if (design.learned && options.builtInDefaults) {
        // "learned" with the built-in model and its settings is SegmentImage's own segmentation,
        // decision for decision
        cv::Mat ownLabels[kScaleCount], ownImages[kScaleCount];
        SegmentImage(image, ownLabels, ownImages, kAreas, kScales, kScaleCount, kMarkerWindow,
                     kFlatLevel);
        for (int s = 0; s < kScaleCount; ++s) {
          if (cv::norm(ownLabels[s], labelMaps[s], cv::NORM_INF) != 0.0) {
            std::fprintf(stderr, "learned differs from SegmentImage on %s\n", photo.c_str());
            std::exit(2);
          }
        }
      }
      f.map = ScoreImage(NormalizeMap(SaliencyMapOfSegmentation(labelMaps, segmentImages)),
                         BinarizeMask(mask));
      for (int s = 0; s < kScaleCount; ++s) {
        f.regions[s] = RegionCount(labelMaps[s]);
        f.accuracy[s] = AchievableAccuracy(labelMaps[s], object, f.regions[s]);
      }
      if (options.perPhoto) {
        char line[512];
        std::snprintf(line, sizeof line, "photo %s %s %s maxF %.4f MAE %.4f\n",
                      photo.stem().c_str(), i % 2 == 0 ? "A" : "B", design.name, f.map.maxF,
                      f.map.mae);
        perPhotoLines[i] += line;
      }
      figures[d][i] = f;
    }
  };
  // photos in turn, or spread over threads (each photo's figures are its own)
  std::atomic<size_t> next{0};
  const auto work = [&]() {
    for (size_t i = next++; i < photos.size(); i = next++) measure(i);
  };
  std::vector<std::thread> workers;
  for (int t = 1; t < options.threads; ++t) workers.emplace_back(work);
  work();
  for (std::thread& worker : workers) worker.join();
  for (const std::string& lines : perPhotoLines) std::fputs(lines.c_str(), stdout);
  for (size_t d = 0; d < options.designs.size(); ++d)
    PrintDesign(folderName, *options.designs[d], figures[d]);
  for (size_t d = 1; d < options.designs.size(); ++d) {
    PrintPaired(folderName, *options.designs[d], *options.designs[0], figures[d], figures[0]);
  }
  for (const RuleTally::Entry& entry : tally.entries) {
    for (int half = 0; half < 2; ++half) {
      const RuleTally::Count& c = entry.halves[half];
      if (c.decisions == 0) continue;
      std::printf(
          "%-10s %-18s %s   of ours' %ld decisions: %ld differ, %ld fix (%.0f px), %ld break "
          "(%.0f px)\n",
          folder.filename().c_str(), entry.design->name, half == 0 ? "A" : "B", c.decisions,
          c.differ, c.fixes, c.fixedPixels, c.breaks, c.brokenPixels);
    }
  }
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--designs" && hasValue) {
      std::stringstream list(argv[++i]);
      std::string name;
      while (std::getline(list, name, ',')) {
        const Design* found = nullptr;
        for (const Design& design : kDesigns) {
          if (name == design.name) found = &design;
        }
        if (!found) return false;
        options.designs.push_back(found);
      }
    } else if (arg == "--dump" && hasValue) {
      options.dumpPath = argv[++i];
    } else if (arg == "--small-level" && hasValue) {
      options.settings.smallLevel = std::atof(argv[++i]);
    } else if (arg == "--weak-level" && hasValue) {
      options.settings.weakLevel = std::atof(argv[++i]);
    } else if (arg == "--per-photo") {
      options.perPhoto = true;
    } else if (arg == "--photos" && hasValue) {
      std::ifstream list(argv[++i]);
      std::string name;
      while (std::getline(list, name)) {
        if (!name.empty()) options.photos.insert(name);
      }
      if (options.photos.empty()) return false;
    } else if (arg == "--threads" && hasValue) {
      options.threads = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--model" && hasValue) {
      std::ifstream file(argv[++i], std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
      SameSideModelParse parse = ParseSameSideModel(text);
      if (!parse.ok) {
        std::fprintf(stderr, "%s:%d: %s\n", argv[i], parse.line, parse.error.c_str());
        return false;
      }
      options.modelText = std::move(parse.model);
      options.builtInDefaults = false;
    } else if (arg == "--side-level" && hasValue) {
      options.settings.side.weakLevel = std::atof(argv[++i]);
      options.builtInDefaults = false;
    } else if (arg == "--side-cap" && hasValue) {
      options.settings.side.strengthCap = std::atof(argv[++i]);
      options.builtInDefaults = false;
    } else if (arg == "--half" && hasValue) {
      const std::string half = argv[++i];
      if (half != "A" && half != "B") return false;
      options.half = half == "A" ? 0 : 1;
    } else if (arg == "--weak-level2" && hasValue) {
      options.settings.weakLevel2 = std::atof(argv[++i]);
    } else if (arg == "--weak-cap" && hasValue) {
      options.settings.weakCap = std::atof(argv[++i]);
    } else if (arg == "--near-distance" && hasValue) {
      options.settings.nearDistance = std::atoi(argv[++i]);
    } else if (arg == "--lightness-weight" && hasValue) {
      options.settings.lightnessWeight = std::atof(argv[++i]);
    } else if (arg == "--weak-lightness-weight" && hasValue) {
      options.settings.weakLightness = std::atof(argv[++i]);
    } else if (arg == "--spread-share" && hasValue) {
      options.settings.spreadShare = std::atof(argv[++i]);
    } else if (arg == "--check-rules" && hasValue) {
      std::stringstream list(argv[++i]);
      std::string name;
      while (std::getline(list, name, ',')) {
        const Design* found = nullptr;
        for (const Design& design : kDesigns) {
          if (name == design.name && design.small == Steer::kRule) found = &design;
        }
        if (!found) return false;
        options.checkedRules.push_back(found);
      }
    } else if (arg == "--map-weight" && hasValue) {
      options.settings.mapWeight = std::atof(argv[++i]);
    } else if (arg == "--rule-scales" && hasValue) {
      options.settings.ruleScales = std::atoi(argv[++i]);
    } else if (arg == "--weak-factor" && hasValue) {
      options.settings.weakFactor = std::atof(argv[++i]);
    } else if (arg == "--step-depth" && hasValue) {
      options.settings.stepDepth = std::atoi(argv[++i]);
    } else if (arg == "--gradient-weight" && hasValue) {
      options.settings.gradientWeight = std::atof(argv[++i]);
    } else if (arg == "--enclosure" && hasValue) {
      options.settings.enclosure = std::atof(argv[++i]);
    } else if (arg == "--preserve" && hasValue) {
      options.settings.preserve = std::atof(argv[++i]);
    } else if (arg == "--histogram-bin" && hasValue) {
      options.settings.histogramBin = std::atof(argv[++i]);
    } else if (arg == "--histogram-weight" && hasValue) {
      options.settings.histogramWeight = std::atof(argv[++i]);
    } else if (!arg.empty() && arg[0] == '-') {
      return false;
    } else {
      options.folders.push_back(arg);
    }
  }
  if (options.designs.empty()) options.designs.push_back(&kDesigns[0]);
  if (options.threads > 1 && (!options.dumpPath.empty() || !options.checkedRules.empty()))
    return false;  // the dump and the tally are written photo after photo
  options.settings.forest = BuiltInSameSideModel();
  if (!options.modelText.nodes.empty()) {
    const SameSideModelText& text = options.modelText;
    for (const std::string& name : text.featureNames) options.modelNames.push_back(name.c_str());
    SameSideForest& forest = options.settings.forest;
    forest.nodes = text.nodes.data();
    forest.treeRoots = text.treeRoots.data();
    forest.treeCount = static_cast<int>(text.treeRoots.size());
    forest.featureCount = static_cast<int>(text.featureNames.size());
    forest.featureNames = options.modelNames.data();
    forest.base = text.base;
  }
  bool learned = false;
  for (const Design* design : options.designs) learned |= design->learned;
  if (learned && options.settings.forest.featureCount != kPairFeatureCount) {
    std::fprintf(stderr, "the same-side model takes %d features, the pairs have %d\n",
                 options.settings.forest.featureCount, kPairFeatureCount);
    return false;
  }
  return !options.folders.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::printf(
        "usage: merge_study [--designs NAME,...] [--dump FILE] [--small-level P] "
        "[--weak-level P] [--weak-level2 P] [--weak-cap F] [--half A|B] [--per-photo] "
        "[--gradient-weight W] [--near-distance D] [--enclosure E] [--preserve L] "
        "[--histogram-bin B] [--histogram-weight H] [--step-depth K] [--spread-share S] "
        "[--lightness-weight V] [--weak-lightness-weight V] [--weak-factor F] "
        "[--map-weight M] [--rule-scales S] [--check-rules NAME,...] [--photos LIST] "
        "[--threads N] [--model FILE] [--side-level P] [--side-cap F] folder...\n");
    return 1;
  }
  cv::setNumThreads(0);  // single-threaded, as the program runs
  FILE* dumpFile = nullptr;
  if (!options.dumpPath.empty()) {
    dumpFile = std::fopen(options.dumpPath.c_str(), "w");
    if (!dumpFile) {
      std::fprintf(stderr, "cannot write %s\n", options.dumpPath.c_str());
      return 2;
    }
  }
  for (const std::string& folder : options.folders) StudyFolder(folder, options, dumpFile);
  if (dumpFile) std::fclose(dumpFile);
  return 0;
}
