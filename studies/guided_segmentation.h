#pragma once
// Question: how good could any segmentation under SegmentImage's rules be, and does a
// segmentation keep those rules? (The ceilings segmentation_report and merge_study measure ours
// against.)

// A segmentation that follows a ground-truth mask while keeping every rule of SegmentImage's
// output, for measuring how much of the maps' quality any segmentation under those rules could
// reach; and a check of those rules on any segmentation.

#include <opencv2/core.hpp>
#include <string>

namespace vistrel {

// What the coarse scales do with the borders between two regions on the same side of the mask.
enum class CoarseBorders {
  kWeak,  // dissolve those weaker than (s + 1) x flatLevel, as SegmentImage dissolves them
  kAll,   // dissolve them all: the coarsest segmentation under the rules that follows the mask
};

// Whether the watershed basins are cut along the mask before the merges.
enum class Basins {
  kCut,   // into their 4-connected object and background pieces
  kOurs,  // kept as they are: only the merge decisions follow the mask
};

// SegmentImage's stages, steered by the mask: the watershed basins are cut into their 4-connected
// object and background pieces (unless basins is kOurs); the flat join and the weak-border
// dissolving join only regions on the same side of the mask (the side most of a region's pixels lie
// on); a region too small for a scale joins its best neighbour on its own side (least colour
// difference plus mean border gradient), and crosses the mask only when it has no neighbour on its
// side. image: rows x cols CV_8UC3 (blue, green, red), as SegmentImage takes it. object: rows x
// cols
//   CV_8UC1, non-zero on the object. areas, scales, scaleCount, markerWindow, flatLevel: as
//   SegmentImage takes them. labelMaps, segmentImages: arrays of scaleCount matrices, (re)allocated
//   and filled as SegmentImage fills them (dense labels in raster order of the regions' first
//   pixels, 4-connected regions, nested scales, each region painted with its mean colour).
void SegmentAlongMask(const cv::Mat& image, const cv::Mat& object, CoarseBorders coarse,
                      const int* areas, const int* scales, int scaleCount, int markerWindow,
                      float flatLevel, cv::Mat* labelMaps, cv::Mat* segmentImages,
                      Basins basins = Basins::kCut);

// Each region of labels (CV_32SC1, labels >= 0) painted with its mean colour in image (CV_8UC3,
// same size), rounded half up, as SegmentImage paints it. Returns a new CV_8UC3 matrix.
cv::Mat MeanColours(const cv::Mat& image, const cv::Mat& labels);

// Checks a segmentation of image against the rules of SegmentImage's output: every label map
// CV_32SC1, continuous, of the image's size, with labels 0 .. n - 1 all used; every region one
// 4-connected piece; every region of scale s at least areas[s] pixels and holding a scales[s] x
// scales[s] square of its own pixels (unless it is the scale's only region); every region of scale
// s + 1 a union of regions of scale s; every segment image the regions' rounded mean colours.
// Searches by its own means, not the segmentation's. Returns "" when all hold, else a description
// of the first breach found.
std::string FirstRuleBreach(const cv::Mat& image, const cv::Mat* labelMaps,
                            const cv::Mat* segmentImages, const int* areas, const int* scales,
                            int scaleCount);

// Number of labels of a map whose labels are 0 .. n - 1: its largest label + 1.
int RegionCount(const cv::Mat& labels);

// Achievable segmentation accuracy: the share of pixels right when every region of labels
// (CV_32SC1, 0 .. regionCount - 1) takes the value most of its pixels have in object (CV_8UC1,
// non-zero on the object, same size).
double AchievableAccuracy(const cv::Mat& labels, const cv::Mat& object, int regionCount);

}  // namespace vistrel
