#include "over_segment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "test_support.h"

namespace vistrel {

namespace {

cv::Mat ToLab(const cv::Mat& bgr) {
  cv::Mat lab;
  cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
  return lab;
}

float LabDistance(const cv::Vec3b& p, const cv::Vec3b& q) {
  const float dl = (p[0] - q[0]) * (100.0f / 255.0f);
  const float da = static_cast<float>(p[1] - q[1]);
  const float db = static_cast<float>(p[2] - q[2]);
  return std::sqrt(dl * dl + da * da + db * db);
}

TEST(ColourGradient, StepEdgeGivesColourDifferenceBesideTheStep) {
  for (const cv::Size size : {cv::Size(8, 5), cv::Size(8, 1)}) {
    cv::Mat image(size, CV_8UC3, cv::Scalar(30, 160, 90));
    image.colRange(4, 8).setTo(cv::Scalar(200, 40, 120));
    const cv::Mat lab = ToLab(image);
    const float step = LabDistance(lab.at<cv::Vec3b>(0, 0), lab.at<cv::Vec3b>(0, 7));
    const cv::Mat g = ColourGradient(lab);
    ASSERT_EQ(g.type(), CV_32FC1);
    ASSERT_EQ(g.size(), size);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        const float expected = (x == 3 || x == 4) ? step : 0.0f;
        EXPECT_NEAR(g.at<float>(y, x), expected, 1e-3f * step) << size << " at " << x << "," << y;
      }
    }
  }
}

TEST(ColourGradient, ConstantImageAndSinglePixelAreFlat) {
  for (const cv::Size size : {cv::Size(1, 1), cv::Size(1, 6), cv::Size(9, 4)}) {
    const cv::Mat g = ColourGradient(ToLab(cv::Mat(size, CV_8UC3, cv::Scalar(12, 200, 77))));
    EXPECT_EQ(cv::countNonZero(g), 0) << size;
  }
}

TEST(ColourGradient, WritesIntoALentBufferAsIntoItsOwn) {
  // the segmentation lends the gradient the memory of an int map of the same size
  const cv::Mat lab = ToLab(segtest::ShapesImage(37, 23, 5.0, 3));
  const cv::Mat own = ColourGradient(lab);
  cv::Mat lender(lab.size(), CV_32SC1, cv::Scalar(-1));
  cv::Mat lent(lab.size(), CV_32FC1, lender.data);
  ColourGradient(lab, lent);
  EXPECT_EQ(lent.data, lender.data);
  EXPECT_EQ(cv::countNonZero(lent != own), 0);
}

struct ImageCase {
  const char* name;
  cv::Mat image;
};

class OverSegmentTest : public ::testing::TestWithParam<ImageCase> {};

TEST_P(OverSegmentTest, LabelsEveryPixelDenselyInConnectedRegions) {
  cv::Mat labels;
  const int n = segtest::OverSegment(ToLab(GetParam().image), 7, labels);
  ASSERT_EQ(labels.size(), GetParam().image.size());
  segtest::ExpectDenseConnected(labels);
  EXPECT_EQ(segtest::DenseLabelCount(labels), n);
}

INSTANTIATE_TEST_SUITE_P(
    Images, OverSegmentTest,
    ::testing::Values(ImageCase{"shapes", segtest::ShapesImage(96, 72, 6.0, 1)},
                      ImageCase{"noise", segtest::NoiseImage(41, 29, 2)},
                      ImageCase{"pixel", segtest::NoiseImage(1, 1, 3)},
                      ImageCase{"row", segtest::NoiseImage(17, 1, 4)},
                      ImageCase{"column", segtest::NoiseImage(1, 17, 5)},
                      ImageCase{"two", segtest::NoiseImage(2, 2, 6)}),
    [](const ::testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.name); });

TEST(OverSegment, BordersFollowColourEdges) {
  // mild noise inside flat shapes: no region may straddle two shapes
  cv::Mat truth;
  const cv::Mat image = segtest::ShapesImage(160, 120, 4.0, 7, &truth);
  cv::Mat labels;
  const int n = segtest::OverSegment(ToLab(image), 7, labels);
  std::vector<int> shapeOf(n, -1);
  int mixed = 0;
  for (int y = 0; y < labels.rows; ++y) {
    for (int x = 0; x < labels.cols; ++x) {
      int& shape = shapeOf[labels.at<int>(y, x)];
      if (shape < 0) shape = truth.at<int>(y, x);
      if (shape != truth.at<int>(y, x)) ++mixed;
    }
  }
  EXPECT_EQ(mixed, 0);
}

TEST(OverSegment, ConstantImageIsOneRegion) {
  cv::Mat labels;
  EXPECT_EQ(
      segtest::OverSegment(ToLab(cv::Mat(23, 31, CV_8UC3, cv::Scalar(90, 90, 200))), 7, labels), 1);
  EXPECT_EQ(cv::countNonZero(labels), 0);
}

TEST(OverSegment, MarkerWindowBoundsTheRegionCount) {
  // markers of different gradients lie at least (window + 1) / 2 apart in x or y
  const cv::Mat lab = ToLab(segtest::NoiseImage(120, 90, 11));
  int previous = 120 * 90 + 1;
  for (int window : {3, 5, 7, 9, 15}) {
    cv::Mat labels;
    const int n = segtest::OverSegment(lab, window, labels);
    const int spacing = (window + 1) / 2;
    const int bound = ((120 + spacing - 1) / spacing) * ((90 + spacing - 1) / spacing);
    EXPECT_LE(n, bound) << "window " << window;
    EXPECT_LT(n, previous) << "window " << window;
    previous = n;
  }
}

// The over-segmentation as the rules read, written plainly: markers numbered by a flood fill
// from their first pixel in raster order, one std::deque per gradient level, bounds checks
// instead of a frame. Returns the region count.
int PlainOverSegment(const cv::Mat& lab, int markerWindow, cv::Mat& labels) {
  constexpr int kUnlabelled = -1, kQueued = -2;
  const cv::Mat gradient = ColourGradient(lab);
  cv::Mat windowMin;
  cv::erode(gradient, windowMin,
            cv::getStructuringElement(cv::MORPH_RECT, cv::Size(markerWindow, markerWindow)));
  const int rows = lab.rows, cols = lab.cols;
  labels.create(rows, cols, CV_32SC1);
  labels.setTo(kUnlabelled);
  const auto seed = [&](cv::Point p) { return gradient.at<float>(p) <= windowMin.at<float>(p); };
  const auto level = [&](cv::Point p) {
    return std::min(511, static_cast<int>(gradient.at<float>(p) * 2));
  };
  // the neighbours inside the image, in the flood's order: left, right, up, down
  const auto around = [&](cv::Point p, int& n) {
    std::array<cv::Point, 4> inside;
    n = 0;
    for (const cv::Point q : {cv::Point(p.x - 1, p.y), cv::Point(p.x + 1, p.y),
                              cv::Point(p.x, p.y - 1), cv::Point(p.x, p.y + 1)}) {
      if (q.x >= 0 && q.y >= 0 && q.x < cols && q.y < rows) inside[n++] = q;
    }
    return inside;
  };
  int count = 0;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      if (!seed({x, y}) || labels.at<int>(y, x) >= 0) continue;
      std::vector<cv::Point> stack = {{x, y}};
      labels.at<int>(y, x) = count;
      while (!stack.empty()) {
        const cv::Point p = stack.back();
        stack.pop_back();
        int n = 0;
        const auto inside = around(p, n);
        for (int k = 0; k < n; ++k) {
          const cv::Point q = inside[k];
          if (seed(q) && labels.at<int>(q) < 0) {
            labels.at<int>(q) = count;
            stack.push_back(q);
          }
        }
      }
      ++count;
    }
  }
  std::vector<std::deque<cv::Point>> fifo(512);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      if (labels.at<int>(y, x) < 0) continue;
      bool open = false;
      int n = 0;
      const auto inside = around({x, y}, n);
      for (int k = 0; k < n; ++k) open |= labels.at<int>(inside[k]) == kUnlabelled;
      if (open) fifo[level({x, y})].push_back({x, y});
    }
  }
  for (int current = 0; current < 512; ++current) {
    while (!fifo[current].empty()) {
      const cv::Point p = fifo[current].front();
      fifo[current].pop_front();
      int n = 0;
      const auto inside = around(p, n);
      if (labels.at<int>(p) == kQueued) {
        // the labelled neighbour of the nearest colour, the first of equals
        const cv::Vec3b own = lab.at<cv::Vec3b>(p);
        int best = -1, bestDistance = 0;
        for (int k = 0; k < n; ++k) {
          const cv::Point q = inside[k];
          if (labels.at<int>(q) < 0) continue;
          const cv::Vec3b other = lab.at<cv::Vec3b>(q);
          const int dl = own[0] - other[0], da = own[1] - other[1], db = own[2] - other[2];
          const int distance = 4 * dl * dl + 25 * (da * da + db * db);
          if (best < 0 || distance < bestDistance) {
            best = labels.at<int>(q);
            bestDistance = distance;
          }
        }
        labels.at<int>(p) = best;
      }
      for (int k = 0; k < n; ++k) {
        const cv::Point q = inside[k];
        if (labels.at<int>(q) != kUnlabelled) continue;
        labels.at<int>(q) = kQueued;
        fifo[std::max(current, level(q))].push_back(q);
      }
    }
  }
  return count;
}

TEST(OverSegment, FloodsInTheOrderOfAPlainLevelQueue) {
  // every pixel's label depends on which neighbours were flooded before it, so any slip in the
  // order of the queue (levels of many thousand pixels, chunks reused) changes some labels
  const auto blurredNoise = [](int cols, int rows, unsigned seed, double sigma) {
    cv::Mat blurred;
    cv::GaussianBlur(segtest::NoiseImage(cols, rows, seed), blurred, cv::Size(0, 0), sigma);
    return blurred;
  };
  // a flat comb whose third tooth joins the second through a bar before a lower bar joins both to
  // the first: its marker's provisional labels chain three deep
  cv::Mat comb(50, 60, CV_8UC3, cv::Scalar(200, 40, 120));
  for (const cv::Rect part : {cv::Rect(6, 4, 6, 40), cv::Rect(18, 4, 6, 40), cv::Rect(30, 4, 6, 40),
                              cv::Rect(18, 20, 18, 6), cv::Rect(6, 38, 30, 6)})
    comb(part).setTo(cv::Scalar(30, 160, 90));
  const ImageCase cases[] = {{"flat comb", comb},
                             {"blurred noise", blurredNoise(280, 210, 32, 2.0)},
                             {"more blurred noise", blurredNoise(320, 240, 33, 2.5)},
                             {"noisy shapes", segtest::ShapesImage(300, 200, 5.0, 22)},
                             {"flat shapes", segtest::ShapesImage(257, 131, 0.0, 23)},
                             {"noise", segtest::NoiseImage(97, 61, 24)}};
  for (const ImageCase& c : cases) {
    for (int window : {3, 7}) {
      const cv::Mat lab = ToLab(c.image);
      cv::Mat expected, labels;
      const int n = PlainOverSegment(lab, window, expected);
      EXPECT_EQ(segtest::OverSegment(lab, window, labels), n) << c.name << ", window " << window;
      EXPECT_EQ(cv::countNonZero(labels != expected), 0) << c.name << ", window " << window;
    }
  }
}

TEST(OverSegment, SeedsMatchAWindowMinimumFilterForAnyWindowAndSize) {
  // the seeds come from a window minimum of the gradient; windows of every size around the powers
  // of two, and windows longer than the image is wide or high, must find the seeds cv::erode finds
  const auto blurredNoise = [](int cols, int rows, unsigned seed) {
    cv::Mat blurred;
    cv::GaussianBlur(segtest::NoiseImage(cols, rows, seed), blurred, cv::Size(0, 0), 1.5);
    return blurred;
  };
  const ImageCase cases[] = {{"wide", blurredNoise(61, 23, 40)},
                             {"tall", blurredNoise(19, 57, 41)},
                             {"row", segtest::NoiseImage(29, 1, 42)},
                             {"column", segtest::NoiseImage(1, 31, 43)},
                             {"pixel", segtest::NoiseImage(1, 1, 44)},
                             {"flat shapes", segtest::ShapesImage(70, 50, 0.0, 45)}};
  for (const ImageCase& c : cases) {
    const cv::Mat lab = ToLab(c.image);
    for (int window : {3, 5, 7, 9, 15, 17, 31, 33, 43, 65, 1001}) {
      cv::Mat expected, labels;
      const int n = PlainOverSegment(lab, window, expected);
      EXPECT_EQ(segtest::OverSegment(lab, window, labels), n) << c.name << ", window " << window;
      EXPECT_EQ(cv::countNonZero(labels != expected), 0) << c.name << ", window " << window;
    }
  }
}

TEST(OverSegment, LargeImagesFloodInTheSameOrder) {
  // from about a million pixels the flood keeps its values in 16 bits while the labels fit: a
  // smooth image (few regions) takes that path, plain noise with the smallest window (a region
  // per few pixels, too many labels for 16 bits) the one with ints. The map is then widened into
  // the flood's own memory, where on images a few pixels wide the first rows' ints would overwrite
  // 16-bit values not yet read: single columns and narrow strips test that.
  const auto smooth = [](int cols, int rows, unsigned seed) {
    cv::Mat blurred;
    cv::GaussianBlur(segtest::NoiseImage(cols, rows, seed), blurred, cv::Size(0, 0), 3.0);
    return blurred;
  };
  const struct {
    const char* name;
    cv::Mat image;
    int window;
  } cases[] = {{"smooth", smooth(1030, 1020, 50), 7},
               {"noise", segtest::NoiseImage(1030, 1020, 51), 3},
               {"smooth column", smooth(1, 360000, 52), 31},
               {"smooth strip", smooth(4, 180000, 53), 31}};
  for (const auto& c : cases) {
    const cv::Mat lab = ToLab(c.image);
    cv::Mat expected, labels;
    const int n = PlainOverSegment(lab, c.window, expected);
    EXPECT_EQ(segtest::OverSegment(lab, c.window, labels), n) << c.name;
    EXPECT_EQ(cv::countNonZero(labels != expected), 0) << c.name;
  }
}

TEST(OverSegment, RejectsEvenOrTinyWindows) {
  const cv::Mat lab = ToLab(segtest::NoiseImage(8, 8, 1));
  cv::Mat labels;
  EXPECT_THROW(segtest::OverSegment(lab, 6, labels), cv::Exception);
  EXPECT_THROW(segtest::OverSegment(lab, 1, labels), cv::Exception);
}

}  // namespace

}  // namespace vistrel
