// Size checks of the descriptor modules. compute_descriptor trusts its inputs, so the modules
// refuse a call whose arrays are too small for what params, grid and the orientation address,
// rather than read past them and take the whole session down.
#pragma once

#include <cstddef>
#include <string>

namespace vistrel {

// The descriptor inputs as the modules receive them: pointers to MATLAB's data and the
// number of values each array holds.
struct DescriptorArrays {
  std::size_t histogramsCount;
  const float* params;
  std::size_t paramsCount;
  const float* grid;
  std::size_t gridCount;
};

// Checks params (at least 11 values; the counts and switches finite and within int range;
// descriptor_length >= grid_point_count * orientation_count), grid (3 values per point, every
// group from 1 to the int range) and histograms (enough values for the largest group). Returns
// the message for the first problem, "\n"-terminated, or an empty string when the call is safe.
std::string check_descriptor_arrays(const DescriptorArrays& arrays);

// Checks the dense output: layer_width and layer_height not negative, and
// descriptor_length x (layer_width * layer_height) within 32-bit array dimensions.
// Expects params already accepted by check_descriptor_arrays.
std::string check_dense_output(const float* params);

// Looks up the shift for orientation theta in shift_table (shiftCount values): trunc(theta) must
// index the table and the shift's integer part must lie in 0 .. orientation_count
// (params[descriptor_params::kOrientationCount]).
// Writes the shift on success. Expects params already accepted by check_descriptor_arrays.
std::string look_up_shift(const float* shiftTable, std::size_t shiftCount, float theta,
                          const float* params, float* shift);

}  // namespace vistrel
