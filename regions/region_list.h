#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "vistrel/seg_patch.h"

namespace vistrel {

// The regions of one scale, in order; owns them. After BuildRegionList region k has index k,
// at least one pixel, its pixels in raster order and its centroid set.
using RegionList = std::vector<SegPatch*>;

// Replaces the list's content with the regions of labelMap (CV_32SC1, continuous, labels >= 0),
// dropping labels no pixel carries, and rewrites labelMap so that each pixel holds the position
// of its region in the list. Boundary data is recorded while the map still holds its own labels.
void BuildRegionList(RegionList& list, cv::Mat& labelMap);

// Clears and destroys every region of the list, then empties it.
void ReleaseRegionList(RegionList& list);

// Releases a list (ReleaseRegionList) when it goes out of scope, on every path out, an
// exception's included. The list must outlive the guard.
class RegionListGuard {
 public:
  explicit RegionListGuard(RegionList& list) : list_(list) {}
  ~RegionListGuard();
  RegionListGuard(const RegionListGuard&) = delete;
  RegionListGuard& operator=(const RegionListGuard&) = delete;

 private:
  RegionList& list_;
};

}  // namespace vistrel
