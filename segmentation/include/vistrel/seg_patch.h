#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace vistrel {

// One region of a segmentation: its pixels, its centroid and the labels of the regions that
// touch it. Coordinates are (x, y) = (column, row).
class SegPatch {
 public:
  SegPatch() = default;
  virtual ~SegPatch();

  // Position of the region in its region list; set by whoever lists the regions.
  int index = 0;
  // Mean column and row of the pixels; set by whoever lists the regions.
  float centroidX = 0.0f;
  float centroidY = 0.0f;

 private:
  // Labels of the regions that share a 4-neighbour edge with this one, sorted, no duplicates.
  std::vector<int> neighbours_;

 public:
  // The region's pixels in the order they were added.
  std::vector<cv::Point> pixels;

  // Appends the pixel (x, y).
  void Add(int x, int y);
  // Number of pixels.
  int Size() const;
  // Forgets the pixels and the recorded neighbours.
  void Clear();
  // Records which labels of labelMap (CV_32SC1, the map the pixels were taken from) touch the
  // region across a 4-neighbour edge; the region's own label is the one at its first pixel.
  void CalBoardList(cv::Mat& labelMap);
  // Records labels (ascending, no duplicates) as the labels that touch the region: what
  // CalBoardList would record from the map, for a caller that finds the neighbours of every
  // region of a map in one pass over it. Throws cv::Exception if the labels are not strictly
  // ascending.
  void SetBoardList(std::vector<int> labels);
  // The recorded labels that touch the region, ascending, no duplicates.
  const std::vector<int>& BoardList() const { return neighbours_; }
  // Whether the region with label j was recorded as touching this one (logarithmic time).
  bool hasNeighbor(int j) const;
  // Squared distance between the two centroids with x divided by width and y by height:
  // (dx / width)^2 + (dy / height)^2. Non-negative, symmetric, 0 for the region itself.
  // Defined here so that the cue stage's pair loops, which call it for every pair, inline it.
  float TransformedDistance(SegPatch* other, float width, float height) {
    const float dx = (centroidX - other->centroidX) / width;
    const float dy = (centroidY - other->centroidY) / height;
    const float dx2 = dx * dx;
    const float dy2 = dy * dy;
    return dx2 + dy2;
  }
};

}  // namespace vistrel
