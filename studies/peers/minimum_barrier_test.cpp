#include "minimum_barrier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <opencv2/imgproc.hpp>
#include <set>
#include <vector>

namespace vistrel {

namespace {

cv::Mat Grid(const std::vector<std::vector<int>>& rows) {
  cv::Mat grid(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()), CV_8UC1);
  for (int y = 0; y < grid.rows; ++y) {
    for (int x = 0; x < grid.cols; ++x) grid.at<uchar>(y, x) = static_cast<uchar>(rows[y][x]);
  }
  return grid;
}

// Exact minimum barrier distance by search: a pixel lies within barrier hi - lo of the border
// when a 4-connected path of values in [lo, hi] joins it to a border pixel; every pair of the
// grid's values is tried.
cv::Mat ExactBarrier(const cv::Mat& grid) {
  const std::set<int> values(grid.begin<uchar>(), grid.end<uchar>());
  cv::Mat best(grid.size(), CV_32SC1, cv::Scalar(INT_MAX));
  for (int lo : values) {
    for (int hi : values) {
      if (hi < lo) continue;
      cv::Mat reached = cv::Mat::zeros(grid.size(), CV_8UC1);
      std::vector<cv::Point> stack;
      auto visit = [&](int y, int x) {
        const int v = grid.at<uchar>(y, x);
        if (v < lo || v > hi || reached.at<uchar>(y, x)) return;
        reached.at<uchar>(y, x) = 1;
        stack.emplace_back(x, y);
      };
      for (int y = 0; y < grid.rows; ++y) {
        for (int x = 0; x < grid.cols; ++x) {
          if (y == 0 || x == 0 || y == grid.rows - 1 || x == grid.cols - 1) visit(y, x);
        }
      }
      while (!stack.empty()) {
        const cv::Point p = stack.back();
        stack.pop_back();
        if (p.y > 0) visit(p.y - 1, p.x);
        if (p.y + 1 < grid.rows) visit(p.y + 1, p.x);
        if (p.x > 0) visit(p.y, p.x - 1);
        if (p.x + 1 < grid.cols) visit(p.y, p.x + 1);
      }
      for (int y = 0; y < grid.rows; ++y) {
        for (int x = 0; x < grid.cols; ++x) {
          if (reached.at<uchar>(y, x)) best.at<int>(y, x) = std::min(best.at<int>(y, x), hi - lo);
        }
      }
    }
  }
  return best;
}

int CountDifferences(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat differ = a != b;
  return cv::countNonZero(differ);
}

struct WorkedGrid {
  const char* what;
  std::vector<std::vector<int>> values;
  std::vector<std::vector<int>> barrier;  // worked by hand
};

TEST(MinimumBarrierDistance, WorkedGridsMatchHandAndSearch) {
  const WorkedGrid cases[] = {
      {"a peak: every path climbs it from the border's 1",
       {{1, 1, 1, 1, 1}, {1, 5, 5, 5, 1}, {1, 5, 9, 5, 1}, {1, 5, 5, 5, 1}, {1, 1, 1, 1, 1}},
       {{0, 0, 0, 0, 0}, {0, 4, 4, 4, 0}, {0, 4, 8, 4, 0}, {0, 4, 4, 4, 0}, {0, 0, 0, 0, 0}}},
      {"a pit behind a wall: the barrier spans the wall's top and the pit's floor",
       {{5, 5, 5, 5, 5}, {5, 9, 9, 9, 5}, {5, 9, 1, 9, 5}, {5, 9, 9, 9, 5}, {5, 5, 5, 5, 5}},
       {{0, 0, 0, 0, 0}, {0, 4, 4, 4, 0}, {0, 4, 8, 4, 0}, {0, 4, 4, 4, 0}, {0, 0, 0, 0, 0}}},
      {"open only to the bottom and right: found by the backward pass",
       {{9, 9, 9, 9, 9}, {9, 0, 0, 0, 0}, {9, 0, 0, 0, 0}, {9, 0, 0, 0, 0}, {9, 0, 0, 0, 0}},
       {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}},
      {"two exits from a channel: the lower one wins, reached by the backward pass",
       {{9, 9, 9, 9, 9}, {5, 1, 1, 1, 3}, {9, 9, 9, 9, 9}, {9, 9, 9, 9, 9}},
       {{0, 0, 0, 0, 0}, {0, 2, 2, 2, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}},
  };
  for (const WorkedGrid& c : cases) {
    SCOPED_TRACE(c.what);
    const cv::Mat grid = Grid(c.values);
    cv::Mat expected;
    Grid(c.barrier).convertTo(expected, CV_32S);
    const cv::Mat fast = MinimumBarrierDistance(grid, 3);
    EXPECT_EQ(CountDifferences(fast, expected), 0) << fast;
    EXPECT_EQ(CountDifferences(ExactBarrier(grid), expected), 0);
  }
}

// A dark corridor in a bright wall, open to the left border, that runs right, down, left, down,
// right and last up into a dead end: each pass follows the corridor only in its own directions,
// so the dead end is reached by the fourth pass and not before.
TEST(MinimumBarrierDistance, EachPassFollowsItsDirections) {
  const cv::Mat grid = Grid({{9, 9, 9, 9, 9, 9, 9, 9, 9},
                             {0, 0, 0, 0, 0, 0, 0, 9, 9},
                             {9, 9, 9, 9, 9, 9, 0, 9, 9},
                             {9, 9, 0, 0, 0, 0, 0, 9, 9},
                             {9, 9, 0, 9, 9, 9, 9, 9, 9},
                             {9, 9, 0, 9, 9, 9, 0, 9, 9},
                             {9, 9, 0, 0, 0, 0, 0, 9, 9},
                             {9, 9, 9, 9, 9, 9, 9, 9, 9},
                             {9, 9, 9, 9, 9, 9, 9, 9, 9}});
  const cv::Mat exact = ExactBarrier(grid);
  ASSERT_EQ(exact.at<int>(5, 6), 0);
  const cv::Mat three = MinimumBarrierDistance(grid, 3);
  EXPECT_EQ(three.at<int>(5, 6), 9);
  EXPECT_EQ(three.at<int>(6, 6), 0);  // the corridor's last stretch, reached by the third pass
  EXPECT_EQ(CountDifferences(three, exact), 1);
  EXPECT_EQ(CountDifferences(MinimumBarrierDistance(grid, 4), exact), 0);
}

// Every value the passes keep is the barrier of a real path, so none lies below the exact
// distance; on small random grids most pixels reach it.
TEST(MinimumBarrierDistance, NeverBelowTheExactDistance) {
  cv::RNG rng(7);
  int matched = 0, pixels = 0;
  for (int trial = 0; trial < 40; ++trial) {
    cv::Mat grid(5 + trial % 3, 6 + trial % 4, CV_8UC1);
    rng.fill(grid, cv::RNG::UNIFORM, 0, trial % 2 ? 10 : 256);
    const cv::Mat exact = ExactBarrier(grid);
    const cv::Mat fast = MinimumBarrierDistance(grid, 3);
    cv::Mat below = fast < exact;
    ASSERT_EQ(cv::countNonZero(below), 0) << "trial " << trial << "\n" << grid;
    pixels += grid.rows * grid.cols;
    matched += grid.rows * grid.cols - CountDifferences(fast, exact);
  }
  EXPECT_GT(matched, 0.9 * pixels);
}

// Reconstruction by dilation against its definition: the marker dilated by one pixel and held
// under the mask, again and again until it stops changing.
TEST(ReconstructByDilation, MatchesRepeatedGeodesicDilation) {
  cv::RNG rng(11);
  for (int trial = 0; trial < 20; ++trial) {
    cv::Mat mask(6 + trial % 5, 7 + trial % 3, CV_32FC1);
    rng.fill(mask, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::Mat marker = mask.clone();
    marker.setTo(0);
    // a few marker peaks, the rest nothing
    for (int i = 0; i < 2 + trial % 3; ++i) {
      const int y = rng.uniform(0, mask.rows), x = rng.uniform(0, mask.cols);
      marker.at<float>(y, x) = mask.at<float>(y, x);
    }
    cv::Mat expected = marker.clone(), next;
    for (;;) {
      cv::dilate(expected, next, cv::Mat());
      next = cv::min(next, mask);
      if (CountDifferences(next, expected) == 0) break;
      expected = next.clone();
    }
    EXPECT_EQ(CountDifferences(ReconstructByDilation(marker, mask), expected), 0) << trial;
  }
}

// A red disc on a noisy grey-green ground, off the centre: the map is bright on the disc and
// dark along the border, at the photo's size.
TEST(MinimumBarrierSaliency, BrightOnTheObjectDarkOnTheBorder) {
  cv::Mat photo(150, 200, CV_8UC3);
  cv::RNG rng(3);
  rng.fill(photo, cv::RNG::NORMAL, cv::Scalar(90, 120, 100), cv::Scalar(12, 12, 12));
  cv::Mat disc = cv::Mat::zeros(photo.size(), CV_8UC1);
  cv::circle(disc, cv::Point(120, 65), 30, cv::Scalar(255), cv::FILLED);
  photo.setTo(cv::Scalar(40, 40, 210), disc);
  for (const bool boosted : {false, true}) {
    SCOPED_TRACE(boosted ? "with backgroundness" : "barrier only");
    MinimumBarrierSettings settings;
    settings.backgroundness = boosted;
    const cv::Mat map = MinimumBarrierSaliency(photo, settings);
    ASSERT_EQ(map.type(), CV_8UC1);
    ASSERT_EQ(map.size(), photo.size());
    cv::Mat border = cv::Mat::ones(photo.size(), CV_8UC1);
    border(cv::Rect(15, 15, 170, 120)).setTo(0);
    EXPECT_GT(cv::mean(map, disc)[0], 200);
    EXPECT_LT(cv::mean(map, border)[0], 30);
  }
}

TEST(MinimumBarrierSaliency, TinyAndFlatPhotosGiveAMapOfTheirSize) {
  const cv::Size sizes[] = {{1, 1}, {5, 1}, {1, 4}, {3, 2}, {50, 40}, {640, 20}};
  for (const cv::Size size : sizes) {
    SCOPED_TRACE(testing::Message() << size);
    const cv::Mat photo(size, CV_8UC3, cv::Scalar(30, 60, 90));
    const cv::Mat map = MinimumBarrierSaliency(photo);
    ASSERT_EQ(map.size(), size);
    EXPECT_EQ(map.type(), CV_8UC1);
  }
}

}  // namespace

}  // namespace vistrel
