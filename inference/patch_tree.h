#pragma once

#include <map>
#include <opencv2/core.hpp>

#include "region_list.h"

namespace vistrel {

// One node of the inference tree. Links are non-owning; the tree's node array owns every node.
struct PatchNode {
  SegPatch* region = nullptr;  // the root's region is owned by the tree, the others by their lists
  PatchNode* parent = nullptr;
  PatchNode* firstChild = nullptr;
  PatchNode* nextSibling = nullptr;
  int childCount = 0;
  int level = 0;                // scale index 0..2 of the region, 3 for the root
  float score = 0.0f;           // the cue stage's score; 127 for the root
  float refined = 0.0f;         // the label value chosen by the inference
  float* belief = nullptr;      // 100 floats in the message buffer
  std::map<int, float*> inbox;  // last message per neighbour: -1 the parent, else child index
  float* unary = nullptr;       // 100 floats in the message buffer
};

// The per-image tree: root first, then the regions of scale 2, 1 and 0, each in list order.
struct PatchTree {
  PatchNode* nodes = nullptr;
  PatchNode* nodesEnd = nullptr;
  int nodeCount = 0;
  int messageFloats = 0;
  float* messageBuffer = nullptr;  // owned
  int capacity = 0;
  PatchNode* storage = nullptr;  // owned node array
};

// Links the regions of the three scales under a root standing for the whole image. A region of
// scale s hangs under the region of scale s + 1 that holds its first pixel; children are listed
// in the reverse of the order they were linked.
// labelMaps: three relabelled maps (CV_32SC1, region positions); regionLists: the three lists;
// regionScores: per scale one score per region.
void BuildPatchTree(PatchTree& tree, const cv::Mat* labelMaps, const RegionList* regionLists,
                    float* const* regionScores);

// Releases the root's region, the inbox entries, the message buffer and the node array.
void ReleasePatchTree(PatchTree& tree);

}  // namespace vistrel
