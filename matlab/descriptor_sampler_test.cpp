/*
 * Exercises compute_descriptor on small synthetic inputs whose results can be worked out by hand.
 * Stack supplies the layers, Call the parameter vector and Grid the column-major grid table;
 * Sample brings them together, runs the sampler and returns the descriptor. Console stands in for
 * the message hook, so a test can check what was printed and how often. The tests go through the
 * sampling modes, the borders of the layers, orientation shifts and normalisation, and compare
 * with values derived from the Stack formula or with literal numbers.
 */
#include "descriptor_sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vistrel {

namespace {

// Layers whose value is 1000 (g - 1) + 100 j + 10 x + y: linear in x and y, so bilinear
// sampling reproduces the formula exactly and every value names its group, layer and pixel.
struct Stack {
  int width, height, orientations, groups;
  std::vector<float> values;

  // The fill order has to match the sampler's addressing: y varies fastest, then x, then
  // orientation, then group. With w = 4, h = 5 and o = 8, layer 1 of group 1 at (2, 3) lands at 1
  // * 20 + 2 * 5 + 3 = 33 and holds 123.
  Stack(int w, int h, int o, int g) : width(w), height(h), orientations(o), groups(g) {
    values.resize(static_cast<size_t>(w) * h * o * g);
    for (int group = 1; group <= g; ++group)
      for (int j = 0; j < o; ++j)
        for (int x = 0; x < w; ++x)
          for (int y = 0; y < h; ++y)
            values[((group - 1) * o + j) * w * h + x * h + y] = Value(group, j, x, y);
  }
  // The position is taken as double so that the same formula also gives the expected bilinear
  // value between pixels: (1.75, 2.75) in layer 0 of group 1 gives 17.5 + 2.75 = 20.25.
  static float Value(int group, int j, double x, double y) {
    return static_cast<float>(1000.0 * (group - 1) + 100.0 * j + 10.0 * x + y);
  }
};

// The first five fields are set by position in the braces; the switches default to nearest
// position, whole shift and no normalisation, and tests override them by name.
struct Call {
  int length, points, width, height, orientations;
  int spatial = 0, orientation = 0, normalization = 0;
  // The order must follow the positions in descriptor_params. The three zeros fill positions 4 to
  // 6, which the sampler does not read.
  std::vector<float> Params() const {
    return {float(length),       float(points),  float(width),       float(height),       0, 0, 0,
            float(orientations), float(spatial), float(orientation), float(normalization)};
  }
};

// grid rows {group, dx, dy}, laid out column-major as the modules receive them
std::vector<float> Grid(const std::vector<std::vector<float>>& rows) {
  const size_t n = rows.size();
  std::vector<float> grid(3 * n);
  // With three rows, the dx of row 1 goes to 1 * 3 + 1 = 4, the place the sampler reads as grid[n
  // + i].
  for (size_t i = 0; i < n; ++i)
    for (size_t c = 0; c < 3; ++c) grid[c * n + i] = rows[i][c];
  return grid;
}

struct Console {
  std::string text;
  int calls = 0;
  static void Print(const char* text, void* context) {
    auto* console = static_cast<Console*>(context);
    console->text += text;
    ++console->calls;
  }
  // The hook carries a bare pointer to this object, so the Console must outlive the call that uses
  // the hook.
  MessageHook Hook() { return {Print, this}; }
};

std::vector<float> Sample(const Stack& stack, const Call& call,
                          const std::vector<std::vector<float>>& rows, float x, float y,
                          float shift, Console* console = nullptr,
                          std::vector<float> descriptor = {}) {
  // Rejected points leave their cells untouched, so the zeros written here are what the tests
  // later see in them.
  if (descriptor.empty()) descriptor.assign(call.length, 0.0f);
  const std::vector<float> params = call.Params();
  const std::vector<float> grid = Grid(rows);
  Console ignored;
  compute_descriptor(stack.values.data(), params.data(), grid.data(), x, y, shift,
                     descriptor.data(), (console ? console : &ignored)->Hook());
  return descriptor;
}

// --- sampling modes ------------------------------------------------------------------------

struct ModeCase {
  int spatial, orientation;
  // value j of the cell for origin (1.25, 2.5) + offset (0.5, 0.25) and shift 2.25, o = 8
  double (*expected)(int j);
};

// The argument is the layer being read, with the shift already applied by the test. The position
// is (1.25 + 0.5, 2.5 + 0.25) = (1.75, 2.75), which floors to pixel (1, 2).
double NearestAt(int j) { return Stack::Value(1, j, 1, 2); }
double BilinearAt(int j) { return Stack::Value(1, j, 1.75, 2.75); }

class ComputeDescriptorModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ComputeDescriptorModes, SampleShiftAndBlendAsTheModeSays) {
  const ModeCase& mode = GetParam();
  const Stack stack(4, 5, 8, 1);
  Call call{8, 1, 4, 5, 8};
  call.spatial = mode.spatial;
  call.orientation = mode.orientation;
  const std::vector<float> d = Sample(stack, call, {{1, 0.5f, 0.25f}}, 1.25f, 2.5f, 2.25f);
  for (int j = 0; j < 8; ++j) {
    // The integer part of shift 2.25 turns the axis by two layers, so value 7 reads layer 1.
    double want = mode.expected((j + 2) % 8);
    // The fraction 0.25 mixes in the next layer, wrapping at the end. In nearest mode value 5
    // reads layer 7 (712) and blends with layer 0 (12): 0.75 * 712 + 0.25 * 12 = 537.
    if (mode.orientation == 1) want = 0.75 * want + 0.25 * mode.expected((j + 3) % 8);
    EXPECT_NEAR(d[j], want, 1e-3) << "value " << j;
  }
}

INSTANTIATE_TEST_SUITE_P(AllFour, ComputeDescriptorModes,
                         ::testing::Values(ModeCase{0, 0, NearestAt}, ModeCase{0, 1, NearestAt},
                                           ModeCase{1, 0, BilinearAt}, ModeCase{1, 1, BilinearAt}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) {
                           // Test names must be unique within the suite and made of letters and
                           // digits, hence the joined words, such as NearestOneOrientation.
                           return std::string(info.param.spatial == 1 ? "Bilinear" : "Nearest") +
                                  (info.param.orientation == 1 ? "BlendedOrientations"
                                                               : "OneOrientation");
                         });

TEST(ComputeDescriptor, OtherSwitchValuesSampleNothingButStillNormalise) {
  const Stack stack(4, 5, 1, 1);
  // The first three cases carry a switch outside 0 and 1, which skips sampling altogether. The
  // last two have valid switches but a point count of 0 or below, so the loop over the points
  // never runs.
  struct {
    int points, spatial, orientation;
  } cases[] = {{1, 2, 0}, {1, 0, 2}, {1, -1, 1}, {0, 0, 0}, {-3, 1, 1}};
  for (const auto& c : cases) {
    Call call{3, c.points, 4, 5, 1};
    call.spatial = c.spatial;
    call.orientation = c.orientation;
    // Kind 2 works over descriptor_length and not over the points, so it still has values to
    // normalise when there are no cells: 0, 3, 4 has norm 5.
    call.normalization = 2;
    // the value at (2, 3) would be 23; the caller's 3 and 4 are normalised over 3 values
    const std::vector<float> d = Sample(stack, call, {{1, 0, 0}}, 2, 3, 0, nullptr, {0, 3, 4});
    EXPECT_EQ(d, (std::vector<float>{0.0f, 0.6f, 0.8f}))
        << "points " << c.points << " switches " << c.spatial << " " << c.orientation;
  }
}

TEST(ComputeDescriptor, GridPointsReadTheirOwnGroupIntoTheirOwnCell) {
  const Stack stack(4, 5, 2, 2);
  const Call call{6, 3, 4, 5, 2};
  // Cells follow the order of the grid rows, not of the groups: the first cell reads group 2 at
  // (2, 1), giving 1021 and 1121. The third point falls at x = 10, outside the four columns, and
  // its cell stays zero.
  const std::vector<float> d =
      Sample(stack, call, {{2, 1, 0}, {1, 0, 1}, {1, 9, 0}}, 1, 1, 0, nullptr);
  EXPECT_EQ(d, (std::vector<float>{Stack::Value(2, 0, 2, 1), Stack::Value(2, 1, 2, 1),
                                   Stack::Value(1, 0, 1, 2), Stack::Value(1, 1, 1, 2), 0, 0}));
}

// --- acceptance at the borders -----------------------------------------------------------

struct BorderCase {
  const char* name;
  int spatial;
  // The test samples from origin (0, 0), so the offsets are the sampled position itself.
  float dx, dy;
  bool accepted;
  double value;  // expected when accepted
};

class ComputeDescriptorBorders : public ::testing::TestWithParam<BorderCase> {};

TEST_P(ComputeDescriptorBorders, AcceptOnlyPointsWhoseReadsLieInTheLayer) {
  const BorderCase& c = GetParam();
  const Stack stack(4, 5, 1, 1);  // x in 0..3, y in 0..4
  Call call{1, 1, 4, 5, 1};
  call.spatial = c.spatial;
  const std::vector<float> d = Sample(stack, call, {{1, c.dx, c.dy}}, 0, 0, 0);
  if (c.accepted) {
    EXPECT_NEAR(d[0], c.value, 1e-4);
  } else {
    // Exact comparison is right here, because a rejected point writes nothing. Accepted cases need
    // a non-zero expected value, or they would look the same as an untouched cell.
    EXPECT_EQ(d[0], 0.0f);
  }
}

// Comparisons with NaN are false, so the sampler's range test rejects such a coordinate before it
// is converted to an integer.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// On the 4 x 5 layer, nearest mode accepts x in [0, 4) and y in [0, 5). Bilinear mode needs a
// neighbour to the right and below, and truncates toward zero, so it accepts x in (-1, 3) and y in
// (-1, 4). For x = -0.5, y = 1 the result is 1.5 * 1 - 0.5 * 11 = -4.
INSTANTIATE_TEST_SUITE_P(
    NearestAndBilinear, ComputeDescriptorBorders,
    ::testing::Values(BorderCase{"NearestLastColumn", 0, 3.5f, 1, true, 31},
                      BorderCase{"NearestLastRow", 0, 1, 4.9f, true, 14},
                      BorderCase{"NearestPastLastColumn", 0, 4, 1, false, 0},
                      // y = height would read row 0 of the next column, or past the layers
                      BorderCase{"NearestPastLastRow", 0, 1, 5, false, 0},
                      BorderCase{"NearestPastLastRowOfLastColumn", 0, 3, 5, false, 0},
                      BorderCase{"NearestJustAboveTheBottom", 0, 3, 4.99f, true, 34},
                      BorderCase{"NearestMinusHalf", 0, -0.5f, 1, false, 0},
                      BorderCase{"NearestNaN", 0, kNaN, 1, false, 0},
                      BorderCase{"BilinearLastColumn", 1, 3, 1, false, 0},
                      BorderCase{"BilinearLastRow", 1, 1, 4.25f, false, 0},
                      BorderCase{"BilinearBeforeLastColumn", 1, 2.5f, 3.5f, true, 28.5},
                      // base 0 with ax = -0.5: weights 1.5 and -0.5 extrapolate along x
                      BorderCase{"BilinearMinusHalf", 1, -0.5f, 1, true, -4},
                      BorderCase{"BilinearMinusOne", 1, -1, 1, false, 0},
                      BorderCase{"BilinearNaN", 1, 1, kNaN, false, 0},
                      BorderCase{"BilinearBeyondInt", 1, 3e9f, 1, false, 0},
                      BorderCase{"NearestBeyondInt", 0, -3e9f, 1, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- orientation shifts ------------------------------------------------------------------

TEST(ComputeDescriptor, ShiftTurnsTheOrientationAxis) {
  const Stack stack(2, 2, 8, 1);
  // A shift whose integer part equals the orientation count is valid and acts as a full turn: the
  // sampler's first run over the layers is then empty and the second one covers layers 0 to 7 in
  // order.
  struct {
    float shift;
    int orientation;
    std::vector<int> layers;  // the layer value j comes from, before any blending
    // Zero for the modes that ignore the fraction, even at shift 2.25, so one blending formula
    // serves every case.
    float fraction;
  } cases[] = {
      {2.0f, 0, {2, 3, 4, 5, 6, 7, 0, 1}, 0.0f},
      {2.25f, 0, {2, 3, 4, 5, 6, 7, 0, 1}, 0.0f},  // integer-shift modes drop the fraction
      {2.25f, 1, {2, 3, 4, 5, 6, 7, 0, 1}, 0.25f},
      {8.0f, 0, {0, 1, 2, 3, 4, 5, 6, 7}, 0.0f},
      {8.5f, 1, {0, 1, 2, 3, 4, 5, 6, 7}, 0.5f},
      {0.0f, 1, {0, 1, 2, 3, 4, 5, 6, 7}, 0.0f},
  };
  for (const auto& c : cases) {
    Call call{8, 1, 2, 2, 8};
    call.orientation = c.orientation;
    const std::vector<float> d = Sample(stack, call, {{1, 0, 0}}, 1, 0, c.shift);
    for (int j = 0; j < 8; ++j) {
      const double here = Stack::Value(1, c.layers[j], 1, 0);
      // The neighbour is taken from the already turned order. At shift 8.5 value 7 mixes layer 7
      // (710) with layer 0 (10) and becomes 360.
      const double next = Stack::Value(1, c.layers[(j + 1) % 8], 1, 0);
      EXPECT_FLOAT_EQ(d[j], (1 - c.fraction) * here + c.fraction * next)
          << "shift " << c.shift << " value " << j;
    }
  }
}

// --- normalisation -----------------------------------------------------------------------

// A descriptor of two cells of two values; the layers hold the values the cells should get.
std::vector<float> Normalise(int kind, const std::vector<float>& cells, int length,
                             Console* console = nullptr) {
  // With a single pixel per layer, layer j of group g sits at index (g - 1) * 2 + j, so the four
  // numbers in cells are the layer memory in order.
  Stack stack(1, 1, 2, 2);
  stack.values = cells;  // group 1 -> cell 0, group 2 -> cell 1
  Call call{length, 2, 1, 1, 2};
  call.normalization = kind;
  std::vector<float> descriptor(length, 0.0f);
  // The extra value shows how far a kind reaches: per-cell normalisation leaves it alone, while
  // the kinds that work over descriptor_length include it.
  if (length > 4) descriptor[4] = 12.0f;  // a value beyond the cells, left there by the caller
  return Sample(stack, call, {{1, 0, 0}, {2, 0, 0}}, 0, 0, 0, console, descriptor);
}

// Length 5 puts the caller's 12 behind the two cells. Kind 2 on 3, 0, 0, 4, 12 has norm sqrt(9 +
// 16 + 144) = 13. Kind 3 ends its last pass with the clamp, so its result need not have unit
// length: five equal values renormalise to about 0.447 and are cut to 0.154 again.
TEST(ComputeDescriptor, NormalisationKinds) {
  struct {
    int kind;
    std::vector<float> cells;
    std::vector<float> expected;
  } cases[] = {
      {0, {3, 4, 0, 0}, {3, 4, 0, 0, 12}},
      // each cell on its own; the zero cell stays zero, not NaN; the tail is no cell
      {1, {3, 4, 0, 0}, {0.6f, 0.8f, 0, 0, 12}},
      // the first descriptor_length values together
      {2, {3, 0, 0, 4}, {3 / 13.0f, 0, 0, 4 / 13.0f, 12 / 13.0f}},
      {2, {0, 0, 0, 0}, {0, 0, 0, 0, 1}},
      // one value: normalised to 1 and clamped in each of the five passes
      {3, {0, 0, 7, 0}, {0, 0, 0.154f, 0, 0.154f}},
      // the small values pass 0.154 only once the big ones are clamped and the rest renormalised
      {3, {1, 1, 1, 10}, {0.154f, 0.154f, 0.154f, 0.154f, 0.154f}},
  };
  for (const auto& c : cases) {
    const std::vector<float> d = Normalise(c.kind, c.cells, 5);
    for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(d[i], c.expected[i]) << "kind " << c.kind;
  }
}

TEST(ComputeDescriptor, ClampedKindStopsAfterAPassWithoutClamping) {
  // 50 equal values normalise to 1/sqrt(50) = 0.1414 <= 0.154 and stay a unit vector
  Stack flat(1, 1, 50, 1);
  // Equal values replace the coordinate formula, and one cell of 50 orientations makes up the
  // whole descriptor.
  flat.values.assign(50, 2.0f);
  Call call{50, 1, 1, 1, 50};
  call.normalization = 3;
  const std::vector<float> d = Sample(flat, call, {{1, 0, 0}}, 0, 0, 0);
  // The squared sum is 50 * 4 = 200, so each value is 2 / sqrt(200); a clamped value would show up
  // as 0.154.
  for (float v : d) EXPECT_FLOAT_EQ(v, static_cast<float>(2.0 / std::sqrt(200.0)));
}

TEST(ComputeDescriptor, NoPointInsideLeavesAZeroDescriptorUnderEveryKind) {
  const Stack stack(3, 3, 4, 1);
  for (int kind = 0; kind <= 3; ++kind) {
    Call call{8, 2, 3, 3, 4};
    call.normalization = kind;
    call.spatial = 1;
    // With bilinear sampling on 3 x 3 layers the base must be 0 or 1 on both axes; x = 5 and y =
    // -2 both miss.
    const std::vector<float> d = Sample(stack, call, {{1, 5, 0}, {1, 0, -2}}, 0, 0, 0);
    // Dividing by a zero norm would give NaN, which compares unequal to 0 and would fail here.
    EXPECT_EQ(d, std::vector<float>(8, 0.0f)) << "kind " << kind;
  }
}

TEST(ComputeDescriptor, UnknownKindReportsOnceAndKeepsTheSampledValues) {
  for (int kind : {4, -1, 17}) {
    Console console;
    const std::vector<float> d = Normalise(kind, {3, 4, 5, 6}, 4, &console);
    EXPECT_EQ(d, (std::vector<float>{3, 4, 5, 6}));
    EXPECT_EQ(console.text, "\nunknown normalization\n");
    // One message for two cells: the kind is examined once per descriptor, after sampling.
    EXPECT_EQ(console.calls, 1);
  }
  // A known kind must leave the hook uncalled; the returned values do not matter here.
  Console quiet;
  Normalise(2, {3, 4, 5, 6}, 4, &quiet);
  EXPECT_EQ(quiet.calls, 0);
}

}  // namespace

}  // namespace vistrel
