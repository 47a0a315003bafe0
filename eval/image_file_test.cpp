/*
 * Feeds ReadImageFile whole, cut and oversized images built in memory, and compares the exact
 * problem text. The helpers assemble awkward but valid files, and a table of cases runs them
 * through one temporary path. A second test pins the pixel limit to its exact boundary.
 */
#include "image_file.h"

#include <gtest/gtest.h>

#include <iterator>
#include <opencv2/imgcodecs.hpp>

#include "test_support.h"

namespace vistrel {

namespace {

using Bytes = std::vector<unsigned char>;

// A JPEG holding a small JPEG thumbnail in an APP1 segment before its own frame, as cameras
// write them: the thumbnail's end-of-image marker must not pass for the photo's.
Bytes JpegWithThumbnail(const cv::Mat& photo) {
  Bytes main = Encode(".jpg", photo), thumbnail = Encode(".jpg", Noise(8, 8, 3));
  Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
  payload.insert(payload.end(), thumbnail.begin(), thumbnail.end());
  // A JPEG segment's length field counts its own two bytes as well as the payload.
  size_t length = payload.size() + 2;
  Bytes bytes;
  // Start-of-image marker, APP1 marker, then the length with its high byte first. The cast to
  // unsigned char keeps the low byte: a length of 300 is written as 1, 44.
  for (unsigned value : {0xFFu, 0xD8u, 0xFFu, 0xE1u, unsigned(length >> 8), unsigned(length)}) {
    bytes.push_back(static_cast<unsigned char>(value));
  }
  std::copy(payload.begin(), payload.end(), std::back_inserter(bytes));
  // The first two bytes of main are skipped because the start-of-image marker has already been
  // written.
  std::copy(main.begin() + 2, main.end(), std::back_inserter(bytes));
  return bytes;
}

// Takes its own copy, so the caller's bytes stay as they were.
Bytes WithTrailingBytes(Bytes bytes) {
  for (char c : {'e', 'x', 't', 'r', 'a', '\0'}) bytes.push_back(static_cast<unsigned char>(c));
  return bytes;
}

// Good files are decoded whole, whatever follows their last structure; broken ones are refused
// before the decoder sees them, with the reason.
TEST(ReadImageFile, DecodesGoodFilesAndNamesWhatIsWrongWithTheOthers) {
  // 40 rows by 30 columns, which cv::Size and the messages give as 30 x 40.
  const cv::Mat photo = Noise(40, 30);
  struct Case {
    const char* what;
    Bytes bytes;
    std::string problem;  // "" when the file must decode to 30 x 40
  };
  // The oversized cases need wide arithmetic: 60000 x 60000 is 3.6 billion, beyond a signed 32-bit
  // integer, and 4294967295 squared still just fits in 64 unsigned bits. The PNG without width
  // gets the decoder's message, not the one for a header declaring no pixels. The top-down BMP has
  // a negative height but must be reported with a positive one.
  const Case cases[] = {
      {"PNG", Encode(".png", photo), ""},
      {"JPEG", Encode(".jpg", photo), ""},
      {"BMP", Encode(".bmp", photo), ""},
      {"PNG with bytes after its end", WithTrailingBytes(Encode(".png", photo)), ""},
      {"JPEG with bytes after its end", WithTrailingBytes(Encode(".jpg", photo)), ""},
      {"JPEG with a thumbnail", JpegWithThumbnail(photo), ""},
      {"empty", {}, "empty file"},
      {"text", {'h', 'e', 'l', 'l', 'o'}, "not an image the decoders can read"},
      {"PNG cut in its data", Truncated(Encode(".png", photo), 0.5), "truncated PNG file"},
      {"PNG cut before its end chunk", Truncated(Encode(".png", photo), 0.99),
       "truncated PNG file"},
      {"JPEG cut in its scan", Truncated(Encode(".jpg", photo), 0.6), "truncated JPEG file"},
      {"JPEG with a thumbnail, cut in its scan", Truncated(JpegWithThumbnail(photo), 0.9),
       "truncated JPEG file"},
      {"PNG declaring 60000 x 60000", PngDeclaring(60000, 60000),
       "PNG header declares 60000x60000 pixels, more than the limit of 50000000"},
      {"PNG declaring 4294967295 x 4294967295", PngDeclaring(0xFFFFFFFFu, 0xFFFFFFFFu),
       "PNG header declares 4294967295x4294967295 pixels, more than the limit of 50000000"},
      {"PNG declaring no width", PngDeclaring(0, 16), "not an image the decoders can read"},
      {"JPEG declaring 65000 x 65000", JpegDeclaring(65000, 65000),
       "JPEG header declares 65000x65000 pixels, more than the limit of 50000000"},
      {"BMP declaring 30000 x 30000, rows top-down", BmpDeclaring(30000, -30000),
       "BMP header declares 30000x30000 pixels, more than the limit of 50000000"},
  };
  TempFolder root;
  for (const Case& c : cases) {
    // The name has no extension, so the format must be recognised from the bytes.
    std::string path = root.Path("image");
    WriteBytes(path, c.bytes);
    ImageFile file = ReadImageFile(path, cv::IMREAD_GRAYSCALE);
    EXPECT_EQ(file.problem, c.problem) << c.what;
    if (c.problem.empty()) {
      EXPECT_EQ(file.image.size(), cv::Size(30, 40)) << c.what;
    } else {
      // A refused file must not leave a partly decoded image behind.
      EXPECT_TRUE(file.image.empty()) << c.what;
    }
  }
  EXPECT_EQ(ReadImageFile(root.Path("absent"), cv::IMREAD_GRAYSCALE).problem, "cannot be opened");
}

// The image has 40 x 30 = 1200 pixels. A limit of 1200 lets it through and 1199 refuses it, so the
// limit itself is still allowed.
TEST(ReadImageFile, LimitCountsPixels) {
  TempFolder root;
  WriteBytes(root.Path("a.png"), Encode(".png", Noise(40, 30)));
  EXPECT_EQ(ReadImageFile(root.Path("a.png"), cv::IMREAD_GRAYSCALE, 1200).problem, "");
  EXPECT_EQ(ReadImageFile(root.Path("a.png"), cv::IMREAD_GRAYSCALE, 1199).problem,
            "PNG header declares 30x40 pixels, more than the limit of 1199");
}

}  // namespace

}  // namespace vistrel
