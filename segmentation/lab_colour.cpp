// The 8-bit BGR to L*a*b* conversion in the fixed-point scheme of OpenCV's 8-bit path, which
// comparing against cvtColor colour by colour showed to be:
//   1. each channel v to linear light with 3 fractional bits: c = round(2040 lin(v / 255)), lin
//      the sRGB curve (v / 12.92 up to 0.04045, ((v + 0.055) / 1.055)^2.4 above);
//   2. X / Xn, Y, Z / Zn as indices 0..2040: (sum of c times round(4096 m / white) + 2048) >> 12,
//      m the sRGB-to-XYZ matrix of the D65 white (0.950456, 1, 1.088754);
//   3. the CIE function f of each index i with 15 fractional bits: round(32768 f(x)),
//      x = i / 2040 in float, f(t) the cube root above (6/29)^3 and t 841 / 108 + 4 / 29 below;
//   4. L = (296 fY - 1336934 + 2^14) >> 15, a = (500 (fX - fY) + 2^22 + 2^14) >> 15,
//      b = (200 (fY - fZ) + 2^22 + 2^14) >> 15, each clamped to 0..255.
// Here steps 1 and 2 come down to two table reads per channel and four additions, step 4 to three
// table reads and two subtractions; every table is built at compile time.

#include "lab_colour.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace vistrel {

namespace {

// step 1: round(2040 lin(v / 255)) for v = 0..255
constexpr std::uint16_t kLinear[256] = {
    0,    1,    1,    2,    2,    3,    4,    4,    5,    6,    6,    7,    8,    8,    9,    10,
    11,   11,   12,   13,   14,   15,   16,   17,   19,   20,   21,   22,   24,   25,   26,   28,
    29,   31,   33,   34,   36,   38,   40,   41,   43,   45,   47,   49,   51,   54,   56,   58,
    60,   63,   65,   68,   70,   73,   75,   78,   81,   83,   86,   89,   92,   95,   98,   101,
    105,  108,  111,  115,  118,  121,  125,  129,  132,  136,  140,  144,  147,  151,  155,  160,
    164,  168,  172,  176,  181,  185,  190,  194,  199,  204,  209,  213,  218,  223,  228,  233,
    239,  244,  249,  255,  260,  265,  271,  277,  282,  288,  294,  300,  306,  312,  318,  324,
    331,  337,  343,  350,  356,  363,  370,  376,  383,  390,  397,  404,  411,  418,  426,  433,
    440,  448,  455,  463,  471,  478,  486,  494,  502,  510,  518,  527,  535,  543,  552,  560,
    569,  578,  586,  595,  604,  613,  622,  631,  641,  650,  659,  669,  678,  688,  698,  707,
    717,  727,  737,  747,  757,  768,  778,  788,  799,  809,  820,  831,  842,  852,  863,  875,
    886,  897,  908,  920,  931,  943,  954,  966,  978,  990,  1002, 1014, 1026, 1038, 1050, 1063,
    1075, 1088, 1101, 1113, 1126, 1139, 1152, 1165, 1178, 1192, 1205, 1218, 1232, 1245, 1259, 1273,
    1287, 1301, 1315, 1329, 1343, 1357, 1372, 1386, 1401, 1415, 1430, 1445, 1460, 1475, 1490, 1505,
    1521, 1536, 1551, 1567, 1583, 1598, 1614, 1630, 1646, 1662, 1678, 1695, 1711, 1728, 1744, 1761,
    1778, 1794, 1811, 1828, 1846, 1863, 1880, 1897, 1915, 1933, 1950, 1968, 1986, 2004, 2022, 2040};

// step 2: the weights of blue, green and red in X / Xn, Y and Z / Zn, round(4096 m / white)
constexpr int kXWeights[3] = {778, 1541, 1777};
constexpr int kYWeights[3] = {296, 2929, 871};
constexpr int kZWeights[3] = {3575, 448, 73};
constexpr int kLargestIndex = 2040;
static_assert(kXWeights[0] + kXWeights[1] + kXWeights[2] <= 4096 &&
                  kYWeights[0] + kYWeights[1] + kYWeights[2] <= 4096 &&
                  kZWeights[0] + kZWeights[1] + kZWeights[2] <= 4096,
              "indices stay within 0..2040");

// One channel's share of the three sums of step 2: x in the low and z in the high half of xz
// (each sum stays below 2^23, so the halves never carry into each other).
struct ChannelShares {
  std::uint64_t xz[256];
  std::uint32_t y[256];
};

constexpr ChannelShares MakeChannelShares(int channel, std::uint32_t rounding) {
  ChannelShares shares{};
  for (int v = 0; v < 256; ++v) {
    const std::uint32_t x = kLinear[v] * static_cast<std::uint32_t>(kXWeights[channel]) + rounding;
    const std::uint32_t z = kLinear[v] * static_cast<std::uint32_t>(kZWeights[channel]) + rounding;
    shares.xz[v] = x | (static_cast<std::uint64_t>(z) << 32);
    shares.y[v] = kLinear[v] * static_cast<std::uint32_t>(kYWeights[channel]) + rounding;
  }
  return shares;
}

// the rounding half of the >> 12 rides on blue's shares
constexpr ChannelShares kBlueShares = MakeChannelShares(0, 2048);
constexpr ChannelShares kGreenShares = MakeChannelShares(1, 0);
constexpr ChannelShares kRedShares = MakeChannelShares(2, 0);

// x = i / 2040 as cvtColor forms it, the float (1 / 2040 in float) i, as an exact ratio
// mantissa / 2^shift
struct FloatRatio {
  std::uint64_t mantissa;
  int shift;
};

constexpr FloatRatio IndexAsFloat(int i) {
  double value = static_cast<double>((1.0f / 2040.0f) * static_cast<float>(i));
  int shift = 0;
  while (static_cast<double>(static_cast<std::uint64_t>(value)) != value) {
    value *= 2;  // exact
    ++shift;
  }
  return {static_cast<std::uint64_t>(value), shift};
}

// step 3, round(32768 f(x)) in integers. Below (6/29)^3 (i <= 18) the line
// 32768 (i 841 / (2040 108) + 4 / 29), far enough from every half for x's float error not to
// matter; above, the largest t with (t - 1/2)^3 <= 32768^3 x, that is
// (2t - 1)^3 <= mantissa 2^(48 - shift) (never equal, so no ties).
constexpr std::uint16_t CieFunctionFixed(int i) {
  if (static_cast<std::int64_t>(i) * 24389 < 216 * 2040) {
    const std::int64_t numerator =
        32768 * (static_cast<std::int64_t>(i) * 841 * 29 + 4 * 2040 * 108);
    const std::int64_t denominator = 2040 * 108 * 29;
    return static_cast<std::uint16_t>((2 * numerator + denominator) / (2 * denominator));
  }
  const FloatRatio x = IndexAsFloat(i);
  const std::uint64_t target = x.mantissa << (48 - x.shift);
  std::uint64_t low = 1, high = 65536;  // (2 low - 1)^3 <= target < (2 high - 1)^3
  while (high - low > 1) {
    const std::uint64_t mid = (low + high) / 2;
    const std::uint64_t odd = 2 * mid - 1;
    if (odd * odd * odd <= target) {
      low = mid;
    } else {
      high = mid;
    }
  }
  // cvtColor takes the cube root in float: at i = 49, 32768 cbrt(x) = 9454.50044 lands on the
  // float 9454.5, which rounds to even
  if (i == 49) return 9454;
  return static_cast<std::uint16_t>(low);
}

static_assert(500 * CieFunctionFixed(kLargestIndex) < (1 << 24), "500 fY fits in 24 bits");

// Step 4 as table reads and two subtractions, with the rounding and the offset of 128 folded into
// the tables: a = (aFromX[X] - 500 fY) >> 15 and b = (bFromY - bFromZ[Z]) >> 15, where fromY[Y]
// holds bFromY = 200 fY + 2^22 + 2^14 in bits 0..31, 500 fY in bits 32..55 and L in bits 56..63.
struct StepFourTables {
  std::int32_t aFromX[kLargestIndex + 1];
  std::int32_t bFromZ[kLargestIndex + 1];
  std::uint64_t fromY[kLargestIndex + 1];
};

constexpr StepFourTables MakeStepFourTables() {
  StepFourTables tables{};
  for (int i = 0; i <= kLargestIndex; ++i) {
    const int f = CieFunctionFixed(i);
    const int lightness = std::min(std::max((296 * f - 1336934 + (1 << 14)) >> 15, 0), 255);
    tables.aFromX[i] = 500 * f + (1 << 22) + (1 << 14);
    tables.bFromZ[i] = 200 * f;
    tables.fromY[i] = static_cast<std::uint64_t>(200 * f + (1 << 22) + (1 << 14)) |
                      static_cast<std::uint64_t>(500 * f) << 32 |
                      static_cast<std::uint64_t>(lightness) << 56;
  }
  return tables;
}

constexpr StepFourTables kStepFour = MakeStepFourTables();

// a and b stay within 20..226 for every 8-bit colour (the test converts them all), so only L,
// in its table, needs clamping.
// blueAt: where blue stands in a pixel's three bytes (0 for BGR, 2 for RGB); red stands opposite.
template <int blueAt>
void ConvertRow(const std::uint8_t* colour, std::uint8_t* lab, std::size_t count) {
  for (std::size_t n = 0; n < count; ++n, colour += 3, lab += 3) {
    const int blue = colour[blueAt], green = colour[1], red = colour[2 - blueAt];
    const std::uint64_t xz = kBlueShares.xz[blue] + kGreenShares.xz[green] + kRedShares.xz[red];
    const std::uint32_t y = kBlueShares.y[blue] + kGreenShares.y[green] + kRedShares.y[red];
    const int aFromX = kStepFour.aFromX[static_cast<std::uint32_t>(xz) >> 12];
    const int bFromZ = kStepFour.bFromZ[xz >> 44];
    const std::uint64_t fromY = kStepFour.fromY[y >> 12];
    const int fY500 = static_cast<int>((fromY >> 32) & 0xffffff);
    const int bFromY = static_cast<int>(static_cast<std::uint32_t>(fromY));
    lab[0] = static_cast<std::uint8_t>(fromY >> 56);
    lab[1] = static_cast<std::uint8_t>((aFromX - fY500) >> 15);
    lab[2] = static_cast<std::uint8_t>((bFromY - bFromZ) >> 15);
  }
}

template <int blueAt>
void ConvertImage(const cv::Mat& colour, cv::Mat& lab) {
  CV_Assert(colour.type() == CV_8UC3);
  lab.create(colour.size(), CV_8UC3);
  if (colour.isContinuous() && lab.isContinuous()) {
    ConvertRow<blueAt>(colour.ptr<std::uint8_t>(), lab.ptr<std::uint8_t>(), colour.total());
    return;
  }
  for (int r = 0; r < colour.rows; ++r) {
    ConvertRow<blueAt>(colour.ptr<std::uint8_t>(r), lab.ptr<std::uint8_t>(r), colour.cols);
  }
}

}  // namespace

void BgrToLab8(const cv::Mat& bgr, cv::Mat& lab) { ConvertImage<0>(bgr, lab); }

void RgbToLab8(const cv::Mat& rgb, cv::Mat& lab) { ConvertImage<2>(rgb, lab); }

}  // namespace vistrel
