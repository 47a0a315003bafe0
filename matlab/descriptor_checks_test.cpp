/*
 * Runs three checks over tables of cases and compares the full message text, where an empty
 * message means the call is accepted. For check_descriptor_arrays, each case starts from a fresh
 * set of inputs that passes, lets a lambda change it and then asks for the verdict. The dense
 * output and shift table tests build their params by hand instead, changing just the values their
 * check depends on. Rewording a message in the checks therefore breaks the matching case here.
 */
#include "descriptor_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace vistrel {

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A safe call: 2 grid points of 2 orientations over 2 groups of 3 x 4 layers.
struct Inputs {
  // By position: length 4, 2 points, width 4, height 3, three unread values, 2 orientations, then
  // the three switches. Length 4 is exactly 2 points * 2 orientations, so any shorter length is
  // refused.
  std::vector<float> params = {4, 2, 4, 3, 0, 0, 0, 2, 1, 1, 3};
  // Column-major: groups 1 and 2, then dx 0.5 and -1, then dy 0 and 7.
  std::vector<float> grid = {1, 2, 0.5f, -1, 0, 7};
  // 48 values, exactly what group 2 needs, so 47 already fails.
  size_t histogramsCount = 3 * 4 * 2 * 2;

  // Takes sizes and pointers at the moment of the call, so a resize made by a case is seen. The
  // histograms are passed as a count alone; no such data exists here.
  std::string Check() const {
    return check_descriptor_arrays(
        {histogramsCount, params.data(), params.size(), grid.data(), grid.size()});
  }
};

struct ArraysCase {
  // Becomes the test name's suffix, so it must be unique and purely alphanumeric.
  const char* name;
  std::function<void(Inputs&)> change;
  std::string message;  // empty: accepted
};

class CheckDescriptorArrays : public ::testing::TestWithParam<ArraysCase> {};

TEST_P(CheckDescriptorArrays, RefusesArraysTooSmallForWhatTheyAddress) {
  Inputs inputs;
  GetParam().change(inputs);
  EXPECT_EQ(inputs.Check(), GetParam().message);
}

// Messages count params elements from 0 but grid points from 1: params[7] is "element 7", grid[1]
// is "grid point 2". Fractions truncate first, so length 3.9 counts as 3 and group 2.9 as 2. Group
// 3 needs 3 * 2 * 12 = 72 values.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckDescriptorArrays,
    ::testing::Values(
        ArraysCase{"Safe", [](Inputs&) {}, ""},
        ArraysCase{"TenParams", [](Inputs& in) { in.params.resize(10); },
                   "input 2 (params) holds 10 values, at least 11 needed\n"},
        ArraysCase{"NaNCount", [](Inputs& in) { in.params[7] = kNaN; },
                   "input 2 (params) element 7 is nan, not a count within the int range\n"},
        ArraysCase{"HugeSwitch", [](Inputs& in) { in.params[10] = 3e9f; },
                   "input 2 (params) element 10 is 3000000000.000000, not a count within the "
                   "int range\n"},
        ArraysCase{"DescriptorTooShort", [](Inputs& in) { in.params[0] = 3.9f; },
                   "descriptor_length 3 is below grid_point_count * orientation_count = 4\n"},
        ArraysCase{"LongerDescriptor", [](Inputs& in) { in.params[0] = 9; }, ""},
        ArraysCase{"GridTooShort", [](Inputs& in) { in.grid.resize(5); },
                   "input 3 (grid) holds 5 values, 6 needed for 2 grid points\n"},
        ArraysCase{"GroupZero", [](Inputs& in) { in.grid[1] = 0.5f; },
                   "grid point 2 has group 0.500000, groups start at 1\n"},
        ArraysCase{"GroupNaN", [](Inputs& in) { in.grid[0] = kNaN; },
                   "grid point 1 has group nan, groups start at 1\n"},
        ArraysCase{"GroupTruncatesToTwo", [](Inputs& in) { in.grid[1] = 2.9f; }, ""},
        ArraysCase{"GroupPastTheStack", [](Inputs& in) { in.grid[0] = 3; },
                   "input 1 (histograms) holds 48 values, group 3 of 2 layers of 3 x 4 needs 72\n"},
        ArraysCase{"HistogramsOneShort", [](Inputs& in) { in.histogramsCount = 47; },
                   "input 1 (histograms) holds 47 values, group 2 of 2 layers of 3 x 4 needs 48\n"},
        // nothing is read when there are no points or no layer pixels
        ArraysCase{"NoPoints",
                   [](Inputs& in) {
                     in.params[1] = 0;
                     in.grid.clear();
                     in.histogramsCount = 0;
                   },
                   ""},
        ArraysCase{"EmptyLayers",
                   [](Inputs& in) {
                     in.params[2] = 0;
                     in.histogramsCount = 0;
                   },
                   ""},
        ArraysCase{"InfiniteGroupOverEmptyLayers",
                   [](Inputs& in) {
                     in.params[2] = 0;
                     in.histogramsCount = 0;
                     // The group's range is checked even though no histogram value would be read.
                     in.grid[1] = std::numeric_limits<float>::infinity();
                   },
                   "grid point 2 has group inf, not a count within the int range\n"},
        ArraysCase{"HugeGroup", [](Inputs& in) { in.grid[0] = 3e9f; },
                   "grid point 1 has group 3000000000.000000, not a count within the int "
                   "range\n"},
        ArraysCase{"NegativePoints",
                   [](Inputs& in) {
                     in.params[0] = 0;
                     // -2 * 2 = -4 is not above length 0, so the length check passes, and the
                     // sampler's loop over points does not run.
                     in.params[1] = -2;
                     in.grid.clear();
                   },
                   ""},
        ArraysCase{"NegativeLength", [](Inputs& in) { in.params = {-1, 0, 4, 3, 0, 0, 0, 2}; },
                   "input 2 (params) holds 8 values, at least 11 needed\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// 128 x 16777216 is 2^31 values, refused although each factor fits an int. 65536 * 65536 is 2^32,
// which would wrap to 0 in 32-bit arithmetic; the message shows the full product.
TEST(CheckDenseOutput, RefusesNegativeAndOversizedOutputs) {
  struct {
    float length, width, height;
    std::string message;
  } cases[] = {
      {4, 400, 300, ""},
      {4, 0, 300, ""},
      {4, -1, 300, "layer_width -1 and layer_height 300 must not be negative\n"},
      {4, 3, -2, "layer_width 3 and layer_height -2 must not be negative\n"},
      {128, 4096, 4096, "output of 128 x 16777216 values is too large\n"},
      {1, 65536, 65536, "output of 1 x 4294967296 values is too large\n"},
  };
  for (const auto& c : cases) {
    const std::vector<float> params = {c.length, 1, c.width, c.height, 0, 0, 0, 4, 0, 0, 0};
    EXPECT_EQ(check_dense_output(params.data()), c.message) << c.width << " x " << c.height;
  }
}

TEST(LookUpShift, NeedsATableEntryAndAShiftWithinTheOrientations) {
  std::vector<float> table(360);
  for (int k = 0; k < 360; ++k) table[k] = k / 45.0f;  // 8 orientations: 0 .. 7.98
  // Entries 10 to 14 probe the range of the whole part: -0.5 truncates to 0 and 8.9 to 8, both
  // allowed with 8 orientations, while -1, 9 and NaN are refused.
  table[10] = -0.5f;
  table[11] = -1.0f;
  table[12] = 8.9f;
  table[13] = 9.0f;
  table[14] = kNaN;
  const std::vector<float> params = {8, 1, 1, 1, 0, 0, 0, 8, 0, 0, 0};
  struct {
    float theta;
    // The count handed to the check, not the allocated size: with 90, theta 90.5 truncates to
    // index 90, one past the last entry.
    size_t tableSize;
    std::string message;
    float shift;
  } cases[] = {
      {0.0f, 360, "", 0.0f},
      {359.9f, 360, "", 359 / 45.0f},
      {-0.5f, 360, "", 0.0f},  // truncates to entry 0
      {90.5f, 90, "orientation 90.500000 has no entry in input 4 (shift_table, 90 values)\n", 0.0f},
      {-1.0f, 360, "orientation -1.000000 has no entry in input 4 (shift_table, 360 values)\n",
       0.0f},
      {kNaN, 360, "orientation nan has no entry in input 4 (shift_table, 360 values)\n", 0.0f},
      {10.5f, 360, "", -0.5f},
      {11.0f, 360, "shift -1.000000 for orientation 11.000000 must have its whole part in 0..8\n",
       0.0f},
      {12.0f, 360, "", 8.9f},
      {13.0f, 360, "shift 9.000000 for orientation 13.000000 must have its whole part in 0..8\n",
       0.0f},
      {14.0f, 360, "shift nan for orientation 14.000000 must have its whole part in 0..8\n", 0.0f},
  };
  for (const auto& c : cases) {
    // A marker that no table entry holds, so the last expectation can tell that a refused call
    // left the shift unwritten.
    float shift = 123.0f;
    EXPECT_EQ(look_up_shift(table.data(), c.tableSize, c.theta, params.data(), &shift), c.message)
        << "theta " << c.theta;
    EXPECT_EQ(shift, c.message.empty() ? c.shift : 123.0f) << "theta " << c.theta;
  }
}

}  // namespace

}  // namespace vistrel
