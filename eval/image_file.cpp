/*
 * Loads a whole file into memory and passes the same bytes through a header check, a structure
 * check and finally the decoder. The order matters: the declared size is tested before imdecode
 * can allocate the pixels. Each failing step fills problem and returns at once, leaving the image
 * empty, so callers need to test problem alone.
 */
#include "image_file.h"

#include <fstream>
#include <iterator>
#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "image_header.h"
#include "image_integrity.h"

namespace vistrel {

ImageFile ReadImageFile(const std::string& path, int flags, long long maxPixels) {
  ImageFile result;
  std::vector<unsigned char> bytes;
  try {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      result.problem = "cannot be opened";
      return result;
    }
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad()) {
      result.problem = "cannot be read";
      return result;
    }
  } catch (const std::exception& error) {
    result.problem = std::string("cannot be read: ") + error.what();
    return result;
  }
  if (bytes.empty()) {
    result.problem = "empty file";
    return result;
  }

  // the program's own header and structure checks, so that both tools refuse the same files
  const ImageHeader header = ReadImageHeader(bytes.data(), bytes.size());
  const std::string format = FormatName(header.format);
  // When the header gives no size, the limit cannot be applied here and the file goes on to the
  // next checks.
  if (header.sizeKnown) {
    const std::string size = std::to_string(header.width) + "x" + std::to_string(header.height);
    if (header.width == 0 || header.height == 0) {
      result.problem = format + " header declares " + size + " pixels";
      return result;
    }
    if (header.PixelCount() > static_cast<uint64_t>(maxPixels)) {
      result.problem = format + " header declares " + size + " pixels, more than the limit of " +
                       std::to_string(maxPixels);
      return result;
    }
  }
  const std::string damage = FindFileDamage(header.format, bytes.data(), bytes.size());
  if (!damage.empty()) {
    // This relies on the wording of FindFileDamage: a text starting with "it ends" is reported as
    // truncation, any other as damage with the text in brackets.
    result.problem = damage.rfind("it ends", 0) == 0
                         ? "truncated " + format + " file"
                         : "damaged " + format + " file (" + damage + ")";
    return result;
  }

  try {
    result.image = cv::imdecode(bytes, flags);
  } catch (const cv::Exception& error) {
    result.problem = "cannot be decoded: " + error.err;
    return result;
  } catch (const std::exception& error) {
    result.problem = std::string("cannot be decoded: ") + error.what();
    return result;
  }
  // imdecode can return an empty image without throwing, as for bytes in no known format, so this
  // case needs its own test.
  if (result.image.empty()) result.problem = "not an image the decoders can read";
  return result;
}

}  // namespace vistrel
