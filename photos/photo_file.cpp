#include "photo_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "image_integrity.h"

namespace vistrel {

namespace {

// A regular file's bytes, read for the checks before decoding; empty for anything that cannot
// be read (missing, empty, not a regular file), which the decoder then rejects. Read rather than
// mapped: a mapped file that another process shortens meanwhile would end the run with SIGBUS.
std::vector<unsigned char> ReadFileBytes(const std::string& path) {
  std::vector<unsigned char> bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
  }
  ::close(fd);
  return bytes;
}

// printf-style text, for the messages a photo gives rise to
std::string Formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Formatted(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list copy;
  va_copy(copy, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, arguments);
  va_end(arguments);
  return text;
}

std::string RefusedText(const std::string& path, const ImageHeader& header, int64_t maxPixels) {
  const auto w = static_cast<unsigned long long>(header.width);
  const auto h = static_cast<unsigned long long>(header.height);
  const auto limit = static_cast<long long>(maxPixels);
  if (header.frames > 1) {
    return Formatted(
        "Refused \"%s\": its %s header declares %llu frames of %llu x %llu pixels, above the "
        "limit of %lld pixels.\n",
        path.c_str(), FormatName(header.format), static_cast<unsigned long long>(header.frames), w,
        h, limit);
  }
  return Formatted(
      "Refused \"%s\": its %s header declares %llu x %llu pixels, above the limit of %lld "
      "pixels.\n",
      path.c_str(), FormatName(header.format), w, h, limit);
}

}  // namespace

PhotoCheck CheckPhotoBytes(const unsigned char* data, size_t size, int64_t maxPixels) {
  PhotoCheck check;
  check.header = ReadImageHeader(data, size);
  check.refused =
      check.header.sizeKnown && check.header.PixelCount() > static_cast<uint64_t>(maxPixels);
  if (!check.refused) check.damage = FindFileDamage(check.header.format, data, size);
  return check;
}

LoadedPhoto LoadPhoto(const std::string& path, int64_t maxPixels,
                      const std::function<void(const char* stage)>& onStage) {
  LoadedPhoto photo;
  PhotoCheck check;
  {
    const std::vector<unsigned char> bytes = ReadFileBytes(path);
    if (!bytes.empty()) check = CheckPhotoBytes(bytes.data(), bytes.size(), maxPixels);
  }
  if (check.refused) {
    photo.outcome = PhotoOutcome::kRefused;
    photo.problems = RefusedText(path, check.header, maxPixels);
    return photo;
  }
  if (onStage) onStage("decoding");
  cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
  if (!check.damage.empty()) {
    photo.problems += Formatted("Damaged file \"%s\": %s%s.\n", path.c_str(), check.damage.c_str(),
                                image.empty() ? "" : "; its map shows the part that could be read");
  }
  if (image.empty()) {
    photo.outcome = PhotoOutcome::kUnreadable;
    photo.problems += Formatted("Cannot open file \"%s\"\nExiting...\n", path.c_str());
    return photo;
  }
  // a format whose header told no size is held to the limit once decoded
  if (!check.header.sizeKnown && image.total() > static_cast<size_t>(maxPixels)) {
    photo.outcome = PhotoOutcome::kRefused;
    photo.problems +=
        Formatted("Refused \"%s\": it holds %d x %d pixels, above the limit of %lld pixels.\n",
                  path.c_str(), image.cols, image.rows, static_cast<long long>(maxPixels));
    return photo;
  }
  photo.image = std::move(image);
  photo.outcome =
      check.damage.empty() ? PhotoOutcome::kMapWritten : PhotoOutcome::kMapWrittenFromDamagedFile;
  return photo;
}

}  // namespace vistrel
