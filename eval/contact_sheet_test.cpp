#include "contact_sheet.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "test_support.h"

namespace vistrel {

namespace {

// A method result whose images have the given max F; a negative value is an image not scored.
MethodResult WithMaxF(const std::vector<double>& maxF) {
  MethodResult result;
  for (size_t i = 0; i < maxF.size(); ++i) {
    ImageResult image;
    image.name = "p" + std::to_string(i);
    if (maxF[i] < 0) {
      image.status = ImageStatus::kMissingMap;
    } else {
      image.scores.maxF = maxF[i];
    }
    result.images.push_back(image);
  }
  return result;
}

TEST(PickSheetImages, SpreadsOverTheFRangeWithWorstAndBest) {
  struct Case {
    const char* what;
    std::vector<double> maxF;
    int count;
    std::vector<size_t> picked;  // best first
  };
  const Case cases[] = {
      // ranks 0, 3, 6 and 9 of ten
      {"ten, four picked", {0.5, 0.9, 0.0, 0.3, 0.7, 0.1, 0.6, 0.2, 0.8, 0.4}, 4, {1, 6, 3, 2}},
      {"ten, two picked", {0.5, 0.9, 0.0, 0.3, 0.7, 0.1, 0.6, 0.2, 0.8, 0.4}, 2, {1, 2}},
      {"fewer than asked", {0.2, 0.8, 0.5}, 6, {1, 2, 0}},
      {"not scored left out", {0.2, -1, 0.8, -1, 0.5}, 2, {2, 0}},
      {"equal F in list order", {0.5, 0.5, 0.5}, 3, {0, 1, 2}},
      {"nothing scored", {-1, -1}, 2, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PickSheetImages(WithMaxF(c.maxF), c.count), c.picked) << c.what;
  }
}

// Three photos of solid colours; method "a" maps p1 perfectly, p2 inverted and p3 graded, and
// method "b" has no map for p2. Rows follow a's max F, best first: p1, p3, p2.
TEST(DrawContactSheet, RowsOfPhotoMaskAndMapsRankedByTheFirstMethod) {
  TempFolder root;
  std::string photos = root.Path("photos", true), masks = root.Path("masks", true),
              a = root.Path("a", true), b = root.Path("b", true);
  const cv::Mat mask = Grey(2, 4, {255, 255, 0, 0, 255, 255, 0, 0});
  const cv::Scalar colours[] = {
      {0, 0, 255}, {0, 255, 0}, {255, 0, 0}};  // p1 red, p2 green, p3 blue
  const cv::Mat maps[] = {mask, 255 - mask, Grey(2, 4, {255, 200, 127, 0, 150, 50, 127, 0})};
  for (int i = 0; i < 3; ++i) {
    std::string name = "p" + std::to_string(i + 1);
    WriteImage(photos + "/" + name + ".png", cv::Mat(30, 40, CV_8UC3, colours[i]));
    WriteImage(masks + "/" + name + ".png", mask);
    WriteImage(a + "/" + name + "_res.png", maps[i]);
    if (i != 1) WriteImage(b + "/" + name + "_res.png", mask);
  }
  std::vector<EvalItem> items = ListItems(masks, photos);
  std::vector<MethodResult> results = {EvaluateMethod("a", a, items),
                                       EvaluateMethod("b", b, items)};
  cv::Mat sheet = DrawContactSheet(items, results, 6);
  ASSERT_EQ(sheet.type(), CV_8UC3);
  // four columns of 200 + 8, a header of 64 and three rows of 150 + 38 + 8
  ASSERT_EQ(sheet.size(), cv::Size(8 + 4 * 208, 64 + 3 * 196 + 8));

  auto cellCentre = [](int row, int column) {
    return cv::Point(8 + column * 208 + 100, 64 + row * 196 + 75);
  };
  const int order[] = {0, 2, 1};  // p1, p3, p2
  for (int row = 0; row < 3; ++row) {
    cv::Vec3b photo = sheet.at<cv::Vec3b>(cellCentre(row, 0));
    const cv::Scalar& expected = colours[order[row]];
    EXPECT_EQ(photo, cv::Vec3b(expected[0], expected[1], expected[2])) << "row " << row;
  }
  // the maps as scored: p1's perfect map is white left of centre and black right of it
  cv::Point left = cellCentre(0, 2) - cv::Point(40, 0), right = cellCentre(0, 2) + cv::Point(40, 0);
  EXPECT_EQ(sheet.at<cv::Vec3b>(left), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(sheet.at<cv::Vec3b>(right), cv::Vec3b(0, 0, 0));
  // b has no map for p2 (the last row): a grey cell
  EXPECT_EQ(sheet.at<cv::Vec3b>(cellCentre(2, 3)), cv::Vec3b(200, 200, 200));
  // every caption strip holds text
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 4; ++column) {
      cv::Rect caption(8 + column * 208, 64 + row * 196 + 150, 200, 38);
      cv::Mat grey;
      cv::cvtColor(sheet(caption), grey, cv::COLOR_BGR2GRAY);
      EXPECT_GT(cv::countNonZero(grey < 128), 20) << "row " << row << " column " << column;
    }
  }

  EXPECT_TRUE(DrawContactSheet(items, {EvaluateMethod("none", root.Path("empty", true), items)}, 6)
                  .empty());
}

}  // namespace

}  // namespace vistrel
