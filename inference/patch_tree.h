#pragma once

#include <cstdlib>
#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "region_list.h"

namespace vistrel {

// One node of the inference tree. Links are non-owning: the tree's node array owns every node,
// its message buffer every block.
struct PatchNode {
  SegPatch* region = nullptr;  // the root's region is owned by the tree, the others by their lists
  PatchNode* parent = nullptr;
  PatchNode* firstChild = nullptr;
  PatchNode* nextSibling = nullptr;
  int childCount = 0;
  int childSlot = 0;     // position in the parent's child list, 0 for its first child
  int level = 0;         // scale index 0..2 of the region, 3 for the root
  float score = 0.0f;    // the cue stage's score; 127 for the root
  float refined = 0.0f;  // the label value chosen by the inference
  // blocks of 100 floats in the tree's message buffer (laid out by AllocMessages)
  float* unary = nullptr;
  float* belief = nullptr;
  float* fromParent = nullptr;    // the last message from the parent; null for the root
  float* fromChildren = nullptr;  // childCount blocks, the last message of each child in
                                  // child-list order; null without children

  // The inbox block of the message from the child in the given slot of the child list.
  float* FromChild(int slot) const { return fromChildren + 100 * slot; }
};

// Frees a message buffer taken with calloc.
struct FreeFloats {
  void operator()(float* p) const { std::free(p); }
};

// The per-image tree: root first, then the regions of scale 2, 1 and 0, each in list order. It
// owns its nodes, its message buffer and the root's region; the destructor releases them
// (ReleasePatchTree does it earlier).
struct PatchTree {
  std::vector<PatchNode> nodes;  // nodeCount nodes, one array
  int nodeCount = 0;
  int messageFloats = 0;                               // floats in messageBuffer
  std::unique_ptr<float[], FreeFloats> messageBuffer;  // every node's blocks, zeroed
  std::unique_ptr<SegPatch> rootRegion;                // every pixel of the image

  PatchTree() = default;
  PatchTree(const PatchTree&) = delete;
  PatchTree& operator=(const PatchTree&) = delete;
  ~PatchTree();
};

// Links the regions of the three scales under a root standing for the whole image. A region of
// scale s hangs under the region of scale s + 1 that holds its first pixel; children are listed
// in the reverse of the order they were linked.
// labelMaps: three relabelled maps (CV_32SC1, region positions); regionLists: the three lists;
// regionScores: per scale one score per region.
void BuildPatchTree(PatchTree& tree, const cv::Mat* labelMaps, const RegionList* regionLists,
                    float* const* regionScores);

// Releases the root's region, the message buffer and the nodes; the tree can be built again.
void ReleasePatchTree(PatchTree& tree);

}  // namespace vistrel
