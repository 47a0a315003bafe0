#pragma once
// The numbers the method fixes, named by their meaning, in one place for every layer above the
// segmentation (regions, inference, the pipeline). They are not parameters: changing one changes
// every map. The run's parameters are in vistrel/saliency_params.h.

namespace vistrel {

// Cue stage: colour contrast between regions.
constexpr float kChromaWeight = 8.0f;                  // a* and b* differences count 8 times L*'s
constexpr float kColourDistanceCap = 102400.0f;        // squared colour distance at most 320^2
constexpr float kSpatialSigmaPerScale = 0.08f * 0.5f;  // spatial reach per unit of scale
constexpr float kSpatialSigmaMax = 0.5f;               // ... and at most this (image units)
constexpr float kContrastBase = 0.5f;  // contrast factor 0.5 + min(0.25, area share)
constexpr float kContrastAreaCap = 0.25f;

// Cue stage: location prior.
constexpr float kOffCentreLocation = 0.5f;  // mean location weight below which a region of the
                                            // coarser scales is faded by its size
constexpr float kSizeAllowance = 2.0f;      // exp(min(0, 2 - sqrt(area share x n))): regions up
                                            // to four times the mean area keep factor 1
constexpr float kFrameShareSlope = 3.0f;    // frame weight max(0.5, 1 - 3 sqrt(frame share))
constexpr float kFrameWeightFloor = 0.5f;

// Cue stage: stretch and smoothing.
constexpr float kScoreRange = 255.0f;         // scores of a scale span 0 .. 255
constexpr float kLowScoreShare = 0.5f;        // the first stretch starts at half the least score
constexpr float kSmoothingSelfWeight = 2.0f;  // a region weighs itself twice its root area
constexpr float kSmoothingColourScale = 3200.0f;  // similarity exp(-D / 3200 [- d / sigma])

// Score normalisation: the least and the most salient 1 % of the image area are cut.
constexpr float kNormalizeCutShare = 0.01f;

// Inference tree and message passing.
constexpr int kRootLevel = 3;            // level of the root; the scales are levels 0, 1, 2
constexpr float kRootScore = 127.0f;     // the root's score (it sends and receives nothing)
constexpr int kLabelCount = 100;         // score levels a node chooses from
constexpr int kFloatsPerNode = 1100;     // message buffer reserved per node (400 are used)
constexpr int kLabelDistanceCap = 6400;  // squared label distance charged at most (80 labels)

// Pipeline: location prior and result map.
constexpr float kFlatTopShare = 0.8f;           // location weights above 80 % of the peak are 1
constexpr float kFrameLocationWeight = -10.0f;  // the image's outermost rows and columns
constexpr float kRefinedLowStart = 10000.0f;    // search start for the least refined score
constexpr float kMapRange = 255.0f;             // the map spans 0 .. 255, rounded by + 0.5

}  // namespace vistrel
