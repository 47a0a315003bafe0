/*
 * Encodes small photos in memory, leaves them whole, cuts them or alters single bytes, and checks
 * what FindFileDamage says about the result. An empty string stands for nothing found, and any
 * other text is the fault itself. Two of the tests compare that text word for word, so rewording a
 * message in the checker means changing it here too.
 */
#include "image_integrity.h"

#include <gtest/gtest.h>

#include <cstring>
#include <opencv2/imgproc.hpp>
#include <string>

#include "hostile_files.h"

namespace vistrel {

namespace {

using hostile::Bytes;

// An empty vector goes in as a null pointer with size 0, which the size tests in FindFileDamage
// turn away before any byte is read.
std::string Damage(ImageFormat format, const Bytes& bytes) {
  return FindFileDamage(format, bytes.empty() ? nullptr : bytes.data(), bytes.size());
}

struct CompleteFile {
  const char* name;
  ImageFormat format;
  Bytes bytes;
};

// The JPEG variants take different paths through the marker walk: a progressive file has several
// scans, so the walk returns to marker segments after coded data, and a restart interval of 1 puts
// 0xD0 to 0xD7 markers inside the coded data, which must not end the scan.
std::vector<CompleteFile> CompleteFiles() {
  const cv::Mat photo = hostile::SmallPhoto(40, 56);
  cv::Mat grey;
  cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
  return {
      {"baseline jpeg", ImageFormat::kJpeg, hostile::Encode(photo, ".jpg")},
      {"progressive jpeg", ImageFormat::kJpeg,
       hostile::Encode(photo, ".jpg", {cv::IMWRITE_JPEG_PROGRESSIVE, 1})},
      {"jpeg with restart markers", ImageFormat::kJpeg,
       hostile::Encode(photo, ".jpg", {cv::IMWRITE_JPEG_RST_INTERVAL, 1})},
      {"grey jpeg", ImageFormat::kJpeg, hostile::Encode(grey, ".jpg")},
      {"png", ImageFormat::kPng, hostile::Encode(photo, ".png")},
      {"grey png", ImageFormat::kPng, hostile::Encode(grey, ".png")},
  };
}

TEST(FindFileDamage, CompleteFilesAndTrailingBytesAreWhole) {
  for (const CompleteFile& file : CompleteFiles()) {
    EXPECT_EQ(Damage(file.format, file.bytes), "") << file.name;
    Bytes trailing = file.bytes;
    // The added 0xFF 0xD8 looks like the start of another JPEG; the walk has already returned at
    // the end marker or end chunk and does not reach it.
    trailing.insert(trailing.end(), {0, 0, 0xFF, 0xD8, 'x'});
    EXPECT_EQ(Damage(file.format, trailing), "") << file.name;
  }
}

// Cut anywhere before its end marker, every file is damaged.
TEST(FindFileDamage, EveryCutIsFound) {
  for (const CompleteFile& file : CompleteFiles()) {
    // a JPEG's end marker is its last two bytes, a PNG's end chunk its last twelve
    const size_t end = file.bytes.size() - (file.format == ImageFormat::kJpeg ? 2 : 12);
    // Shorter cuts are left out because FindFileDamage returns an empty string below 2 bytes of
    // JPEG or 8 of PNG. The last cut, keep == end, removes exactly the end marker or end chunk.
    for (size_t keep = file.format == ImageFormat::kJpeg ? 2 : 8; keep <= end; ++keep) {
      const std::string damage = Damage(file.format, hostile::Cut(file.bytes, keep));
      ASSERT_NE(damage, "") << file.name << " cut at " << keep;
    }
  }
}

TEST(FindFileDamage, NamesWhatIsWrong) {
  const Bytes jpeg = hostile::Encode(hostile::SmallPhoto(), ".jpg");
  const Bytes png = hostile::Encode(hostile::SmallPhoto(), ".png");
  const size_t scan = hostile::JpegScanStart(jpeg);
  const size_t data = hostile::PngDataStart(png);
  ASSERT_GT(scan, 0u);
  ASSERT_GT(data, 0u);
  Bytes flipped = png;
  flipped[data + 5] ^= 0x10;
  Bytes garbage = jpeg;
  garbage.insert(garbage.begin() + 2, {'x', 'y'});  // bytes where the next marker should be
  Bytes noHeader = png;
  // Offset 12 is the first chunk's type: 8 signature bytes, then 4 of length. The checksum no
  // longer matches either, but the type is tested first, so the header message wins.
  std::memcpy(noHeader.data() + 12, "IHDX", 4);
  // A cut exactly at the scan's coded data still counts as inside the scan, since its header has
  // been passed. For PNG, dropping the last 12 bytes leaves no remainder, which separates "before
  // its end chunk" from "inside a chunk".
  const struct {
    const char* name;
    ImageFormat format;
    Bytes bytes;
    const char* damage;
  } cases[] = {
      {"jpeg cut at 10%", ImageFormat::kJpeg, hostile::Cut(jpeg, jpeg.size() / 10),
       "it ends inside a marker segment"},
      {"jpeg cut in its scan", ImageFormat::kJpeg, hostile::Cut(jpeg, scan + 40),
       "it ends inside a scan, before the end-of-image marker"},
      {"jpeg of headers only", ImageFormat::kJpeg, hostile::Cut(jpeg, scan),
       "it ends inside a scan, before the end-of-image marker"},
      {"jpeg with stray bytes", ImageFormat::kJpeg, garbage,
       "it holds bytes where a marker should stand"},
      {"jpeg without scan",
       ImageFormat::kJpeg,
       {0xFF, 0xD8, 0xFF, 0xD9},
       "it ends before any image data"},
      {"png cut in its data", ImageFormat::kPng, hostile::Cut(png, data + 30),
       "it ends inside a chunk"},
      {"png cut between chunks", ImageFormat::kPng, hostile::Cut(png, png.size() - 12),
       "it ends before its end chunk"},
      {"png with a flipped bit", ImageFormat::kPng, flipped, "a chunk fails its checksum"},
      {"png without header chunk", ImageFormat::kPng, noHeader,
       "it does not start with its header chunk"},
  };
  for (const auto& c : cases) EXPECT_EQ(Damage(c.format, c.bytes), c.damage) << c.name;
}

// Real header segments (quantisation and Huffman tables, frame header, even a scan header) with no
// coded data after them, ended by the end marker: nothing of the picture is in the file (the
// image library decodes the second to a grey picture, warning only on standard error).
TEST(FindFileDamage, JpegWithHeadersButNoScanIsDamaged) {
  const Bytes jpeg = hostile::Encode(hostile::SmallPhoto(), ".jpg");
  const size_t scan = hostile::JpegScanStart(jpeg);
  ASSERT_GT(scan, 0u);
  size_t scanHeader = scan;  // where the start-of-scan marker stands
  while (scanHeader > 2 && !(jpeg[scanHeader] == 0xFF && jpeg[scanHeader + 1] == 0xDA))
    --scanHeader;
  Bytes headersOnly = hostile::Cut(jpeg, scanHeader);
  headersOnly.insert(headersOnly.end(), {0xFF, 0xD9});
  // The scan header stays, so a scan is seen, but the next marker follows at once and the coded
  // data has length zero.
  Bytes emptyScan = hostile::Cut(jpeg, scan);
  emptyScan.insert(emptyScan.end(), {0xFF, 0xD9});
  EXPECT_EQ(Damage(ImageFormat::kJpeg, headersOnly), "it ends before any image data");
  EXPECT_EQ(Damage(ImageFormat::kJpeg, emptyScan), "its scans hold no image data");
}

// Half a BMP is plainly incomplete, yet the answer is empty: for other formats that means
// unchecked, not whole.
TEST(FindFileDamage, LooksOnlyAtJpegAndPng) {
  const Bytes bmp = hostile::Encode(hostile::SmallPhoto(), ".bmp");
  EXPECT_EQ(Damage(ImageFormat::kBmp, hostile::Cut(bmp, bmp.size() / 2)), "");
  EXPECT_EQ(Damage(ImageFormat::kUnknown, {1, 2, 3}), "");
}

}  // namespace

}  // namespace vistrel
