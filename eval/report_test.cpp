/*
 * Checks the text reports against exact expected strings and the plot by counting coloured pixels.
 * The fixtures run 2 x 4 pixel maps through the real scoring functions, so the expected figures
 * depend on those as well as on the report code. CSV files are written to a temporary folder and
 * read back as lines.
 */
#include "report.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "test_support.h"

namespace vistrel {

namespace {

// Marks the left half, 4 of 8 pixels. Used as a map as well, it gives a perfect score, and its
// inverse the worst error.
cv::Mat HalfMask() { return Grey(2, 4, {255, 255, 0, 0, 255, 255, 0, 0}); }

// A method that scored image a with map and could not find the map of b.
MethodResult OneScoredOneMissing(const std::string& method, const cv::Mat& map) {
  MethodResult result;
  result.method = method;
  result.mapsDir = "maps";
  ImageResult a;
  // The status is left at its default, which the expected rows below show as "scored".
  a.name = "a";
  a.mapPath = "maps/a_res.png";
  a.scores = ScoreImage(NormalizeMap(map), BinarizeMask(HalfMask()));
  ImageResult b;
  b.name = "b";
  b.status = ImageStatus::kMissingMap;
  result.images = {a, b};
  result.failed = 1;
  // Summarises a alone, so images is 1, in step with the one failure set by hand above.
  result.summary = SummarizeImages({a.scores});
  return result;
}

// A file that cannot be opened yields no lines, so the tests assert the count before they index.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

TEST(WriteCsv, OneRowPerMethodThresholdAndImage) {
  TempFolder root;
  std::vector<MethodResult> results = {OneScoredOneMissing("perfect", HalfMask()),
                                       OneScoredOneMissing("odd, name", 255 - HalfMask())};
  ASSERT_TRUE(WriteSummaryCsv(root.Path("s.csv"), results).Written());
  ASSERT_TRUE(WritePrCurveCsv(root.Path("pr.csv"), results).Written());
  ASSERT_TRUE(WriteImageCsv(root.Path("i.csv"), results).Written());

  std::vector<std::string> summary = Lines(root.Path("s.csv"));
  ASSERT_EQ(summary.size(), 3u);
  EXPECT_EQ(summary[0],
            "method,images,failed,resized,mae,s_measure,weighted_f,max_f_pr_avg,"
            "max_f_pr_avg_threshold,mean_f_pr_avg,max_f_f_avg,max_f_f_avg_threshold,mean_f_f_avg,"
            "adaptive_f,max_e,max_e_threshold,mean_e,adaptive_e");
  // E of a perfect 8-pixel map is 8/7; all marked (level 0) it is 8/28
  EXPECT_EQ(summary[1],
            "perfect,1,1,0,0.000000,1.000000,1.000000,1.000000,1,0.998302,1.000000,1,0.998302,"
            "1.000000,1.142857,1,1.139509,1.142857");
  // rfind with position 0 is a test for the start of the row: the name with its comma is quoted,
  // and the inverted map has an error of 1.
  EXPECT_EQ(summary[2].rfind("\"odd, name\",1,1,0,1.000000,", 0), 0u) << summary[2];

  std::vector<std::string> pr = Lines(root.Path("pr.csv"));
  ASSERT_EQ(pr.size(), 1u + 2 * kThresholds);
  EXPECT_EQ(pr[0], "method,threshold,precision,recall,f_pr_avg,f_f_avg,e");
  // Level 0 marks all 8 pixels, 4 of them in the mask: precision 0.5, recall 1, F = 1.3 * 0.5 /
  // (0.3 * 0.5 + 1) = 0.565217. The other 255 levels give 1, hence the summary's mean of
  // 255.565217 / 256 = 0.998302.
  EXPECT_EQ(pr[1], "perfect,0,0.500000,1.000000,0.565217,0.565217,0.285714");
  EXPECT_EQ(pr[kThresholds], "perfect,255,1.000000,1.000000,1.000000,1.000000,1.142857");
  // The second method starts at kThresholds + 1, so this is its level 1, where the marked pixels
  // all lie outside the mask.
  EXPECT_EQ(pr[kThresholds + 2], "\"odd, name\",1,0.000000,0.000000,0.000000,0.000000,0.000000");

  std::vector<std::string> images = Lines(root.Path("i.csv"));
  ASSERT_EQ(images.size(), 5u);
  EXPECT_EQ(images[0],
            "method,image,status,map,resized,mae,s_measure,weighted_f,max_f,mean_f,max_e,mean_e,"
            "adaptive_threshold,adaptive_precision,adaptive_recall,adaptive_f,adaptive_e");
  EXPECT_EQ(images[1],
            "perfect,a,scored,maps/a_res.png,0,0.000000,1.000000,1.000000,1.000000,0.998302,"
            "1.142857,1.139509,255.000000,1.000000,1.000000,1.000000,1.142857");
  EXPECT_EQ(images[2], "perfect,b,missing map,,0,,,,,,,,,,,,");

  // The folder does not exist, so the write fails and the system's message must come back.
  EXPECT_EQ(WriteSummaryCsv(root.Path("absent/s.csv"), results).reason,
            "No such file or directory");
}

TEST(PrintImageNotes, NamesEveryImageNotScoredAndEveryResize) {
  MethodResult result = OneScoredOneMissing("m", HalfMask());
  result.images[0].resized = true;
  // cv::Size takes width first, so the 2-row, 4-column mask prints as 4x2.
  result.images[0].mapSize = cv::Size(2, 1);
  result.images[0].maskSize = cv::Size(4, 2);
  result.unpaired = {"z_res.png"};
  std::ostringstream notes;
  PrintImageNotes(notes, result);
  EXPECT_EQ(notes.str(),
            "m: a: map 2x1 resized bilinearly to the mask's 4x2\n"
            "m: b: missing map (no b_res.png or b.png in maps), not scored\n"
            "m: z_res.png matches no photo, ignored\n");
}

// Strongly coloured pixel values that cover more than minPixels pixels: curves are long, so
// each drawn curve shows as one such colour; legend swatches and antialiasing stay below.
std::map<int, int> CurveColours(const cv::Mat& plot, int minPixels) {
  std::map<int, int> counts;
  for (int y = 0; y < plot.rows; ++y) {
    for (int x = 0; x < plot.cols; ++x) {
      cv::Vec3b c = plot.at<cv::Vec3b>(y, x);
      // Greys have no spread between channels, so grid, frame and text drop out. The palette's
      // last colour is grey too and would not be counted.
      int low = std::min({c[0], c[1], c[2]}), high = std::max({c[0], c[1], c[2]});
      if (high - low > 80) ++counts[(c[0] << 16) | (c[1] << 8) | c[2]];
    }
  }
  for (auto it = counts.begin(); it != counts.end();) {
    // erase returns the next iterator, so both branches move on without touching a removed entry.
    it = it->second > minPixels ? std::next(it) : counts.erase(it);
  }
  return counts;
}

TEST(DrawPrPlot, OneDistinctCurvePerMethod) {
  cv::Mat graded = Grey(2, 4, {255, 200, 127, 0, 150, 50, 127, 0});
  MethodResult first = OneScoredOneMissing("graded", graded);
  MethodResult second = OneScoredOneMissing("noisy", Grey(2, 4, {30, 200, 90, 10, 250, 5, 160, 0}));
  MethodResult empty = OneScoredOneMissing("none", graded);
  // The plot reads the summary alone, so emptying it makes this method count as unscored.
  empty.summary = SummarizeImages({});

  // each panel (above the legend strip) holds one curve colour per method that scored
  auto panels = [](const cv::Mat& plot) {
    // The two views share and keep alive the plot's pixels, so passing a temporary plot is fine.
    return std::make_pair(plot(cv::Rect(0, 0, 800, 700)), plot(cv::Rect(800, 0, 800, 700)));
  };
  cv::Mat axesOnly = DrawPrPlot({empty});
  ASSERT_EQ(axesOnly.type(), CV_8UC3);
  EXPECT_EQ(axesOnly.size(), cv::Size(1600, 700 + 20 + 26));
  EXPECT_TRUE(CurveColours(axesOnly, 300).empty());
  auto [prOne, levelsOne] = panels(DrawPrPlot({first}));
  EXPECT_EQ(CurveColours(prOne, 300).size(), 1u);
  EXPECT_EQ(CurveColours(levelsOne, 300).size(), 1u);
  // The unscored method adds a legend row but no curve: three rows, two colours.
  cv::Mat three = DrawPrPlot({first, second, empty});
  EXPECT_EQ(three.rows, 700 + 20 + 3 * 26);
  auto [prThree, levelsThree] = panels(three);
  EXPECT_EQ(CurveColours(prThree, 300).size(), 2u);
  EXPECT_EQ(CurveColours(levelsThree, 300).size(), 2u);
}

}  // namespace

}  // namespace vistrel
