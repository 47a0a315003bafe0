#include "message_passing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace vistrel {

namespace {

constexpr int kLabels = 100;
const float kUnaryWeights[4] = {0.5f, 4.0f, 2.0f, 0.01f};
const float kPairWeights[4] = {4.0f, 4.0f, 0.01f, 0.01f};
const float kStep = 255.0f / 99.0f;

float LabelValue(int label) { return std::min(255.0f, static_cast<float>(label) * kStep); }
int TargetLabel(float score) { return static_cast<int>(score * (99.0f / 255.0f) + 0.5f); }

// Three label maps of a one-row image, their region lists, scores and tree.
struct Scene {
  cv::Mat maps[3];
  RegionList lists[3];
  std::vector<float> scores[3];
  float* scorePointers[3];
  PatchTree tree;

  Scene(const std::vector<int> (&labels)[3], const std::vector<float> (&regionScores)[3]) {
    const int cols = static_cast<int>(labels[0].size());
    for (int s = 0; s < 3; ++s) {
      maps[s] = cv::Mat(1, cols, CV_32SC1, const_cast<int*>(labels[s].data())).clone();
      BuildRegionList(lists[s], maps[s]);
      scores[s] = regionScores[s];
      scorePointers[s] = scores[s].data();
    }
    BuildPatchTree(tree, maps, lists, scorePointers);
  }
  ~Scene() {
    ReleasePatchTree(tree);
    for (RegionList& list : lists) ReleaseRegionList(list);
  }
  std::vector<float> Infer(const float* unaryWeights = kUnaryWeights,
                           const float* pairWeights = kPairWeights) {
    std::vector<float> refined(lists[0].size(), -1.0f);
    TreeInference(tree, refined.data(), 255.0f, 0.0f, pairWeights, unaryWeights);
    return refined;
  }
};

// The message of PassMessage's rule, by brute force: the minimiser p of the plain quadratic
// h[p] + w (q - p)^2, charged with its squared distance capped at 6400.
std::vector<double> BruteMessage(const std::vector<float>& h, float w) {
  std::vector<double> m(kLabels);
  for (int q = 0; q < kLabels; ++q) {
    int best = 0;
    for (int p = 1; p < kLabels; ++p) {
      if (h[p] + double(w) * (q - p) * (q - p) < h[best] + double(w) * (q - best) * (q - best))
        best = p;
    }
    m[q] = h[best] + double(w) * std::min((q - best) * (q - best), 6400);
  }
  return m;
}

TEST(PassMessage, MatchesBruteForceOnRandomCosts) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> cost(0.0f, 3000.0f);
  for (float w : {0.01f, 0.3f, 4.0f, 50.0f}) {
    std::vector<float> out(kLabels), receiver(kLabels), in(kLabels), belief(kLabels),
        unary(kLabels), h(kLabels);
    for (int i = 0; i < kLabels; ++i) {
      out[i] = cost(rng);
      receiver[i] = out[i] + cost(rng);
      in[i] = cost(rng);
      belief[i] = in[i] + cost(rng);
      unary[i] = cost(rng);
      h[i] = belief[i] + unary[i] - in[i];
    }
    const std::vector<float> receiverBefore = receiver, oldOut = out;
    PassMessage(out.data(), receiver.data(), in.data(), belief.data(), unary.data(), w);
    const std::vector<double> expected = BruteMessage(h, w);
    for (int q = 0; q < kLabels; ++q) {
      EXPECT_NEAR(out[q], expected[q], 1e-3 * (1 + expected[q])) << "w " << w << " q " << q;
      EXPECT_NEAR(receiver[q], receiverBefore[q] - oldOut[q] + out[q], 1e-3 * (1 + receiver[q]));
    }
  }
}

// h is 0 at label 0, 1000 at label 15 and huge elsewhere. For q = 99 the plain minimiser is
// label 15 (1000 + 84^2 < 99^2), 84 labels away: the message charges 1000 + 6400 although label
// 0 with the capped distance would cost only 6400.
TEST(PassMessage, CapAppliesToThePlainMinimiserOnly) {
  std::vector<float> unary(kLabels, 1e7f), zeros(kLabels, 0.0f), out(kLabels, 0.0f),
      receiver(kLabels, 0.0f);
  unary[0] = 0.0f;
  unary[15] = 1000.0f;
  PassMessage(out.data(), receiver.data(), zeros.data(), zeros.data(), unary.data(), 1.0f);
  EXPECT_EQ(out[99], 7400.0f);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[15], 225.0f);   // label 0 is 15 away: 0 + 15^2 beats 1000
  EXPECT_EQ(out[41], 1676.0f);  // from 41 on label 15 is nearer: 1000 + 26^2
  EXPECT_EQ(receiver, out);
}

TEST(AllocMessages, LaysOutBlocksInNodeOrderWithCappedUnaryCosts) {
  // scale 0: regions of 1 and 3 pixels under one scale-1 and one scale-2 region of 4 pixels
  Scene scene({{0, 1, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}}, {{26.0f, 255.0f}, {0.0f}, {127.0f}});
  PatchTree& tree = scene.tree;
  AllocMessages(tree, 255.0f, 0.0f, kUnaryWeights);
  ASSERT_EQ(tree.messageFloats, 1100 * 5);
  const float* base = tree.messageBuffer.get();
  // root: unary, belief, one child; scale 2 and 1: unary, belief, parent, one child; scale 0:
  // unary, belief, parent
  const PatchNode* n = tree.nodes.data();
  EXPECT_EQ(n[0].unary, base);
  EXPECT_EQ(n[0].belief, base + 100);
  EXPECT_EQ(n[0].fromParent, nullptr);
  EXPECT_EQ(n[0].childCount, 1);
  EXPECT_EQ(n[0].FromChild(0), base + 200);
  EXPECT_EQ(n[1].unary, base + 300);
  EXPECT_EQ(n[1].fromParent, base + 500);
  EXPECT_EQ(n[1].FromChild(0), base + 600);
  EXPECT_EQ(n[2].unary, base + 700);
  // the scale-1 node lists its children 1, 0: region 1's block first
  EXPECT_EQ(n[4].childSlot, 0);
  EXPECT_EQ(n[3].childSlot, 1);
  EXPECT_EQ(n[2].FromChild(n[4].childSlot), base + 1000);
  EXPECT_EQ(n[2].FromChild(n[3].childSlot), base + 1100);
  EXPECT_EQ(n[3].unary, base + 1200);
  EXPECT_EQ(n[3].fromParent, base + 1400);
  EXPECT_EQ(n[3].fromChildren, nullptr);
  EXPECT_EQ(n[4].unary, base + 1500);
  EXPECT_EQ(n[4].fromChildren, nullptr);
  EXPECT_EQ(n[4].fromParent, base + 1700);
  EXPECT_TRUE(std::all_of(base + 1800, base + tree.messageFloats, [](float v) { return v == 0; }));
  EXPECT_TRUE(std::all_of(n[0].belief, n[0].belief + 100, [](float v) { return v == 0; }));

  // root: target 49 at weight 0.01; scale 1: target 0 at weight 4
  EXPECT_EQ(n[0].unary[49], 0.0f);
  EXPECT_EQ(n[0].unary[0], 0.01f * 2401.0f);
  EXPECT_EQ(n[2].unary[80], 4.0f * 6400.0f);
  EXPECT_EQ(n[2].unary[99], 4.0f * 6400.0f);
  // scale-0 region 0 (score 26, target 10) has a quarter of its top region's pixels
  const float* unary = n[3].unary;
  EXPECT_EQ(unary[10], 0.0f);
  EXPECT_EQ(unary[0], 0.25f * (0.5f * 100.0f));
  EXPECT_EQ(unary[89], 0.25f * (0.5f * 6241.0f));
  for (int i = 90; i < 100; ++i) EXPECT_EQ(unary[i], 0.25f * (0.5f * 6400.0f)) << i;
  // scale-0 region 1 (score 255, target 99), three quarters
  EXPECT_EQ(n[4].unary[99], 0.0f);
  EXPECT_EQ(n[4].unary[98], 0.75f * 0.5f);
}

// A chain of one region per scale with equal scores keeps their target label; 255 and 0 give
// exactly 255 and 0.
TEST(TreeInference, ChainWithEqualScoresKeepsItsTargetLabel) {
  for (float score : {0.0f, 26.0f, 100.0f, 127.0f, 200.0f, 254.0f, 255.0f}) {
    Scene scene({{0, 0}, {0, 0}, {0, 0}}, {{score}, {score}, {score}});
    const std::vector<float> refined = scene.Infer();
    EXPECT_EQ(refined, std::vector<float>{LabelValue(TargetLabel(score))}) << score;
  }
  Scene top({{0}, {0}, {0}}, {{255.0f}, {255.0f}, {255.0f}});
  EXPECT_EQ(top.Infer(), std::vector<float>{255.0f});
}

// Exact minimum of the subtree energy for a scale-0 node, by brute force: scale-2 node g,
// scale-1 node p, scale-0 children with area ratios r[c]. Squared label distances are capped at
// 6400 (not reached by the minimisers of these scores).
std::vector<int> BruteDecision(int t2, int t1, const std::vector<int>& t0,
                               const std::vector<double>& r) {
  auto sq = [](int a, int b) { return double(std::min((a - b) * (a - b), 6400)); };
  std::vector<double> aboveP(kLabels);  // min over g of its unary and the edge to p
  for (int lp = 0; lp < kLabels; ++lp) {
    double best = 1e300;
    for (int lg = 0; lg < kLabels; ++lg)
      best = std::min(best, kUnaryWeights[2] * sq(lg, t2) + kPairWeights[1] * sq(lp, lg));
    aboveP[lp] = best + kUnaryWeights[1] * sq(lp, t1);
  }
  auto childCost = [&](size_t c, int lc, int lp) {
    return r[c] * kUnaryWeights[0] * sq(lc, t0[c]) + r[c] * kPairWeights[0] * sq(lc, lp);
  };
  std::vector<int> labels;
  for (size_t c = 0; c < t0.size(); ++c) {
    int bestLabel = 0;
    double bestCost = 1e300;
    for (int lc = 0; lc < kLabels; ++lc) {
      double cost = 1e300;
      for (int lp = 0; lp < kLabels; ++lp) {
        double others = 0;
        for (size_t o = 0; o < t0.size(); ++o) {
          if (o == c) continue;
          double m = 1e300;
          for (int lo = 0; lo < kLabels; ++lo) m = std::min(m, childCost(o, lo, lp));
          others += m;
        }
        cost = std::min(cost, aboveP[lp] + childCost(c, lc, lp) + others);
      }
      if (cost < bestCost - 1e-6) {
        bestCost = cost;
        bestLabel = lc;
      }
    }
    labels.push_back(bestLabel);
  }
  return labels;
}

struct ExactCase {
  const char* name;
  float s2, s1;
  std::vector<float> s0;
  std::vector<int> labels0;  // scale-0 labels of a 4-pixel image, one region per entry of s0
};

class TreeInferenceExact : public ::testing::TestWithParam<ExactCase> {};

TEST_P(TreeInferenceExact, FindsTheSubtreeMinimum) {
  const ExactCase& c = GetParam();
  Scene scene({c.labels0, {0, 0, 0, 0}, {0, 0, 0, 0}}, {c.s0, {c.s1}, {c.s2}});
  std::vector<int> targets;
  std::vector<double> ratios;
  for (size_t i = 0; i < c.s0.size(); ++i) {
    targets.push_back(TargetLabel(c.s0[i]));
    ratios.push_back(scene.lists[0][i]->Size() / 4.0);
  }
  const std::vector<int> expected =
      BruteDecision(TargetLabel(c.s2), TargetLabel(c.s1), targets, ratios);
  const std::vector<float> refined = scene.Infer();
  for (size_t i = 0; i < refined.size(); ++i) EXPECT_EQ(refined[i], LabelValue(expected[i])) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TreeInferenceExact,
    ::testing::Values(ExactCase{"ChainPulledDown", 200.0f, 60.0f, {130.0f}, {0, 0, 0, 0}},
                      ExactCase{"ChainPulledUp", 30.0f, 180.0f, {90.0f}, {0, 0, 0, 0}},
                      ExactCase{"TwoChildren", 120.0f, 140.0f, {20.0f, 230.0f}, {0, 1, 1, 1}},
                      ExactCase{
                          "ThreeChildren", 250.0f, 10.0f, {70.0f, 160.0f, 240.0f}, {0, 1, 2, 2}}),
    [](const ::testing::TestParamInfo<ExactCase>& info) { return info.param.name; });

// No message crosses the root: the scale-0 result of one scale-2 subtree does not depend on
// another subtree, and a childless scale-2 region leaves the others alone.
TEST(TreeInference, SubtreesAreSolvedOnTheirOwn) {
  const std::vector<int> fine = {0, 0, 1, 1, 2};
  const std::vector<int> middle = {0, 0, 1, 1, 2};
  const std::vector<int> coarse = {0, 0, 1, 1, 2};
  Scene alone({{0, 0}, {0, 0}, {0, 0}}, {{40.0f}, {200.0f}, {90.0f}});
  const float expected = alone.Infer()[0];
  for (float other : {0.0f, 128.0f, 255.0f}) {
    Scene scene({fine, middle, coarse},
                {{40.0f, other, other}, {200.0f, other, 5.0f}, {90.0f, 255.0f - other, 250.0f}});
    EXPECT_EQ(scene.Infer()[0], expected) << other;
  }
}

// With all unary weights zero every label costs the same and the lowest one wins.
TEST(TreeInference, CostTiesKeepTheLowestLabel) {
  const float noUnary[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  Scene scene({{0, 1, 1}, {0, 0, 0}, {0, 0, 0}}, {{200.0f, 90.0f}, {150.0f}, {255.0f}});
  EXPECT_EQ(scene.Infer(noUnary), (std::vector<float>{0.0f, 0.0f}));
}

// Refined scores are label values: label x step below 99, exactly 255 at 99.
TEST(TreeInference, RefinedScoresAreLabelValues) {
  std::mt19937 rng(5);
  std::vector<int> fine(12);
  std::vector<float> scores0(12);
  for (int i = 0; i < 12; ++i) {
    fine[i] = i;
    scores0[i] = static_cast<float>(rng() % 256);
  }
  Scene scene({fine, {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2}, std::vector<int>(12, 0)},
              {scores0, {10.0f, 128.0f, 250.0f}, {127.0f}});
  for (float v : scene.Infer()) {
    const int label = static_cast<int>(v / kStep + 0.5f);
    EXPECT_EQ(v, LabelValue(label)) << v;
  }
}

// A node with more children than its reserve: the caller learns the buffer's size (1100 floats
// are about 4 K) and the tree is released.
TEST(AllocMessages, LayoutFailureReportsTheBufferSize) {
  std::vector<SegPatch> regions(10);
  PatchTree tree;
  {
    tree.nodes.resize(11);
    tree.nodeCount = 1;  // 1100 floats, while the root's ten children need 1200
    tree.rootRegion = std::make_unique<SegPatch>();
    PatchNode& root = tree.nodes[0];
    root.region = tree.rootRegion.get();
    root.level = 3;
    for (int i = 0; i < 10; ++i) {
      PatchNode& child = tree.nodes[1 + i];
      regions[i].index = i;
      child.region = &regions[i];
      child.parent = &root;
      child.nextSibling = root.firstChild;
      root.firstChild = &child;
      ++root.childCount;
    }
  }
  try {
    AllocMessages(tree, 255.0f, 0.0f, kUnaryWeights);
    FAIL() << "the layout fitted";
  } catch (const MessageLayoutError& error) {
    EXPECT_EQ(error.allocatedKiB, 4);
  }
  EXPECT_EQ(tree.messageBuffer, nullptr);
  EXPECT_TRUE(tree.nodes.empty());
  EXPECT_EQ(tree.rootRegion, nullptr);
}

}  // namespace

}  // namespace vistrel
