/*
 * Pins down how a model's text form is read, using the worked forest and one hand-written tree as
 * input. Good text is parsed and its node array compared entry by entry, and one such model is
 * also evaluated through its forest view. Bad text comes from a table of damaged copies, each run
 * through the same parser and matched on line and message. Damage to the body is normally sealed
 * again with a fitting checksum, so that the parser meets the intended fault and not a checksum
 * mismatch.
 */
#include "model_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>

#include "worked_forest.h"

namespace vistrel {

namespace {

// The worked forest with one piece of its body replaced, sealed again with a checksum that fits.
std::string Edited(const std::string& from, const std::string& to) {
  std::string body = WorkedForestBody();
  const std::size_t at = body.find(from);
  // A piece that is not in the body is named here, before replace throws std::out_of_range for
  // that position.
  EXPECT_NE(at, std::string::npos) << from;
  return Sealed(body.replace(at, from.size(), to));
}

TEST(ParseSameSideModel, ReadsTheTreesWithChildrenAsForestIndices) {
  const SameSideModelParse parse = ParseSameSideModel(Sealed(WorkedForestBody()));
  ASSERT_TRUE(parse.ok) << parse.line << ": " << parse.error;
  const SameSideModelText& model = parse.model;
  EXPECT_EQ(model.featureNames, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(model.base, 0.5);
  // The first tree has 5 nodes (0 to 4), so the second one's root is index 5.
  ASSERT_EQ(model.treeRoots, (std::vector<int>{0, 5}));
  // Fatal on a mismatch, because the loop below indexes expected by the model's own node count.
  ASSERT_EQ(model.nodes.size(), 8u);
  struct Expected {
    int feature, left;
    double threshold, value;
  };
  // Leaves carry -1 for feature and left, splits a value of 0. Child numbers in the text count
  // within their tree, so the second tree's "1 2" becomes left 5 + 1 = 6; the right child has no
  // entry, being left + 1.
  const Expected expected[] = {{0, 1, 1.5, 0},     {-1, -1, 0, -1},  {1, 3, 0.25, 0},
                               {-1, -1, 0, 0.75},  {-1, -1, 0, 2},   {1, 6, 0.1, 0},
                               {-1, -1, 0, 0.125}, {-1, -1, 0, -0.5}};
  for (std::size_t n = 0; n < model.nodes.size(); ++n) {
    const SameSideNode& node = model.nodes[n];
    EXPECT_EQ(node.feature, expected[n].feature) << n;
    EXPECT_EQ(node.left, expected[n].left) << n;
    EXPECT_EQ(node.threshold, expected[n].threshold) << n;
    EXPECT_EQ(node.value, expected[n].value) << n;
  }
  // The checksum covers the body without its own line.
  EXPECT_EQ(model.checksum, ModelChecksum(WorkedForestBody()));
}

// A tree written depth first (as the exporter writes it) is laid out breadth first, each split's
// children side by side, and every path still reaches its own leaf.
TEST(ParseSameSideModel, LaysTreesOutBreadthFirst) {
  const std::string body =
      "vistrel-same-side-model 1\n"
      "features 1 x\n"
      "base 0\n"
      "trees 1\n"
      "tree 9\n"
      "split 0 0 1 6\n"  // x <= 0
      "split 0 -2 2 3\n"
      "leaf 1\n"  // x <= -2
      "split 0 -1 4 5\n"
      "leaf 2\n"  // -2 < x <= -1
      "leaf 3\n"  // -1 < x <= 0
      "split 0 1 7 8\n"
      "leaf 4\n"   // 0 < x <= 1
      "leaf 5\n";  // x > 1
  const SameSideModelParse parse = ParseSameSideModel(Sealed(body));
  ASSERT_TRUE(parse.ok) << parse.line << ": " << parse.error;
  const std::vector<SameSideNode>& nodes = parse.model.nodes;
  ASSERT_EQ(nodes.size(), 9u);
  // levels: root; its two splits; leaf 1, the split at -1, leaves 4 and 5; leaves 2 and 3
  const int expectedFeature[] = {0, 0, 0, -1, 0, -1, -1, -1, -1};
  // In the text the root's children are nodes 1 and 6; here they become 1 and 2. The split at -1,
  // node 3 in the text, moves to index 4, and its leaves take 7 and 8.
  const int expectedLeft[] = {1, 3, 5, -1, 7, -1, -1, -1, -1};
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    EXPECT_EQ(nodes[n].feature, expectedFeature[n]) << n;
    EXPECT_EQ(nodes[n].left, expectedLeft[n]) << n;
  }
  std::vector<const char*> names;
  const SameSideForest forest = ForestOf(parse.model, names);
  // Holds every threshold itself (-2, -1, 0, 1) as well as values between and beyond them, since
  // equality must go left. For example -1.5 goes left at 0, right at -2 and left at -1, reaching
  // leaf 2.
  const float xs[] = {-3.0f, -2.0f, -1.5f, -1.0f, -0.5f, 0.0f, 0.5f, 1.0f, 2.0f};
  const double leaf[] = {1, 1, 2, 2, 3, 3, 4, 4, 5};
  for (std::size_t i = 0; i < std::size(xs); ++i) {
    // With base 0 and a single tree the log-odds are the leaf's value itself; one float serves as
    // the whole feature row.
    EXPECT_EQ(SameSideLogOdds(forest, &xs[i]), leaf[i]) << xs[i];
  }
}

// FNV-1a's published values for the empty string and "a".
TEST(ModelChecksum, IsFnv1a64) {
  EXPECT_EQ(ModelChecksum(""), 0xcbf29ce484222325ull);
  // One byte takes one round, xor then multiply, which tells FNV-1a from FNV-1, where the
  // multiplication comes first.
  EXPECT_EQ(ModelChecksum("a"), 0xaf63dc4c8601ec8cull);
}

struct Refusal {
  const char* name;
  // A std::function, so that lambdas capturing the whole text and lambdas capturing nothing fit in
  // one table; each text is built only when its row is run.
  std::function<std::string()> text;
  int line;             // line the fault is reported on
  const char* message;  // part of the message
};

// Every damage is named with its line; a file with a fault is never half read.
TEST(ParseSameSideModel, RefusesDamagedText) {
  const std::string whole = Sealed(WorkedForestBody());
  const Refusal refusals[] = {
      {"bad magic", [] { return Edited("vistrel-same-side-model 1", "other-model 1"); }, 1,
       "not a same-side model"},
      {"other version",
       [] { return Edited("vistrel-same-side-model 1", "vistrel-same-side-model 2"); }, 1,
       "version '2' not understood"},
      {"empty file", [] { return std::string(); }, 1, "file ends"},
      {"truncated at a line's end", [&] { return whole.substr(0, whole.find("leaf 0.125\n")); }, 13,
       "the file ends where a node line should follow"},
      {"truncated inside a line", [&] { return whole.substr(0, whole.size() - 5); }, 15,
       "does not end in a newline"},
      {"no checksum", [] { return WorkedForestBody(); }, 15, "the file ends where checksum"},
      {"bad checksum",
       [&] {
         std::string damaged = whole;
         damaged[damaged.find("leaf 0.75") + 7] = '8';
         return damaged;
       },
       15, "does not match"},
      {"checksum not hex", [] { return WorkedForestBody() + "checksum 12345678abcdefgh\n"; }, 15,
       "16 lower-case hex digits"},
      {"text after the checksum", [&] { return whole + "leaf 1\n"; }, 16,
       "text after the checksum"},
      {"carriage return", [] { return Edited("base 0.5\n", "base 0.5\r\n"); }, 3, "byte 0x0d"},
      {"child out of range", [] { return Edited("split 0 1.5 1 2", "split 0 1.5 1 5"); }, 6,
       "right child 5 is out of range 1..4"},
      {"child before its parent", [] { return Edited("split 1 0.25 3 4", "split 1 0.25 1 4"); }, 8,
       "left child 1 is out of range 3..4"},
      {"node a child twice", [] { return Edited("split 1 0.25 3 4", "split 1 0.25 4 4"); }, 8,
       "node 4 is already a child on line 8"},
      {"node no child", [] { return Edited("split 1 0.25 3 4", "leaf 3"); }, 9,
       "node 3 is no split's child"},
      {"feature out of range", [] { return Edited("split 1 0.25", "split 2 0.25"); }, 8,
       "feature index 2 is out of range 0..1"},
      {"negative feature", [] { return Edited("split 1 0.25", "split -1 0.25"); }, 8,
       "feature index -1 is out of range 0..1"},
      {"NaN leaf", [] { return Edited("leaf 0.75", "leaf nan"); }, 9,
       "leaf value 'nan' is not a finite decimal number"},
      {"infinite threshold", [] { return Edited("split 0 1.5", "split 0 1e999"); }, 6,
       "threshold '1e999' is not a finite decimal number"},
      {"hex number", [] { return Edited("base 0.5", "base 0x1p-1"); }, 3,
       "base '0x1p-1' is not a finite"},
      {"fewer nodes than counted", [] { return Edited("tree 5", "tree 6"); }, 11,
       "expected 'split' or 'leaf', found 'tree'"},
      {"more trees than there are", [] { return Edited("trees 2", "trees 3"); }, 15,
       "expected 'tree', found 'checksum'"},
      {"no trees", [] { return Edited("trees 2", "trees 0"); }, 4, "tree count 0 is out of range"},
      {"names fewer than counted", [] { return Edited("features 2 a b", "features 3 a b"); }, 2,
       "followed by 2 name(s)"},
      {"name twice", [] { return Edited("features 2 a b", "features 2 a a"); }, 2,
       "'a' stands twice"},
      {"name of other characters", [] { return Edited("features 2 a b", "features 2 a b\""); }, 2,
       "not made of letters"},
      {"double space", [] { return Edited("leaf 2\n", "leaf  2\n"); }, 10, "empty field"},
      {"leaf with a split's fields", [] { return Edited("leaf 2\n", "leaf 2 3 4\n"); }, 10,
       "'leaf' takes 1 field"},
      {"unknown node", [] { return Edited("leaf 2\n", "node 2\n"); }, 10,
       "expected 'split' or 'leaf', found 'node'"},
  };
  // Non-fatal checks throughout, so one failing row does not hide the rows after it.
  for (const Refusal& refusal : refusals) {
    const SameSideModelParse parse = ParseSameSideModel(refusal.text());
    EXPECT_FALSE(parse.ok) << refusal.name;
    EXPECT_EQ(parse.line, refusal.line) << refusal.name << ": " << parse.error;
    EXPECT_NE(parse.error.find(refusal.message), std::string::npos)
        << refusal.name << ": " << parse.error;
    // Matters most for late faults: a checksum mismatch comes after the names and nodes in the
    // text, yet none of them may be handed out.
    EXPECT_TRUE(parse.model.nodes.empty() && parse.model.featureNames.empty()) << refusal.name;
  }
}

}  // namespace

}  // namespace vistrel
