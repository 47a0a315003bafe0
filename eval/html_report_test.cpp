#include "html_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "report.h"
#include "test_support.h"

namespace vistrel {

namespace {

namespace fs = std::filesystem;

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(Thumbnail, FitsTheBoxAtTheAspectRatioAndNeverEnlarges) {
  struct Case {
    cv::Size in, out;
  };
  const Case cases[] = {
      {{400, 300}, {120, 90}},   // the box's own shape
      {{300, 400}, {68, 90}},    // upright: the height limits
      {{1200, 300}, {120, 30}},  // wide: the width limits
      {{4000, 10}, {120, 1}},    // a sliver keeps one row
      {{50, 40}, {50, 40}},      // small: as it is
  };
  for (const Case& c : cases) {
    cv::Mat image(c.in, CV_8UC3, cv::Scalar(10, 20, 30));
    cv::Mat small = Thumbnail(image);
    EXPECT_EQ(small.size(), c.out) << c.in;
    EXPECT_EQ(small.type(), CV_8UC3) << c.in;
    EXPECT_EQ(small.at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 30)) << c.in;
  }
}

// Corners of SVG path data of the form "Mx y" then "l" with relative steps "dx dy" (a minus
// sign may stand for the space), each outline closed with "z"; and the number of outlines.
struct Outline {
  std::vector<cv::Point> points;
  int outlines = 0;
};
Outline ParseOutline(const std::string& path) {
  Outline outline;
  std::string text;
  for (char c : path) {
    if (c == '-') text += ' ';
    text += std::isalpha(static_cast<unsigned char>(c)) ? std::string(" ") + c + " "
                                                        : std::string(1, c);
  }
  std::istringstream in(text);
  cv::Point at;
  bool relative = false;
  for (std::string token; in >> token;) {
    if (token == "M") {
      ++outline.outlines;
      relative = false;
    } else if (token == "l") {
      relative = true;
    } else if (token != "z") {
      cv::Point step(std::stoi(token), 0);
      in >> step.y;
      at = relative ? at + step : step;
      outline.points.push_back(at);
    }
  }
  return outline;
}

TEST(MaskOutlinePath, TracesEveryBoundaryJustInsideTheObject) {
  struct Case {
    const char* what;
    cv::Mat mask;
    int outlines;
    cv::Rect bounds;  // of the corners, in half pixels
  };
  cv::Mat block = cv::Mat::zeros(8, 10, CV_8UC1);
  block(cv::Rect(2, 1, 4, 3)).setTo(1);  // columns 2-5, rows 1-3
  cv::Mat ring = cv::Mat::zeros(9, 9, CV_8UC1);
  ring(cv::Rect(1, 1, 7, 7)).setTo(1);
  ring(cv::Rect(3, 3, 3, 3)).setTo(0);
  cv::Mat pixel = cv::Mat::zeros(5, 5, CV_8UC1);
  pixel.at<unsigned char>(4, 0) = 1;  // in a corner of the image
  const Case cases[] = {
      {"block", block, 1, {4, 2, 7, 5}},
      {"ring: outer and inner boundary", ring, 2, {2, 2, 13, 13}},
      {"one pixel at the image's corner", pixel, 1, {0, 8, 1, 1}},
  };
  for (const Case& c : cases) {
    Outline outline = ParseOutline(MaskOutlinePath(c.mask));
    EXPECT_EQ(outline.outlines, c.outlines) << c.what;
    ASSERT_FALSE(outline.points.empty()) << c.what;
    cv::Point low = outline.points[0], high = outline.points[0];
    for (const cv::Point& p : outline.points) {
      low = {std::min(low.x, p.x), std::min(low.y, p.y)};
      high = {std::max(high.x, p.x), std::max(high.y, p.y)};
    }
    EXPECT_EQ(cv::Rect(low, high), c.bounds) << c.what;
  }
  EXPECT_EQ(MaskOutlinePath(cv::Mat::zeros(4, 4, CV_8UC1)), "");
}

TEST(MaskOutlinePath, ARaggedMaskIsSimplifiedToTheLimit) {
  cv::Mat noise = Noise(200, 300) > 128;
  for (int limit : {3000, 600, 100}) {
    Outline outline = ParseOutline(MaskOutlinePath(noise, limit));
    EXPECT_LE(outline.points.size(), static_cast<size_t>(limit));
    EXPECT_GT(outline.points.size(), 0u);
  }
}

TEST(JsonString, EscapesWhatWouldBreakTheLiteralOrThePage) {
  const std::pair<std::string, std::string> cases[] = {
      {"cat_01", "\"cat_01\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"line\nbreak\t", "\"line\\u000abreak\\u0009\""},
      {"</script><!--", "\"\\u003c/script\\u003e\\u003c!--\""},
      {"a&b", "\"a\\u0026b\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},  // UTF-8 passes as it is
  };
  for (const auto& [text, literal] : cases) EXPECT_EQ(JsonString(text), literal) << text;
}

TEST(RelativeUrl, WalksFromThePageAndEncodesOddCharacters) {
  TempFolder root;
  std::string page = root.Path("out/report", true);
  root.Path("maps/a b", true);
  EXPECT_EQ(RelativeUrl(root.Path("maps/a b/x#1%.png"), page), "../../maps/a%20b/x%231%25.png");
  EXPECT_EQ(RelativeUrl(page + "/images/p.jpg", page), "images/p.jpg");
  EXPECT_EQ(RelativeUrl(root.Path("out/report/../q?.png"), page), "../q%3F.png");
}

// Two photos scored by two methods, the second of which has no map for b; a photo name that
// would open a script element or a comment.
struct ReportFixture : ::testing::Test {
  TempFolder root;
  std::string photos = root.Path("photos", true), masks = root.Path("masks", true),
              good = root.Path("good", true), rough = root.Path("rough", true),
              report = root.Path("report", true);
  std::vector<EvalItem> items;
  std::vector<MethodResult> results;

  void SetUp() override {
    cv::Mat mask = cv::Mat::zeros(60, 80, CV_8UC1);
    cv::circle(mask, {40, 30}, 18, cv::Scalar(255), -1);
    for (const char* name : {"a<!--<script>", "b"}) {
      WriteImage(photos + "/" + name + ".jpg", cv::Mat(60, 80, CV_8UC3, cv::Scalar(30, 120, 200)));
      WriteImage(masks + "/" + name + ".png", mask);
      WriteImage(good + "/" + name + "_res.png", mask);
    }
    WriteImage(rough + "/a<!--<script>.png", Noise(60, 80));
    items = ListItems(masks, photos);
    results = {EvaluateMethod("good", good, items), EvaluateMethod("rough & ready", rough, items)};
  }
};

TEST_F(ReportFixture, WritesThePageAndThumbnailsWithTheFiguresOfTheCsv) {
  ASSERT_EQ(WriteHtmlReport(report, items, results), "");
  std::string page = ReadText(report + "/index.html");
  ASSERT_FALSE(page.empty());

  // every figure of the summary CSV, beside the table's rounding of it
  ASSERT_TRUE(WriteSummaryCsv(root.Path("summary.csv"), results).Written());
  std::ifstream csv(root.Path("summary.csv"));
  std::string header, row;
  std::getline(csv, header);
  int figures = 0;
  while (std::getline(csv, row)) {
    std::vector<std::string> cells;
    std::stringstream fields(row);
    for (std::string cell; std::getline(fields, cell, ',');) cells.push_back(cell);
    // figure columns of the CSV, leaving out the threshold levels
    for (size_t k : {4, 5, 6, 7, 9, 10, 12, 13, 14, 16, 17}) {
      ASSERT_LT(k, cells.size()) << row;
      double exact = std::stod(cells[k]);
      char printed[32];
      std::snprintf(printed, sizeof printed, "%.4f", exact);
      EXPECT_NE(page.find("[\"" + cells[k] + "\",\"" + printed + "\"]"), std::string::npos)
          << cells[k];
      ++figures;
    }
  }
  EXPECT_EQ(figures, 22);

  // one thumbnail per readable photo, mask and scored map; none for the missing map
  for (const char* name : {"00001_photo.jpg", "00001_mask.png", "00001_m1.png", "00001_m2.png",
                           "00002_photo.jpg", "00002_mask.png", "00002_m1.png"}) {
    cv::Mat thumbnail = cv::imread(report + "/images/" + name, cv::IMREAD_UNCHANGED);
    EXPECT_EQ(thumbnail.size(), cv::Size(80, 60)) << name;  // smaller than the box: as it is
  }
  EXPECT_FALSE(fs::exists(report + "/images/00002_m2.png"));
  EXPECT_NE(page.find("\"status\":\"missing map\",\"thumb\":null"), std::string::npos);

  // the hostile name stays inside its literal: only the page's own two scripts open
  EXPECT_EQ(Occurrences(page, "<script"), 2u);
  EXPECT_EQ(Occurrences(page, "<!--"), 0u);
  EXPECT_NE(page.find("rough \\u0026 ready"), std::string::npos);
  // full-size files are found from the page's folder
  EXPECT_NE(page.find("\"photoFull\":\"../photos/b.jpg\""), std::string::npos);
  // nothing from the network
  for (const char* outside : {"src=\"http", "href=\"http", "url(", "@import", "//cdn"}) {
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  }
}

TEST_F(ReportFixture, ClearsItsOwnOldThumbnailsOnly) {
  std::string images = root.Path("report/images", true);
  WriteImage(images + "/00009_m1.png", Noise(4, 4));
  WriteImage(images + "/00009_photo.jpg", Noise(4, 4));
  std::ofstream(images + "/notes.txt") << "mine";
  WriteImage(images + "/holiday.png", Noise(4, 4));
  // named almost like a thumbnail: too few digits, no method number, more after the name
  const char* kept[] = {"0009_m1.png",      "00009_m.png",         "00009_mx.png",
                        "00009_m1.png.png", "00009_photo.jpg.jpg", "00009mask.png"};
  for (const char* name : kept) std::ofstream(images + "/" + name) << "mine";
  ASSERT_EQ(WriteHtmlReport(report, items, results), "");
  EXPECT_FALSE(fs::exists(images + "/00009_m1.png"));
  EXPECT_FALSE(fs::exists(images + "/00009_photo.jpg"));
  EXPECT_TRUE(fs::exists(images + "/notes.txt"));
  EXPECT_TRUE(fs::exists(images + "/holiday.png"));
  for (const char* name : kept) EXPECT_TRUE(fs::exists(images + "/" + name)) << name;
}

TEST_F(ReportFixture, AFolderThatCannotBeWrittenIsNamed) {
  std::string absent = root.Path("absent/report");
  EXPECT_EQ(WriteHtmlReport(absent, items, results), absent + "/images");
  // images/ taken by a file
  std::string blocked = root.Path("blocked", true);
  std::ofstream(blocked + "/images") << "x";
  EXPECT_EQ(WriteHtmlReport(blocked, items, results), blocked + "/images");
}

}  // namespace

}  // namespace vistrel
