#pragma once

namespace vistrel {

// The method's parameters, read by every image of a run. The defaults are the method's own; the
// command line changes only scales[1] and scales[2] (and areas with them) and workSize.
struct SaliencyParams {
  int scales[3] = {3, 17, 33};  // side of the square a region of each scale must hold, finest first
  int areas[3] = {9, 289, 1089};  // scales[s] squared: smallest region area per scale
  float unaryWeights[4] = {0.5f, 4.0f, 2.0f, 0.01f};  // per inference tree level 0..3
  float pairWeights[4] = {4.0f, 4.0f, 0.01f, 0.01f};  // per level of an edge's child end

  // Colour difference (CIE 1976 Delta E) below which the segmentation joins adjacent regions as
  // one flat area.
  float segmentationParam = 6.5f;
  // Side of the window in which a pixel must hold the smallest colour gradient to seed a region
  // of the over-segmentation (odd, at least 3); widened in proportion on photos above 640 x 480.
  int markerWindow = 7;
  // Edge-preserving smoothing before segmentation: spatial and range sigma of the domain
  // transform (pixels, 8-bit colour levels).
  float smoothingSpatialSigma = 3060.0f;
  float smoothingRangeSigma = 20.4f;
  // Longest side, in pixels, at which a larger photo is analysed: it is shrunk by area averaging
  // and its map brought back to the photo's size along the photo's edges. 0 analyses every photo
  // at its own size; a photo no larger than the working size is analysed as it is.
  int workSize = 0;
};

}  // namespace vistrel
