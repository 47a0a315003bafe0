#include "region_list.h"

#include <algorithm>

namespace vistrel {

void ReleaseRegionList(RegionList& list) {
  for (SegPatch* region : list) {
    region->Clear();
    delete region;
  }
  list.clear();
}

void BuildRegionList(RegionList& list, cv::Mat& labelMap) {
  CV_Assert(labelMap.type() == CV_32SC1 && labelMap.isContinuous());
  ReleaseRegionList(list);
  const int rows = labelMap.rows;
  const int cols = labelMap.cols;
  int* labels = labelMap.ptr<int>();
  const size_t pixelCount = static_cast<size_t>(rows) * cols;

  // one region per label up to the largest
  int largest = 0;
  for (size_t p = 0; p < pixelCount; ++p) largest = std::max(largest, labels[p]);
  list.reserve(static_cast<size_t>(largest) + 1);
  for (int i = 0; i <= largest; ++i) {
    SegPatch* region = new SegPatch();
    region->index = i;
    region->Clear();
    region->centroidX = 0.0f;
    region->centroidY = 0.0f;
    list.push_back(region);
  }

  // pixel lists in raster order, centroid sums in single precision
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      CV_Assert(labels[y * cols + x] >= 0);
      SegPatch* region = list[labels[y * cols + x]];
      region->Add(x, y);
      region->centroidX += static_cast<float>(x);
      region->centroidY += static_cast<float>(y);
    }
  }
  for (SegPatch* region : list) {
    if (region->Size() == 0) continue;
    region->centroidX = region->centroidX / static_cast<float>(region->Size());
    region->centroidY = region->centroidY / static_cast<float>(region->Size());
  }

  // drop unused labels, keeping the order of the others
  size_t kept = 0;
  for (SegPatch* region : list) {
    if (region->Size() == 0) {
      region->Clear();
      delete region;
    } else {
      list[kept++] = region;
    }
  }
  list.resize(kept);

  // boundaries come from the library's labels, before the map is rewritten
  for (SegPatch* region : list) region->CalBoardList(labelMap);

  for (size_t k = 0; k < list.size(); ++k) {
    for (const cv::Point& p : list[k]->pixels) labels[p.y * cols + p.x] = static_cast<int>(k);
    list[k]->index = static_cast<int>(k);
  }
}

}  // namespace vistrel
