/*
 * Builds the inference tree from hand-written label maps and compares its nodes, links and scores
 * with values worked out by hand, then checks that the tree can be released and built again. A
 * ThreeScales turns the label vectors into maps, region lists and scores, which BuildPatchTree
 * links into a tree. The nodes point at regions that belong to the scene's lists, so a scene is
 * declared before its tree and outlives it. GroupStart and ChildIndices translate between node
 * positions and region indices for the expectations.
 */
#include "patch_tree.h"

#include <gtest/gtest.h>

#include <vector>

namespace vistrel {

namespace {

// Three hand-made label maps of one 1-row-or-more image, their region lists and scores.
struct ThreeScales {
  cv::Mat maps[3];
  RegionList lists[3];
  std::vector<float> scores[3];
  float* scorePointers[3];

  ThreeScales(int rows, int cols, const std::vector<int> (&labels)[3]) {
    for (int s = 0; s < 3; ++s) {
      // cv::Mat takes a non-const pointer, hence the cast. The clone gives the map its own
      // continuous storage, so it does not depend on the caller's vector, and BuildPatchTree
      // asserts continuity for the coarser maps.
      maps[s] = cv::Mat(rows, cols, CV_32SC1, const_cast<int*>(labels[s].data())).clone();
      BuildRegionList(lists[s], maps[s]);
      scores[s].resize(lists[s].size());
      // With at most ten regions per scale the scores differ across all scales, so a node given
      // another region's score is noticed: region 1 of scale 1 gets 11, region 1 of scale 2 gets
      // 21.
      for (size_t i = 0; i < scores[s].size(); ++i) scores[s][i] = 10.0f * s + i;
      scorePointers[s] = scores[s].data();
    }
  }
  // The tree does not own the regions in the lists, so they are released here.
  ~ThreeScales() {
    for (RegionList& list : lists) ReleaseRegionList(list);
  }
  // Index of the first node of scale s, counted from the list sizes: the root is node 0 and coarse
  // scales come first. With 10, 2 and 2 regions in scales 0, 1 and 2 the groups start at 5, 3 and
  // 1.
  int GroupStart(int s) const {
    const int r2 = static_cast<int>(lists[2].size()), r1 = static_cast<int>(lists[1].size());
    return s == 2 ? 1 : s == 1 ? 1 + r2 : 1 + r2 + r1;
  }
};

// Region indices of a node's children, in list order.
std::vector<int> ChildIndices(const PatchNode& node) {
  std::vector<int> indices;
  for (const PatchNode* c = node.firstChild; c != nullptr; c = c->nextSibling) {
    // The walk also checks the links themselves: each child must point back at this node, and the
    // list length must equal childCount.
    EXPECT_EQ(c->parent, &node);
    indices.push_back(c->region->index);
  }
  EXPECT_EQ(static_cast<int>(indices.size()), node.childCount);
  return indices;
}

TEST(BuildPatchTree, OneRegionPerScaleIsAChainOfFour) {
  // 3 x 2 and 2 x 3 have the same area, so only the pixel coordinates can reveal swapped rows and
  // columns: the last pixel is (2, 1) in one and (1, 2) in the other.
  for (const cv::Size size : {cv::Size(1, 1), cv::Size(3, 2), cv::Size(2, 3)}) {
    const std::vector<int> flat(size.area(), 0);
    ThreeScales scene(size.height, size.width, {flat, flat, flat});
    PatchTree tree;
    BuildPatchTree(tree, scene.maps, scene.lists, scene.scorePointers);

    ASSERT_EQ(tree.nodeCount, 4) << size;
    ASSERT_EQ(tree.nodes.size(), 4u);
    const PatchNode& root = tree.nodes[0];
    EXPECT_EQ(root.level, 3);
    EXPECT_EQ(root.score, 127.0f);
    EXPECT_EQ(root.parent, nullptr);
    EXPECT_EQ(root.childCount, 1);
    ASSERT_EQ(root.region->Size(), size.area());
    EXPECT_EQ(root.region->pixels[0], cv::Point(0, 0));
    if (size.width > 1) {
      EXPECT_EQ(root.region->pixels[1], cv::Point(1, 0));
    }
    EXPECT_EQ(root.region->pixels.back(), cv::Point(size.width - 1, size.height - 1));

    // Node k holds scale 3 - k, so in a chain the parent of each node is the node just before it
    // in the array.
    for (int k = 1; k <= 3; ++k) {
      const PatchNode& node = tree.nodes[k];
      const int s = 3 - k;
      EXPECT_EQ(node.level, s);
      EXPECT_EQ(node.region, scene.lists[s][0]);
      EXPECT_EQ(node.score, scene.scores[s][0]);
      EXPECT_EQ(node.parent, &tree.nodes[k - 1]);
      EXPECT_EQ(tree.nodes[k - 1].firstChild, &node);
      EXPECT_EQ(node.nextSibling, nullptr);
    }
    EXPECT_EQ(tree.nodes[3].firstChild, nullptr);
    ReleasePatchTree(tree);
  }
}

// Scale-0 regions 2, 4 and 8 lie in scale-1 region 1; the others in scale-1 region 0, which is
// split over scale-2 regions 0 and 1 with its first pixel in region 0.
TEST(BuildPatchTree, ChildrenListInReverseLinkingOrder) {
  const std::vector<int> scale0 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const std::vector<int> scale1 = {0, 0, 1, 0, 1, 0, 0, 0, 1, 0};
  const std::vector<int> scale2 = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1};
  ThreeScales scene(1, 10, {scale0, scale1, scale2});
  PatchTree tree;
  BuildPatchTree(tree, scene.maps, scene.lists, scene.scorePointers);

  // Groups start at nodes 1, 3 and 5. Both scale-1 regions have their first pixel (0 and 2) in
  // scale-2 region 0, which leaves scale-2 region 1 without children.
  ASSERT_EQ(tree.nodeCount, 1 + 2 + 2 + 10);
  EXPECT_EQ(ChildIndices(tree.nodes[0]), (std::vector<int>{1, 0}));
  EXPECT_EQ(ChildIndices(tree.nodes[scene.GroupStart(2)]), (std::vector<int>{1, 0}));
  EXPECT_EQ(ChildIndices(tree.nodes[scene.GroupStart(2) + 1]), std::vector<int>{});
  EXPECT_EQ(tree.nodes[scene.GroupStart(2) + 1].firstChild, nullptr);
  // The regions were linked as 0, 1, 3, 5, 6, 7, 9, each at the head of the list, so the walk
  // meets them backwards.
  EXPECT_EQ(ChildIndices(tree.nodes[scene.GroupStart(1)]), (std::vector<int>{9, 7, 6, 5, 3, 1, 0}));
  EXPECT_EQ(ChildIndices(tree.nodes[scene.GroupStart(1) + 1]), (std::vector<int>{8, 4, 2}));
  for (int s = 0; s < 3; ++s) {
    for (size_t i = 0; i < scene.lists[s].size(); ++i) {
      const PatchNode& node = tree.nodes[scene.GroupStart(s) + i];
      EXPECT_EQ(node.region, scene.lists[s][i]);
      EXPECT_EQ(node.level, s);
      EXPECT_EQ(node.score, scene.scores[s][i]);
    }
  }
  ReleasePatchTree(tree);
}

// Scale-1 region 1 has its first pixel in scale-2 region 5 but most of its pixels in region 6.
TEST(BuildPatchTree, RegionHangsUnderTheCoarseRegionOfItsFirstPixel) {
  const std::vector<int> scale0 = {0, 1, 2, 3, 4, 5, 6, 7};
  const std::vector<int> scale1 = {0, 0, 0, 0, 0, 1, 1, 1};
  const std::vector<int> scale2 = {0, 1, 2, 3, 4, 5, 6, 6};
  ThreeScales scene(1, 8, {scale0, scale1, scale2});
  PatchTree tree;
  BuildPatchTree(tree, scene.maps, scene.lists, scene.scorePointers);

  // Region 1 covers pixels 5 to 7. Pixel 5 alone decides the parent; pixels 6 and 7 lie in coarse
  // region 6, which stays childless.
  const PatchNode& region1 = tree.nodes[scene.GroupStart(1) + 1];
  EXPECT_EQ(region1.parent, &tree.nodes[scene.GroupStart(2) + 5]);
  EXPECT_EQ(ChildIndices(tree.nodes[scene.GroupStart(2) + 5]), std::vector<int>{1});
  EXPECT_EQ(ChildIndices(tree.nodes[scene.GroupStart(2) + 6]), std::vector<int>{});
  EXPECT_EQ(tree.nodes[0].childCount, 7);
  // The root's children are linked in list order too, so the last scale-2 region, 6, is at the
  // head.
  EXPECT_EQ(tree.nodes[0].firstChild, &tree.nodes[scene.GroupStart(2) + 6]);
  ReleasePatchTree(tree);
}

TEST(ReleasePatchTree, FreesEverythingAndAllowsARebuild) {
  const std::vector<int> fine = {0, 1, 2, 3, 4, 5};
  const std::vector<int> flat(6, 0);
  ThreeScales large(2, 3, {fine, fine, flat});
  ThreeScales small(2, 3, {flat, flat, flat});
  PatchTree tree;
  BuildPatchTree(tree, large.maps, large.lists, large.scorePointers);
  // a second build into the same tree starts from fresh nodes
  BuildPatchTree(tree, small.maps, small.lists, small.scorePointers);
  EXPECT_EQ(tree.nodeCount, 4);
  ASSERT_EQ(tree.nodes.size(), 4u);
  // In the larger tree node 1 had six children and node 3 had one, so links left over from that
  // build would show in these counts.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(tree.nodes[k].childCount, 1);
  EXPECT_EQ(tree.nodes[3].childCount, 0);
  EXPECT_EQ(tree.nodes[3].firstChild, nullptr);
  EXPECT_EQ(tree.nodes[0].region->Size(), 6);

  ReleasePatchTree(tree);
  EXPECT_TRUE(tree.nodes.empty());
  EXPECT_EQ(tree.rootRegion, nullptr);
  EXPECT_EQ(tree.messageBuffer, nullptr);
  EXPECT_EQ(tree.messageFloats, 0);
  // and again, into the released tree
  BuildPatchTree(tree, large.maps, large.lists, large.scorePointers);
  EXPECT_EQ(tree.nodeCount, 1 + 1 + 6 + 6);
  EXPECT_EQ(tree.nodes[0].childCount, 1);
}

// The tree releases what it owns when it goes out of scope, whether or not it was released.
TEST(PatchTree, DestructorReleasesABuiltTree) {
  const std::vector<int> fine = {0, 1, 2, 3, 4, 5};
  ThreeScales scene(2, 3, {fine, fine, fine});
  // Runs 0 and 2 leave the release to the destructor. In run 1 the destructor meets a tree that is
  // already released, so releasing twice has to be harmless.
  for (int run = 0; run < 3; ++run) {
    PatchTree tree;
    BuildPatchTree(tree, scene.maps, scene.lists, scene.scorePointers);
    if (run == 1) ReleasePatchTree(tree);
  }
  // the regions belong to the lists and are still whole
  for (const RegionList& list : scene.lists) EXPECT_EQ(list[0]->Size(), 1);
}

}  // namespace

}  // namespace vistrel
