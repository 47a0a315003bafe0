#include "same_side_model.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "model_text.h"
#include "same_side_model_data.h"
#include "worked_forest.h"

namespace vistrel {

namespace {

struct WorkedCase {
  const char* name;
  float a, b;
  double logOdds;     // followed through the trees by hand
  float probability;  // 1 / (1 + exp(-logOdds)) rounded to float
};

// Values on a threshold go left; the comparison is in double, so b = 0.1f (just above the double
// 0.1) goes right and the float just below it left; NaN goes right.
TEST(SameSideProbability, WorkedForestGivesTheHandFollowedValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const WorkedCase cases[] = {
      {"a on its threshold", 1.5f, 0.0f, 0.5 - 1 + 0.125, 0.407333404f},
      {"b on its threshold", 2.0f, 0.25f, 0.5 + 0.75 - 0.5, 0.679178715f},
      {"both right", 2.0f, 0.3f, 0.5 + 2 - 0.5, 0.880797088f},
      {"0.1f above the double 0.1", 1.0f, 0.1f, 0.5 - 1 - 0.5, 0.268941432f},
      {"float below 0.1", 1.0f, std::nextafter(0.1f, 0.0f), 0.5 - 1 + 0.125, 0.407333404f},
      {"a just above its threshold", std::nextafter(1.5f, 2.0f), -4.0f, 0.5 + 0.75 + 0.125,
       0.798186779f},
      {"NaN goes right", nan, nan, 0.5 + 2 - 0.5, 0.880797088f},
  };
  const SameSideModelParse parse = ParseSameSideModel(Sealed(WorkedForestBody()));
  ASSERT_TRUE(parse.ok) << parse.line << ": " << parse.error;
  std::vector<const char*> names;
  const SameSideForest forest = ForestOf(parse.model, names);
  for (const WorkedCase& c : cases) {
    const float features[] = {c.a, c.b};
    EXPECT_EQ(SameSideLogOdds(forest, features), c.logOdds) << c.name;
    EXPECT_EQ(SameSideProbability(forest, features), c.probability) << c.name;
  }
}

std::string ReadFile(const char* path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The arrays compiled into the library are the shipped file, node for node, and the library's
// view of them evaluates as the parsed file does.
TEST(BuiltInSameSideModel, HoldsTheShippedFile) {
  const SameSideModelParse parse = ParseSameSideModel(ReadFile(VISTREL_SAME_SIDE_MODEL));
  ASSERT_TRUE(parse.ok) << parse.line << ": " << parse.error;
  const SameSideModelText& file = parse.model;
  const SameSideForest model = BuiltInSameSideModel();

  ASSERT_EQ(model.featureCount, static_cast<int>(file.featureNames.size()));
  ASSERT_EQ(built_in_same_side_model::kFeatureNames.size(), file.featureNames.size());
  for (int i = 0; i < model.featureCount; ++i) {
    EXPECT_EQ(model.featureNames[i], file.featureNames[i]);
    EXPECT_EQ(built_in_same_side_model::kFeatureNames[i], file.featureNames[i]);
  }
  EXPECT_EQ(built_in_same_side_model::kChecksum, file.checksum);
  EXPECT_EQ(model.base, file.base);
  ASSERT_EQ(model.treeCount, static_cast<int>(file.treeRoots.size()));
  for (int t = 0; t < model.treeCount; ++t) EXPECT_EQ(model.treeRoots[t], file.treeRoots[t]);
  ASSERT_EQ(built_in_same_side_model::kNodeCount, static_cast<int>(file.nodes.size()));
  for (int n = 0; n < built_in_same_side_model::kNodeCount; ++n) {
    const SameSideNode& a = model.nodes[n];
    const SameSideNode& b = file.nodes[static_cast<std::size_t>(n)];
    EXPECT_TRUE(a.feature == b.feature && a.left == b.left && a.threshold == b.threshold &&
                a.value == b.value)
        << "node " << n;
  }

  // rows at and around every threshold give the same probability through both views
  std::vector<const char*> names;
  const SameSideForest parsed = ForestOf(file, names);
  std::vector<float> features(static_cast<std::size_t>(model.featureCount));
  for (const SameSideNode& node : file.nodes) {
    if (node.feature < 0) continue;
    for (const float offset : {-1.0f, 0.0f, 1.0f}) {
      for (std::size_t f = 0; f < features.size(); ++f) {
        features[f] = static_cast<float>(node.threshold) + offset * static_cast<float>(f + 1);
      }
      const float p = SameSideProbability(model, features.data());
      EXPECT_TRUE(p >= 0.0f && p <= 1.0f) << p;
      EXPECT_EQ(p, SameSideProbability(parsed, features.data()));
    }
  }
}

constexpr std::array<std::string_view, 2> kTwoNames{{"a", "b"}};
static_assert(SameFeatureNames(kTwoNames, std::array<std::string_view, 2>{{"a", "b"}}));
static_assert(!SameFeatureNames(kTwoNames, std::array<std::string_view, 2>{{"b", "a"}}));
static_assert(!SameFeatureNames(kTwoNames, std::array<std::string_view, 1>{{"a"}}));
// names as C strings compare by their text, not by where they are held
constexpr char kCopyOfA[] = "a";
constexpr std::array<const char*, 2> kTwoPointers{{kCopyOfA, "b"}};
static_assert(SameFeatureNames(kTwoPointers, kTwoNames));
static_assert(SameFeatureNames(kTwoPointers, std::array<const char*, 2>{{"a", "b"}}));
static_assert(!SameFeatureNames(kTwoPointers, std::array<const char*, 2>{{"a", "c"}}));
static_assert(SameFeatureNames(built_in_same_side_model::kFeatureNames,
                               built_in_same_side_model::kFeatureNames));

}  // namespace

}  // namespace vistrel
