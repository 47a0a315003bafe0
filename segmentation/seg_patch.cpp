/*
 * Collects a region's pixels and keeps the labels it touches as a strictly ascending list, either
 * found from a label map or handed in, which hasNeighbor searches by bisection.
 */
#include "vistrel/seg_patch.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace vistrel {

SegPatch::~SegPatch() = default;

void SegPatch::Add(int x, int y) { pixels.emplace_back(x, y); }

int SegPatch::Size() const { return static_cast<int>(pixels.size()); }

void SegPatch::Clear() {
  pixels.clear();
  neighbours_.clear();
}

void SegPatch::CalBoardList(cv::Mat& labelMap) {
  CV_Assert(labelMap.type() == CV_32SC1 && labelMap.isContinuous());
  neighbours_.clear();
  if (pixels.empty()) return;
  const int rows = labelMap.rows;
  const int cols = labelMap.cols;
  const int* labels = labelMap.ptr<int>();
  // The first pixel's label stands for the whole region, so every pixel must carry it in this map.
  const int own = labels[pixels[0].y * cols + pixels[0].x];
  for (const cv::Point& p : pixels) {
    const int at = p.y * cols + p.x;
    if (p.x > 0 && labels[at - 1] != own) neighbours_.push_back(labels[at - 1]);
    if (p.x + 1 < cols && labels[at + 1] != own) neighbours_.push_back(labels[at + 1]);
    if (p.y > 0 && labels[at - cols] != own) neighbours_.push_back(labels[at - cols]);
    if (p.y + 1 < rows && labels[at + cols] != own) neighbours_.push_back(labels[at + cols]);
  }
  // A label is pushed once per touching pixel pair, and unique drops only adjacent repeats, so the
  // sort has to come first.
  std::sort(neighbours_.begin(), neighbours_.end());
  neighbours_.erase(std::unique(neighbours_.begin(), neighbours_.end()), neighbours_.end());
}

void SegPatch::SetBoardList(std::vector<int> labels) {
  // greater_equal also matches equal neighbours, so {1, 4, 4} is refused like {4, 1}, before the
  // old list is replaced.
  CV_Assert(std::adjacent_find(labels.begin(), labels.end(), std::greater_equal<int>()) ==
            labels.end());
  neighbours_ = std::move(labels);
}

bool SegPatch::hasNeighbor(int j) const {
  return std::binary_search(neighbours_.begin(), neighbours_.end(), j);
}

}  // namespace vistrel
