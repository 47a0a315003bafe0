#include "contrast_stretch.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <vector>

namespace vistrel {

namespace {

// A one-row single-channel image holding the given levels.
cv::Mat Levels(const std::vector<int>& levels) {
  cv::Mat image(1, static_cast<int>(levels.size()), CV_8UC1);
  for (size_t i = 0; i < levels.size(); ++i) image.at<uchar>(0, static_cast<int>(i)) = levels[i];
  return image;
}

cv::Mat Stretched(const cv::Mat& source) {
  cv::Mat destination;
  StretchContrast(source, destination);
  return destination;
}

}  // namespace

TEST(StretchContrast, SmallImagesMapByIdentity) {
  // 199 samples: 0.5 % of them rounds down to no clipped sample
  std::vector<int> levels;
  for (int i = 0; i < 199; ++i) levels.push_back(40 + i % 50);
  const cv::Mat source = Levels(levels);
  EXPECT_EQ(cv::norm(Stretched(source), source, cv::NORM_INF), 0.0);
}

TEST(StretchContrast, MapsBoundsToEndsAndRoundsBetween) {
  // 1000 samples clip 5 at each end: the bounds become 10 and 200
  std::vector<int> levels(1000, 105);
  for (int i = 0; i < 5; ++i) {
    levels[i] = 10;
    levels[999 - i] = 200;
  }
  levels[10] = 3;  // below the lower bound
  levels[11] = 150;
  const cv::Mat out = Stretched(Levels(levels));
  EXPECT_EQ(out.at<uchar>(0, 0), 0);
  EXPECT_EQ(out.at<uchar>(0, 999), 255);
  EXPECT_EQ(out.at<uchar>(0, 10), 0);
  EXPECT_EQ(out.at<uchar>(0, 20), 128);  // 95 / 190 * 255 + 0.5
  EXPECT_EQ(out.at<uchar>(0, 11), 188);  // 140 / 190 * 255 + 0.5 = 188.4
}

TEST(StretchContrast, ConstantImageBecomesWhite) {
  const cv::Mat out = Stretched(cv::Mat(20, 20, CV_8UC3, cv::Scalar(77, 77, 77)));
  EXPECT_EQ(cv::countNonZero(out.reshape(1) != 255), 0);
}

TEST(StretchContrast, ImageSpanningTheRangeStaysUnchanged) {
  std::vector<int> levels;
  for (int i = 0; i < 256; ++i) levels.push_back(i);
  for (int i = 0; i < 10; ++i) {
    levels.push_back(0);
    levels.push_back(255);
  }
  const cv::Mat source = Levels(levels);
  EXPECT_EQ(cv::norm(Stretched(source), source, cv::NORM_INF), 0.0);
}

TEST(StretchContrast, ChannelsShareOnePooledMapping) {
  // red alone is dark: with one table for all channels it goes to 0, the others to 255
  const cv::Mat out = Stretched(cv::Mat(10, 10, CV_8UC3, cv::Scalar(200, 200, 50)));
  EXPECT_EQ(out.at<cv::Vec3b>(4, 4), cv::Vec3b(255, 255, 0));
}

TEST(StretchContrast, InPlaceEqualsOutOfPlace) {
  cv::Mat source(37, 23, CV_8UC3);
  cv::RNG rng(7);
  rng.fill(source, cv::RNG::UNIFORM, 30, 180);
  const cv::Mat expected = Stretched(source);
  cv::Mat inPlace = source.clone();
  StretchContrast(inPlace, inPlace);
  EXPECT_EQ(cv::norm(inPlace, expected, cv::NORM_INF), 0.0);
  EXPECT_GT(cv::norm(source, expected, cv::NORM_INF), 0.0);
}

// The vector lookup answers every level from its own table entry, also in the tail past the last
// whole vector and in place.
TEST(MapLevels, VectorBuildEqualsThePlainLookup) {
  if (!HaveMapLevelsAvx2()) GTEST_SKIP() << "no AVX2";
  cv::RNG rng(11);
  for (const size_t count :
       {size_t{0}, size_t{5}, size_t{31}, size_t{32}, size_t{256}, size_t{1000}, size_t{1027}}) {
    unsigned char table[256];
    for (int level = 0; level < 256; ++level) table[level] = static_cast<unsigned char>(rng(256));
    std::vector<unsigned char> in(count);
    for (size_t k = 0; k < count; ++k) in[k] = static_cast<unsigned char>(k < 256 ? k : rng(256));
    std::vector<unsigned char> out(count);
    MapLevelsAvx2(in.data(), count, table, out.data());
    for (size_t k = 0; k < count; ++k) ASSERT_EQ(out[k], table[in[k]]) << count << " " << k;
    MapLevelsAvx2(in.data(), count, table, in.data());
    EXPECT_EQ(in, out) << count;
  }
}

}  // namespace vistrel
