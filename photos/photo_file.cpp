/*
 * Reads photo and map files into memory, judges them by header and structure, and only then lets
 * the image library decode them. LoadPhoto takes a photo from bytes through CheckPhotoBytes to
 * cv::imread and turns each way of failing into an outcome and message lines. MapFileProblem puts
 * an existing map through the same structural check and then decodes it, and HasWholeMap feeds it
 * the sizes taken from the photo's header. Nothing is cached between calls: each one reads its
 * files afresh.
 */
#include "photo_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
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
  // Type and size come from the open descriptor, so they describe the very file that is read, even
  // if the path is replaced meanwhile.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      // Zero means the file became shorter after its size was taken, and a negative result is a
      // real read error. Either way the bytes so far are kept.
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    // Drops the unfilled tail, which would otherwise look like zero bytes of the file: if 1000
    // were expected and 600 came, 600 remain.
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
  // The measuring call uses up the argument list it is given, so it gets a copy and the original
  // is left for the writing call.
  va_copy(copy, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  // The size passed includes the terminating zero, which lands on the string's own terminator: for
  // 42 printed with %d, length is 2 and the size passed is 3. A failed measurement gives an empty
  // text.
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, arguments);
  va_end(arguments);
  return text;
}

std::string RefusedText(const std::string& path, const ImageHeader& header, int64_t maxPixels) {
  // The casts give the arguments exactly the types that %llu and %lld expect, whatever types the
  // platform uses for the fixed-width integers.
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

// The file's bytes; its errno when it cannot be read or is no regular file.
std::vector<unsigned char> ReadFileBytes(const std::string& path, int& error) {
  // The other overload returns an empty vector for a missing file and an empty one alike, so the
  // cause is looked up here first. With error 0, callers take an empty result to mean an empty
  // file.
  error = 0;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    error = errno;
  } else if (!S_ISREG(info.st_mode)) {
    error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
  } else if (::access(path.c_str(), R_OK) != 0) {
    error = errno;
  }
  return error == 0 ? ReadFileBytes(path) : std::vector<unsigned char>();
}

// Formats that the image library of this system does not read, by their first bytes.
const char* UnreadFormatName(const std::vector<unsigned char>& bytes) {
  const auto startsWith = [&](const char* magic) {
    const size_t length = std::strlen(magic);
    return bytes.size() >= length && std::memcmp(bytes.data(), magic, length) == 0;
  };
  if (startsWith("GIF87a") || startsWith("GIF89a")) return "GIF";
  if (bytes.size() >= 12 && std::memcmp(bytes.data() + 4, "ftyp", 4) == 0) return "HEIF/AVIF";
  if (startsWith("8BPS")) return "Photoshop";
  if (startsWith("%PDF")) return "PDF";
  if (startsWith("\xFF\x0A")) return "JPEG XL";
  return nullptr;
}

}  // namespace

PhotoCheck CheckPhotoBytes(const unsigned char* data, size_t size, int64_t maxPixels) {
  PhotoCheck check;
  check.header = ReadImageHeader(data, size);
  // The limit itself is allowed: 40 x 50 pixels pass a limit of 2000 and are refused at 1999. A
  // header without a size is not refused here; LoadPhoto measures the decoded picture instead.
  check.refused =
      check.header.sizeKnown && check.header.PixelCount() > static_cast<uint64_t>(maxPixels);
  // A refused photo keeps an empty damage text because its structure was not examined.
  if (!check.refused) check.damage = FindFileDamage(check.header.format, data, size);
  return check;
}

LoadedPhoto LoadPhoto(const std::string& path, int64_t maxPixels,
                      const std::function<void(const char* stage)>& onStage) {
  LoadedPhoto photo;
  PhotoCheck check;
  {
    // The block frees these bytes before cv::imread reads the file again, so they are not held
    // alongside the decoded picture. If nothing could be read, check keeps its defaults and the
    // decoder's failure decides the outcome.
    const std::vector<unsigned char> bytes = ReadFileBytes(path);
    if (!bytes.empty()) check = CheckPhotoBytes(bytes.data(), bytes.size(), maxPixels);
  }
  if (check.refused) {
    // Returning before cv::imread is what keeps the declared pixels from being allocated.
    photo.outcome = PhotoOutcome::kRefused;
    photo.problems = RefusedText(path, check.header, maxPixels);
    return photo;
  }
  if (onStage) onStage("decoding");
  cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
  // Damage does not stop the decoding, since part of the picture may still come out; the message
  // says so only when it did.
  if (!check.damage.empty()) {
    photo.problems += Formatted("Damaged file \"%s\": %s%s.\n", path.c_str(), check.damage.c_str(),
                                image.empty() ? "" : "; its map shows the part that could be read");
  }
  if (image.empty()) {
    // A damaged file without a picture collects four lines: the damage, the two fixed ones and the
    // reason. UnreadableReason, which reads the file again, is asked only when no damage explains
    // the failure.
    photo.outcome = PhotoOutcome::kUnreadable;
    photo.problems += Formatted("Cannot open file \"%s\"\nExiting...\n", path.c_str());
    // the defined lines above say "Exiting..." although only this file is left out
    const std::string reason =
        check.damage.empty() ? UnreadableReason(path) : "could not be decoded, being damaged";
    photo.problems += Formatted("\"%s\" %s; only this file is skipped, the run goes on.\n",
                                path.c_str(), reason.c_str());
    return photo;
  }
  // a format whose header told no size is held to the limit once decoded
  if (!check.header.sizeKnown && image.total() > static_cast<size_t>(maxPixels)) {
    // The decoded picture stays in the local variable and is freed on return, so photo.image is
    // empty here as for the other refusal.
    photo.outcome = PhotoOutcome::kRefused;
    photo.problems +=
        Formatted("Refused \"%s\": it holds %d x %d pixels, above the limit of %lld pixels.\n",
                  path.c_str(), image.cols, image.rows, static_cast<long long>(maxPixels));
    return photo;
  }
  photo.image = std::move(image);
  // No map is written in this function; the outcome becomes true only once the caller has written
  // one.
  photo.outcome =
      check.damage.empty() ? PhotoOutcome::kMapWritten : PhotoOutcome::kMapWrittenFromDamagedFile;
  return photo;
}

std::string MapFileProblem(const std::string& mapPath, const std::vector<cv::Size>& photoSizes) {
  int error = 0;
  const std::vector<unsigned char> map = ReadFileBytes(mapPath, error);
  if (error != 0) return Formatted("it cannot be read: %s", std::strerror(error));
  if (map.empty()) return "it is empty";
  const ImageHeader header = ReadImageHeader(map.data(), map.size());
  if (header.format != ImageFormat::kPng || !header.sizeKnown) return "it is not a PNG file";
  // Checked before decoding, because a decoder may return a picture from an incomplete file.
  const std::string damage = FindFileDamage(ImageFormat::kPng, map.data(), map.size());
  if (!damage.empty()) return damage;
  cv::Mat decoded;
  try {
    // IMREAD_UNCHANGED keeps the file's own depth and channels; a converting mode would hide a
    // colour or 16-bit map from the type test below.
    decoded = cv::imdecode(map, cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception&) {
    decoded.release();
  }
  if (decoded.empty()) return "it cannot be decoded";
  if (decoded.type() != CV_8UC1) return "it is not one 8-bit channel";
  for (const cv::Size& size : photoSizes) {
    if (decoded.size() == size) return "";
  }
  // Comes before the last message, which needs a first element to name. That message compares with
  // the first size only, even when several were allowed.
  if (photoSizes.empty()) return "the photo's size is not known";
  return Formatted("it is %d x %d pixels, the photo %d x %d", decoded.cols, decoded.rows,
                   photoSizes.front().width, photoSizes.front().height);
}

bool HasWholeMap(const std::string& photoPath, const std::string& mapPath) {
  ImageHeader photoHeader;
  {
    const std::vector<unsigned char> photo = ReadFileBytes(photoPath);
    photoHeader = ReadImageHeader(photo.data(), photo.size());
  }
  // a photo whose header tells no size (or an absurd one) is mapped again
  if (!photoHeader.sizeKnown || photoHeader.width > INT32_MAX || photoHeader.height > INT32_MAX) {
    return false;
  }
  const int width = static_cast<int>(photoHeader.width);
  const int height = static_cast<int>(photoHeader.height);
  // Only the photo's header was consulted, so a map of a damaged photo can count as whole too. For
  // a photo of 200 x 150, a map of 150 x 200 also passes.
  return MapFileProblem(mapPath, {cv::Size(width, height), cv::Size(height, width)}).empty();
}

std::string UnreadableReason(const std::string& path) {
  int error = 0;
  const std::vector<unsigned char> bytes = ReadFileBytes(path, error);
  if (error != 0) return Formatted("cannot be read: %s", std::strerror(error));
  if (bytes.empty()) return "is empty";
  // Asked before the header is parsed, so that these files get the message naming their format.
  if (const char* format = UnreadFormatName(bytes))
    return Formatted("is a %s file, a format the image library does not read", format);
  const ImageHeader header = ReadImageHeader(bytes.data(), bytes.size());
  if (header.format == ImageFormat::kUnknown) return "is not an image in any format read here";
  return Formatted("holds %s data that could not be decoded", FormatName(header.format));
}

}  // namespace vistrel
