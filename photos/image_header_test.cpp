/*
 * Tests the header reader from two sides. Files encoded by the image library are read whole and
 * then cut at every length, with the library's own decoder confirming the expected size. Headers
 * assembled byte by byte, here or by the hostile helpers, cover sizes too large to encode in a
 * test and variants the encoder table lacks, such as BigTIFF and DICOM. Both routes end in
 * ReadImageHeader, and the last test checks the pixel count on a header filled in directly.
 */
#include "image_header.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "hostile_files.h"

namespace vistrel {

namespace {

using hostile::Bytes;

struct WrittenFormat {
  const char* name;
  const char* extension;
  int type;  // of the matrix written
  // Encoder settings as key and value pairs. A WebP quality above 100 selects lossless coding, so
  // 80 and 101 exercise different chunk types in the reader.
  std::vector<int> params;
  ImageFormat format;
};

// Every format the image library writes, at a size whose sides differ.
const WrittenFormat kWrittenFormats[] = {
    {"Png", ".png", CV_8UC3, {}, ImageFormat::kPng},
    {"Jpeg", ".jpg", CV_8UC3, {}, ImageFormat::kJpeg},
    {"ProgressiveJpeg", ".jpg", CV_8UC3, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}, ImageFormat::kJpeg},
    {"Tiff", ".tif", CV_8UC3, {}, ImageFormat::kTiff},
    {"LossyWebp", ".webp", CV_8UC3, {cv::IMWRITE_WEBP_QUALITY, 80}, ImageFormat::kWebp},
    {"LosslessWebp", ".webp", CV_8UC3, {cv::IMWRITE_WEBP_QUALITY, 101}, ImageFormat::kWebp},
    {"Bmp", ".bmp", CV_8UC3, {}, ImageFormat::kBmp},
    {"Ppm", ".ppm", CV_8UC3, {}, ImageFormat::kPortable},
    {"PpmText", ".ppm", CV_8UC3, {cv::IMWRITE_PXM_BINARY, 0}, ImageFormat::kPortable},
    {"Pgm", ".pgm", CV_8UC1, {}, ImageFormat::kPortable},
    {"Pbm", ".pbm", CV_8UC1, {}, ImageFormat::kPortable},
    {"Pam", ".pam", CV_8UC3, {}, ImageFormat::kPortable},
    {"Pfm", ".pfm", CV_32FC3, {}, ImageFormat::kPortable},
    {"SunRaster", ".ras", CV_8UC3, {}, ImageFormat::kSunRaster},
    {"Radiance", ".hdr", CV_32FC3, {}, ImageFormat::kRadiance},
    {"Jpeg2000", ".jp2", CV_8UC3, {}, ImageFormat::kJpeg2000},
    {"OpenExr", ".exr", CV_32FC3, {}, ImageFormat::kOpenExr},
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name for a failing
// parameter instead of a dump of the struct's bytes.
void PrintTo(const WrittenFormat& format, std::ostream* out) { *out << format.name; }

Bytes Written(const WrittenFormat& format, int rows, int cols) {
  cv::Mat image = hostile::SmallPhoto(rows, cols);
  // The channel count has to be settled here, because convertTo below changes only the depth.
  if (CV_MAT_CN(format.type) == 1) cv::cvtColor(image, image, cv::COLOR_BGR2GRAY);
  // Float formats get 8-bit values scaled to 0..1, so 255 becomes 1.0; the 8-bit formats keep
  // their values.
  image.convertTo(image, CV_MAT_DEPTH(format.type),
                  CV_MAT_DEPTH(format.type) == CV_32F ? 1.0 / 255 : 1.0);
  return hostile::Encode(image, format.extension, format.params);
}

class WrittenFile : public testing::TestWithParam<WrittenFormat> {};

TEST_P(WrittenFile, DeclaresTheSizeTheDecoderFinds) {
  const Bytes bytes = Written(GetParam(), 37, 45);
  ASSERT_FALSE(bytes.empty());
  const cv::Mat decoded = cv::imdecode(bytes, cv::IMREAD_COLOR);
  // cv::Size takes width first, so 37 rows by 45 columns is Size(45, 37). The unequal sides make a
  // reader that swaps width and height fail.
  ASSERT_EQ(decoded.size(), cv::Size(45, 37));
  const ImageHeader header = ReadImageHeader(bytes.data(), bytes.size());
  EXPECT_EQ(header.format, GetParam().format);
  ASSERT_TRUE(header.sizeKnown);
  EXPECT_EQ(header.width, 45u);
  EXPECT_EQ(header.height, 37u);
  EXPECT_EQ(header.PixelCount(), 45u * 37u);
}

// A header cut anywhere tells the true size or nothing, and is never read past its end (the
// sanitizer build sees every byte read).
TEST_P(WrittenFile, CutShortTellsTheTrueSizeOrNothing) {
  const Bytes bytes = Written(GetParam(), 37, 45);
  for (size_t keep = 0; keep < bytes.size(); ++keep) {
    // Copying the prefix into its own buffer puts its end at the end of the vector's contents; a
    // pointer into the full file would let an overrun land unnoticed on the bytes that follow.
    const Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
    // The zero-length cut passes a null pointer, which the reader must not dereference when size
    // is 0.
    const ImageHeader header = ReadImageHeader(cut.empty() ? nullptr : cut.data(), cut.size());
    // The format is not compared, since a cut inside the signature leaves it unknown.
    if (header.sizeKnown) {
      EXPECT_EQ(header.width, 45u) << keep;
      EXPECT_EQ(header.height, 37u) << keep;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, WrittenFile, testing::ValuesIn(kWrittenFormats),
                         [](const testing::TestParamInfo<WrittenFormat>& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, which is why the table's names have no spaces or hyphens.
                           return std::string(info.param.name);
                         });

// Copies by range, so zero bytes inside the string survive; Dicom relies on this for its preamble.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Big-endian TIFF, BigTIFF and a J2K codestream as written by hand.
Bytes BigTiff(uint64_t width, uint64_t height) {
  Bytes b = {'I', 'I', 43, 0, 8, 0, 0, 0};
  // The directory offset: 16 is the byte right after this 8-byte field, where the 8-byte entry
  // count of 2 follows.
  hostile::PutLe(b, 16, 8);
  hostile::PutLe(b, 2, 8);
  for (const auto& [tag, value] : {std::pair<uint64_t, uint64_t>{256, width}, {257, height}}) {
    hostile::PutLe(b, tag, 2);
    hostile::PutLe(b, 16, 2);  // LONG8
    hostile::PutLe(b, 1, 8);
    hostile::PutLe(b, value, 8);
  }
  // A next-directory offset of 0 ends the chain.
  hostile::PutLe(b, 0, 8);
  return b;
}

Bytes BigEndianTiff(uint16_t width, uint16_t height) {
  Bytes b = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 2};
  for (const auto& [tag, value] : {std::pair<int, int>{256, width}, {257, height}}) {
    // One 12-byte entry: tag, type 3 (SHORT), count 1, then the value in the first two bytes of
    // its 4-byte field with zeros after it. A width of 300 is stored as 1, 44.
    for (int v : {tag >> 8, tag & 0xFF, 0, 3, 0, 0, 0, 1, value >> 8, value & 0xFF, 0, 0})
      b.push_back(static_cast<unsigned char>(v));
  }
  return b;
}

Bytes Codestream(uint32_t width, uint32_t height) {
  Bytes b = {0xFF, 0x4F, 0xFF, 0x51, 0, 41, 0, 0};
  // The grid is enlarged by the offsets written below, so the reader must subtract them: 70010 -
  // 10 gives 70000. Different offsets for the two axes expose a mix-up between them.
  hostile::PutBe32(b, width + 10);
  hostile::PutBe32(b, height + 20);
  hostile::PutBe32(b, 10);
  hostile::PutBe32(b, 20);
  b.insert(b.end(), 16, 0);
  return b;
}

Bytes Dicom(bool explicitVr, uint16_t rows, uint16_t columns, const char* frames) {
  std::string b(128, '\0');
  b += "DICM";
  auto little = [&](uint32_t v, int count) {
    for (int i = 0; i < count; ++i) b += static_cast<char>(v >> (8 * i));
  };
  auto element = [&](int number, const char* vr, const std::string& value) {
    // The explicit length 2 keeps the zero byte of the group number, which a plain C string would
    // drop.
    b += std::string("\x28\x00", 2) + static_cast<char>(number) + '\0';
    // Explicit encoding spends four bytes on a two-letter type and a 16-bit length, implicit on a
    // 32-bit length alone. The value therefore starts 8 bytes into the element either way.
    if (explicitVr) {
      b += vr;
      little(static_cast<uint32_t>(value.size()), 2);
    } else {
      little(static_cast<uint32_t>(value.size()), 4);
    }
    b += value;
  };
  // A null frames leaves the element out, and the reader then keeps its default of 1 frame.
  if (frames != nullptr) element(0x08, "IS", frames);
  // Low byte first: 640 is 0x0280 and becomes 0x80, 0x02.
  auto us = [](uint16_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; };
  element(0x10, "US", us(rows));
  element(0x11, "US", us(columns));
  return Text(b);
}

struct DeclaredCase {
  const char* name;
  Bytes bytes;
  ImageFormat format;
  uint64_t width, height, frames;  // width 0: no size can be read
};

// The cases reach limits that encoded files do not: a BigTIFF width of 2^33 needs more than 32
// bits, a 22-digit PPM width exceeds the reader's 18-digit limit, and a BMP height of -20 must
// come back as 20.
TEST(ReadImageHeader, ReadsHugeAndHandMadeHeaders) {
  const DeclaredCase cases[] = {
      {"png bomb", hostile::PngDeclaring(60000, 60000), ImageFormat::kPng, 60000, 60000, 1},
      {"png of 4G columns", hostile::PngDeclaring(0xFFFFFFFFu, 1), ImageFormat::kPng, 0xFFFFFFFFu,
       1, 1},
      {"png without size", hostile::PngDeclaring(0, 5), ImageFormat::kPng, 0, 0, 1},
      {"jpeg bomb", hostile::JpegDeclaring(65000, 65000), ImageFormat::kJpeg, 65000, 65000, 1},
      {"jpeg waiting for its height", hostile::JpegDeclaring(100, 0), ImageFormat::kJpeg, 0, 0, 1},
      {"tiff bomb", hostile::TiffDeclaring(100000, 100000), ImageFormat::kTiff, 100000, 100000, 1},
      {"big-endian tiff", BigEndianTiff(300, 200), ImageFormat::kTiff, 300, 200, 1},
      {"bigtiff", BigTiff(1ull << 33, 3), ImageFormat::kTiff, 1ull << 33, 3, 1},
      {"webp bomb", hostile::WebpDeclaring(16384, 16384), ImageFormat::kWebp, 16384, 16384, 1},
      {"bmp bomb", hostile::BmpDeclaring(50000, 50000), ImageFormat::kBmp, 50000, 50000, 1},
      {"top-down bmp", hostile::BmpDeclaring(30, -20), ImageFormat::kBmp, 30, 20, 1},
      {"pgm with comments", Text("P5\n# made by hand\n 640 # wide\n480\n255\n"),
       ImageFormat::kPortable, 640, 480, 1},
      {"pam", Text("P7\nWIDTH 70000\nHEIGHT 70000\nDEPTH 3\nMAXVAL 255\nENDHDR\n"),
       ImageFormat::kPortable, 70000, 70000, 1},
      {"pfm", Text("PF\n90000 90000\n-1.0\n"), ImageFormat::kPortable, 90000, 90000, 1},
      // PFM sizes are words whose leading digits count, as its decoder reads them
      {"pfm word with a tail", Text("PF\n1&6 12\n-1\n"), ImageFormat::kPortable, 1, 12, 1},
      {"pfm signed size", Text("Pf\n+70000 +70000\n-1\n"), ImageFormat::kPortable, 70000, 70000, 1},
      {"ppm with a number too long", Text("P6\n1234567890123456789012 5\n255\n"),
       ImageFormat::kPortable, 0, 0, 1},
      {"radiance", Text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 40000 +X 50000\n"),
       ImageFormat::kRadiance, 50000, 40000, 1},
      {"j2k codestream", Codestream(70000, 60000), ImageFormat::kJpeg2000, 70000, 60000, 1},
      {"dicom explicit", Dicom(true, 512, 640, nullptr), ImageFormat::kDicom, 640, 512, 1},
      {"dicom implicit frames", Dicom(false, 512, 512, "400 "), ImageFormat::kDicom, 512, 512, 400},
      {"text", Text("not an image"), ImageFormat::kUnknown, 0, 0, 1},
      {"empty", {}, ImageFormat::kUnknown, 0, 0, 1},
  };
  for (const DeclaredCase& c : cases) {
    const ImageHeader header = ReadImageHeader(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(header.format, c.format) << c.name;
    EXPECT_EQ(header.sizeKnown, c.width != 0) << c.name;
    // Without a readable size only the format and the flag are checked.
    if (c.width == 0) continue;
    EXPECT_EQ(header.width, c.width) << c.name;
    EXPECT_EQ(header.height, c.height) << c.name;
    EXPECT_EQ(header.frames, c.frames) << c.name;
  }
}

TEST(ImageHeader, PixelCountSaturates) {
  ImageHeader header;
  header.width = 1ull << 40;
  header.height = 1ull << 40;
  // The true product is 2^80, beyond 64 bits, so the count stops at the largest value.
  EXPECT_EQ(header.PixelCount(), ~uint64_t{0});
  header.height = 3;
  header.frames = 2;
  // 2^40 x 3 x 2 fits, which shows that the frame count is multiplied in and that saturation does
  // not set in early.
  EXPECT_EQ(header.PixelCount(), 6ull << 40);
}

}  // namespace

}  // namespace vistrel
