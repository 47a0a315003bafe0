#pragma once
// Fingerprints of what the pipeline makes of a photo: the three label maps of the segmentation
// and the saliency map. Speed work must leave every one of them unchanged; the checked-in table
// tests/map_hashes.txt holds them for the sample photos and a few synthetic ones.

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace vistrel {

struct MapHashes {
  uint64_t labels[3] = {0, 0, 0};  // label maps of scales 0, 1, 2 as the segmentation leaves them
  uint64_t map = 0;                // the saliency map
};

// 64-bit FNV-1a over the matrix's type, rows, columns and bytes in raster order.
uint64_t HashMatrix(const cv::Mat& matrix);

// Runs the pipeline with the default parameters on image (CV_8UC3) and hashes its outputs.
MapHashes HashPipeline(const cv::Mat& image);

// One line of the table: "<name> <labels 0> <labels 1> <labels 2> <map>", hashes in hex.
std::string FormatHashes(const std::string& name, const MapHashes& hashes);

// Parses a line made by FormatHashes; false for comments, blank lines and anything else.
bool ParseHashes(const std::string& line, std::string& name, MapHashes& hashes);

// Small photos made from a fixed seed, chosen to reach the pipeline's corners: a plain object
// on noise, odd sizes, a photo above 640 x 480, a flat photo, one-pixel lines.
struct SyntheticPhoto {
  std::string name;
  cv::Mat image;  // CV_8UC3
};
std::vector<SyntheticPhoto> SyntheticPhotos();

}  // namespace vistrel
