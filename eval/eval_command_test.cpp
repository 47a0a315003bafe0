#include "eval_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "test_support.h"

namespace vistrel {

namespace {

TEST(ParseEvalArgs, AcceptsBothOptionFormsAndLabels) {
  ParsedArgs plain = ParseEvalArgs({"--masks", "gt", "--maps", "out/sr/"});
  ASSERT_EQ(plain.error, "");
  EXPECT_EQ(plain.options.masksDir, "gt");
  ASSERT_EQ(plain.options.maps.size(), 1u);
  EXPECT_EQ(plain.options.maps[0].name, "sr");
  EXPECT_EQ(plain.options.maps[0].dir, "out/sr/");
  EXPECT_EQ(plain.options.imagesDir, "");
  EXPECT_EQ(plain.options.outPrefix, "vistrel_eval");

  ParsedArgs full = ParseEvalArgs({"--masks=gt", "--maps=Ours=out/v", "--maps", "out/sr",
                                   "--images", "photos", "--out", "res/x"});
  ASSERT_EQ(full.error, "");
  ASSERT_EQ(full.options.maps.size(), 2u);
  EXPECT_EQ(full.options.maps[0].name, "Ours");
  EXPECT_EQ(full.options.maps[0].dir, "out/v");
  EXPECT_EQ(full.options.maps[1].name, "sr");
  EXPECT_EQ(full.options.imagesDir, "photos");
  EXPECT_EQ(full.options.outPrefix, "res/x");

  EXPECT_TRUE(ParseEvalArgs({"--masks", "gt", "-h"}).options.help);
}

TEST(ParseEvalArgs, RejectsWithAReason) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{}, "--masks DIR is required"},
      {{"--masks", "gt"}, "at least one --maps [NAME=]DIR is required"},
      {{"--masks", "gt", "--maps"}, "--maps needs a value"},
      {{"--masks=", "--maps", "a"}, "--masks needs a non-empty value"},
      {{"--masks", "gt", "--maps", "a", "stray"}, "unknown argument 'stray'"},
      {{"--mask", "gt"}, "unknown argument '--mask'"},
      {{"--masks", "gt", "--masks", "gt2", "--maps", "a"}, "--masks given twice"},
      {{"--masks", "gt", "--maps", "a", "--out", "x", "--out", "y"}, "--out given twice"},
      {{"--masks", "gt", "--maps", "x/a", "--maps", "y/a"},
       "two map folders are named 'a'; label them with NAME=DIR"},
      {{"--masks", "gt", "--maps", "=dir"}, "--maps '=dir': expected NAME=DIR or DIR"},
      {{"--masks", "gt", "--maps", "name="}, "--maps 'name=': expected NAME=DIR or DIR"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& arg : c.args) joined += arg + " ";
    EXPECT_EQ(ParseEvalArgs(c.args).error, c.error) << joined;
  }
}

// A dataset of two photos, a and b, both with masks; the maps folder has only a's map.
struct RunFixture : ::testing::Test {
  TempFolder root;
  std::string masks = root.Path("masks", true), maps = root.Path("maps", true);
  std::ostringstream out, err;
  EvalOptions options;

  void SetUp() override {
    cv::Mat mask = Grey(2, 4, {255, 255, 0, 0, 255, 255, 0, 0});
    WriteImage(masks + "/a.png", mask);
    WriteImage(masks + "/b.png", mask);
    WriteImage(maps + "/a_res.png", mask);
    options.masksDir = masks;
    options.maps = {{"ours", maps}};
    options.outPrefix = root.Path("eval");
  }
};

TEST_F(RunFixture, AllScoredWritesEveryOutput) {
  std::filesystem::remove(masks + "/b.png");
  EXPECT_EQ(RunEval(options, out, err), kEvalAllScored) << err.str();
  EXPECT_EQ(err.str(), "");
  EXPECT_NE(
      out.str().find("ours         1       0   0.0000   1.0000   1.0000   1.0000   0.9983   1.0000"
                     "   0.9983   1.0000   1.1429   1.1395   1.1429"),
      std::string::npos)
      << out.str();
  for (const char* suffix : {"_summary.csv", "_pr.csv", "_images.csv", "_pr.png"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(options.outPrefix + suffix)) << suffix;
  }
}

TEST_F(RunFixture, MissingMapIsNamedAndSetsTheStatus) {
  EXPECT_EQ(RunEval(options, out, err), kEvalSomeNotScored);
  EXPECT_NE(err.str().find("ours: b: missing map"), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("ours: 1 of 2 photos not scored"), std::string::npos) << err.str();
  EXPECT_NE(out.str().find("ours         1       1"), std::string::npos) << out.str();
}

TEST_F(RunFixture, UnusableFoldersAndOutputsAreErrors) {
  EvalOptions badMaps = options;
  badMaps.maps.push_back({"other", root.Path("absent")});
  EXPECT_EQ(RunEval(badMaps, out, err), kEvalBadUse);
  EXPECT_NE(err.str().find(root.Path("absent") + " is not a folder"), std::string::npos);

  EvalOptions noMasks = options;
  noMasks.masksDir = root.Path("empty", true);
  EXPECT_EQ(RunEval(noMasks, out, err), kEvalBadUse);
  EXPECT_NE(err.str().find("no masks (.png, .bmp, .jpg) in " + noMasks.masksDir),
            std::string::npos);

  EvalOptions badOut = options;
  badOut.outPrefix = root.Path("absent/eval");
  EXPECT_EQ(RunEval(badOut, out, err), kEvalBadUse);
  EXPECT_NE(err.str().find("cannot write " + badOut.outPrefix + "_summary.csv"), std::string::npos)
      << err.str();
}

}  // namespace

}  // namespace vistrel
