#include "patch_tree.h"

namespace vistrel {

namespace {

// New children go to the head of the list, so a list runs in reverse linking order.
void LinkChild(PatchNode& parent, PatchNode& child) {
  child.nextSibling = parent.firstChild;
  parent.firstChild = &child;
  child.parent = &parent;
  ++parent.childCount;
}

void ReserveNodes(PatchTree& tree) {
  if (tree.capacity < tree.nodeCount) {
    delete[] tree.storage;
    tree.storage = new PatchNode[tree.nodeCount];
    tree.capacity = tree.nodeCount;
  } else {
    // a kept array starts over: no stale links, counts or root region from an earlier build
    if (tree.storage[0].region != nullptr) {
      tree.storage[0].region->Clear();
      delete tree.storage[0].region;
    }
    for (int k = 0; k < tree.capacity; ++k) tree.storage[k] = PatchNode();
  }
  tree.nodes = tree.storage;
  tree.nodesEnd = tree.nodes + tree.nodeCount;
}

// The root stands for the whole image: its region holds every pixel in raster order.
void BuildRoot(PatchNode& root, int rows, int cols) {
  root.region = new SegPatch();
  root.level = 3;
  root.score = 127.0f;
  root.region->pixels.reserve(static_cast<size_t>(rows) * cols);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) root.region->pixels.emplace_back(x, y);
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
  ReserveNodes(tree);

  const int rows = labelMaps[0].rows;
  const int width = labelMaps[0].cols;
  PatchNode& root = tree.nodes[0];
  BuildRoot(root, rows, width);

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
  if (tree.storage != nullptr && tree.capacity > 0 && tree.storage[0].region != nullptr) {
    tree.storage[0].region->Clear();
    delete tree.storage[0].region;
    tree.storage[0].region = nullptr;
  }
  for (int k = 0; k < tree.capacity; ++k) {
    PatchNode& node = tree.storage[k];
    node.inbox.clear();
    node.belief = nullptr;
    node.unary = nullptr;
    node.region = nullptr;
    node.parent = nullptr;
    node.firstChild = nullptr;
    node.nextSibling = nullptr;
  }
  delete[] tree.messageBuffer;
  tree.messageBuffer = nullptr;
  tree.messageFloats = 0;
  delete[] tree.storage;
  tree.storage = nullptr;
  tree.capacity = 0;
}

}  // namespace vistrel
