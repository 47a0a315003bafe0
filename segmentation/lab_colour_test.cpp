/*
 * Holds the L*a*b* conversion to cv::cvtColor's own output, byte for byte with no tolerance. One
 * test puts all 2^24 colours through both channel orders; the other uses small images whose memory
 * layouts reach the row-by-row path and conversion in place. The expected values are computed at
 * run time by the linked OpenCV, not stored.
 */
#include "lab_colour.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <opencv2/imgproc.hpp>

#include "test_support.h"

namespace vistrel {

namespace {

// 4096 x 4096 pixels holding every 8-bit colour once: blue varies fastest, then green, then red
cv::Mat EveryColour() {
  cv::Mat image(4096, 4096, CV_8UC3);
  // A newly allocated Mat has no padding between rows, so one pointer can step through all 4096 x
  // 4096 = 2^24 pixels.
  std::uint8_t* p = image.ptr<std::uint8_t>();
  for (std::uint32_t c = 0; c < (1u << 24); ++c, p += 3) {
    p[0] = static_cast<std::uint8_t>(c);
    p[1] = static_cast<std::uint8_t>(c >> 8);
    p[2] = static_cast<std::uint8_t>(c >> 16);
  }
  return image;
}

// Both channel orders, each against cvtColor's conversion of the same bytes.
TEST(BgrToLab8, EveryColourAsCvtColorGivesIt) {
  const cv::Mat image = EveryColour();
  struct Order {
    const char* name;
    int code;
    void (*convert)(const cv::Mat&, cv::Mat&);
  };
  const Order orders[] = {{"BGR", cv::COLOR_BGR2Lab, BgrToLab8},
                          {"RGB", cv::COLOR_RGB2Lab, RgbToLab8}};
  for (const Order& order : orders) {
    cv::Mat expected, lab;
    cv::cvtColor(image, expected, order.code);
    order.convert(image, lab);
    ASSERT_EQ(lab.type(), CV_8UC3) << order.name;
    ASSERT_EQ(lab.size(), image.size()) << order.name;
    const std::uint8_t* e = expected.ptr<std::uint8_t>();
    const std::uint8_t* l = lab.ptr<std::uint8_t>();
    const std::uint8_t* p = image.ptr<std::uint8_t>();
    int mismatches = 0;
    for (std::uint32_t c = 0; c < (1u << 24); ++c, e += 3, l += 3, p += 3) {
      if (e[0] == l[0] && e[1] == l[1] && e[2] == l[2]) continue;
      // Counting goes on past ten, but printing stops there, so one wrong table entry cannot flood
      // the log.
      if (++mismatches <= 10) {
        ADD_FAILURE() << order.name << " " << +p[0] << " " << +p[1] << " " << +p[2] << ": cvtColor "
                      << +e[0] << " " << +e[1] << " " << +e[2] << ", ours " << +l[0] << " " << +l[1]
                      << " " << +l[2];
      }
    }
    EXPECT_EQ(mismatches, 0) << order.name;
  }
}

// Padded rows, a single column and conversion in place give what cvtColor gives; an empty image
// gives an empty one.
TEST(BgrToLab8, LayoutsAsCvtColorGivesThem) {
  const cv::Mat noise = segtest::NoiseImage(37, 23, 5);
  cv::Mat inPlace = noise.clone();
  // The matching size and type let create keep the buffer, and ConvertRow reads a pixel's three
  // bytes before overwriting them.
  BgrToLab8(inPlace, inPlace);
  struct Case {
    const char* name;
    cv::Mat image;
  };
  // The first two views are narrower than their parent, hence not continuous, and go row by row; a
  // single pixel counts as continuous.
  const Case cases[] = {
      {"padded rows", noise(cv::Rect(3, 2, 30, 19))},
      {"one column", noise.col(11)},
      {"one pixel", noise(cv::Rect(36, 22, 1, 1))},
  };
  for (const Case& c : cases) {
    cv::Mat expected, lab;
    cv::cvtColor(c.image, expected, cv::COLOR_BGR2Lab);
    BgrToLab8(c.image, lab);
    ASSERT_EQ(lab.type(), CV_8UC3) << c.name;
    ASSERT_EQ(lab.size(), c.image.size()) << c.name;
    // countNonZero accepts one channel only, so reshape(1) turns each pixel into three byte
    // columns.
    EXPECT_EQ(cv::countNonZero(expected.reshape(1) != lab.reshape(1)), 0) << c.name;
  }
  cv::Mat expected;
  cv::cvtColor(noise, expected, cv::COLOR_BGR2Lab);
  EXPECT_EQ(cv::countNonZero(expected.reshape(1) != inPlace.reshape(1)), 0) << "in place";
  cv::Mat empty;
  BgrToLab8(cv::Mat(0, 0, CV_8UC3), empty);
  EXPECT_TRUE(empty.empty());
}

}  // namespace

}  // namespace vistrel
