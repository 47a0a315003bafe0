#include "patch_tree.h"

#include "method_constants.h"

namespace vistrel {

namespace {

// New children go to the head of the list, so a list runs in reverse linking order.
void LinkChild(PatchNode& parent, PatchNode& child) {
  child.nextSibling = parent.firstChild;
  parent.firstChild = &child;
  child.parent = &parent;
  ++parent.childCount;
}

// A fresh node array (its storage kept from an earlier build when large enough) and a fresh
// root region holding every pixel of the image in raster order.
void StartTree(PatchTree& tree, int rows, int cols) {
  tree.nodes.assign(static_cast<size_t>(tree.nodeCount), PatchNode());
  tree.messageBuffer.reset();
  tree.messageFloats = 0;
  tree.rootRegion = std::make_unique<SegPatch>();
  std::vector<cv::Point>& pixels = tree.rootRegion->pixels;
  pixels.resize(static_cast<size_t>(rows) * cols);
  cv::Point* out = pixels.data();
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) *out++ = cv::Point(x, y);
  PatchNode& root = tree.nodes[0];
  root.region = tree.rootRegion.get();
  root.level = kRootLevel;
  root.score = kRootScore;
}

void SetRegion(PatchNode& node, SegPatch* region, int level, float score) {
  node.region = region;
  node.level = level;
  node.score = score;
}

}  // namespace

void BuildPatchTree(PatchTree& tree, const cv::Mat* labelMaps, const RegionList* regionLists,
                    float* const* regionScores) {
  const int counts[3] = {static_cast<int>(regionLists[0].size()),
                         static_cast<int>(regionLists[1].size()),
                         static_cast<int>(regionLists[2].size())};
  tree.nodeCount = counts[0] + counts[1] + counts[2] + 1;
  const int width = labelMaps[0].cols;
  StartTree(tree, labelMaps[0].rows, width);
  PatchNode& root = tree.nodes[0];

  // first node index of each scale's group: coarse scales first
  const int groupStart[3] = {1 + counts[2] + counts[1], 1 + counts[2], 1};

  for (int i = 0; i < counts[2]; ++i) {
    PatchNode& node = tree.nodes[groupStart[2] + i];
    SetRegion(node, regionLists[2][i], 2, regionScores[2][i]);
    LinkChild(root, node);
  }

  // a region hangs under the coarser region that holds its first pixel in raster order
  for (int s = 1; s >= 0; --s) {
    CV_Assert(labelMaps[s + 1].type() == CV_32SC1 && labelMaps[s + 1].isContinuous());
    const int* coarser = labelMaps[s + 1].ptr<int>();
    for (int i = 0; i < counts[s]; ++i) {
      PatchNode& node = tree.nodes[groupStart[s] + i];
      SetRegion(node, regionLists[s][i], s, regionScores[s][i]);
      const cv::Point first = node.region->pixels.front();
      const int label = coarser[static_cast<size_t>(first.y) * width + first.x];
      CV_Assert(label >= 0 && label < counts[s + 1]);
      LinkChild(tree.nodes[groupStart[s + 1] + label], node);
    }
  }
}

void ReleasePatchTree(PatchTree& tree) {
  if (tree.rootRegion != nullptr) tree.rootRegion->Clear();
  tree.rootRegion.reset();
  tree.messageBuffer.reset();
  tree.messageFloats = 0;
  tree.nodes.clear();
}

PatchTree::~PatchTree() { ReleasePatchTree(*this); }

}  // namespace vistrel
