// The fields of the descriptor parameter vector (params): a single array that the MATLAB
// scripts build and pass to gridhist_dense and gridhist_point, read by position. Counts and
// switches are stored as floats and become integers by truncation toward zero.
#pragma once

namespace vistrel::descriptor_params {

constexpr int kDescriptorLength = 0;  // values in one descriptor (>= points * orientations)
constexpr int kGridPointCount = 1;    // rows of the grid table = cells of a descriptor
constexpr int kLayerWidth = 2;        // columns of a layer (x extent)
constexpr int kLayerHeight = 3;       // rows of a layer (y extent), the faster index in memory
// positions 4 to 6 belong to the scripts that build the vector and the grid
constexpr int kOrientationCount = 7;          // layers per layer group = values per cell
constexpr int kSpatialInterpolation = 8;      // 0 nearest position, 1 bilinear
constexpr int kOrientationInterpolation = 9;  // 0 whole shift only, 1 with its fraction
constexpr int kNormalization = 10;            // kind 0, 1, 2 or 3
constexpr int kCount = 11;                    // values the vector holds at least

}  // namespace vistrel::descriptor_params
