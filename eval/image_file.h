#pragma once

#include <opencv2/core.hpp>
#include <string>

namespace vistrel {

// Reads masks and maps so that a broken or hostile file is refused with a reason instead of
// stopping the evaluation or exhausting memory.

// Largest mask or map scored, in pixels. Scoring takes about 60 bytes per pixel (0.7 GB measured
// for 4000 x 3000), so about 3 GB at the limit.
constexpr long long kMaxImagePixels = 50'000'000;

struct ImageFile {
  cv::Mat image;        // as decoded with the flags; empty when problem is set
  std::string problem;  // "" when read, else why not ("truncated PNG file", ...)
};

// Reads the image at path with cv::imdecode flags. Before decoding, a PNG, JPEG or BMP header
// gives the declared size: an image declaring more than maxPixels pixels, or none, is refused,
// and so is a PNG or JPEG file that ends before its last chunk or end-of-image marker. Any
// failure of the decoder is caught and described. Never throws.
ImageFile ReadImageFile(const std::string& path, int flags, long long maxPixels = kMaxImagePixels);

}  // namespace vistrel
