// Writes the seed corpora of the fuzz targets into <folder>/<target>/: tiny photos of every
// format the image library writes, the hostile files of the program's tests (bombs declaring
// huge sizes, files cut short or with flipped bytes), and command lines and module calls in the
// targets' input formats. Run once when an input format changes:
//   build/fuzz/fuzz_seeds fuzz/corpus

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "hostile_files.h"

namespace fs = std::filesystem;
using vistrel::hostile::Bytes;

namespace {

// Creates the folder on demand and replaces a file of the same name, so names must differ within
// one target's folder. The stream is a temporary: it is flushed and closed when the statement
// ends.
void Write(const fs::path& folder, const std::string& name, const Bytes& bytes) {
  fs::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Takes the characters as they are, with no terminating zero, which a target would read as one
// more input byte.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Bytes as FuzzInput reads them: a small whole number (0 .. 15) is one byte; a range wider than
// 256 values takes four bytes, big-endian.
struct Call {
  Bytes bytes;
  // FuzzInput::Double returns a byte below 128 modulo 16, so 15 comes back as 15 but 16 as 0. A
  // count read by Range from 0 comes back unchanged up to its upper limit.
  Call& Small(int v) {
    bytes.push_back(static_cast<unsigned char>(v));
    return *this;
  }
  Call& Wide(uint32_t v) {
    vistrel::hostile::PutBe32(bytes, v);
    return *this;
  }
  Call& Smalls(std::initializer_list<int> values) {
    for (int v : values) Small(v);
    return *this;
  }
};

void PhotoSeeds(const fs::path& folder) {
  using namespace vistrel::hostile;
  const cv::Mat photo = SmallPhoto(12, 16);
  cv::Mat grey, alpha, wide, floats;
  cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
  cv::cvtColor(photo, alpha, cv::COLOR_BGR2BGRA);
  photo.convertTo(wide, CV_16U, 256.0);
  photo.convertTo(floats, CV_32F, 1.0 / 255);
  const struct {
    const char* name;
    // A reference, yet the temporary 32 x 32 photo below is safe to bind: brace initialisation of
    // an aggregate extends its life to that of the array. A constructor here would end that.
    const cv::Mat& image;
    const char* extension;
    // OpenCV's flat list of keys, each followed by its value; empty keeps the encoder's defaults.
    // A WebP quality above 100 selects lossless coding, hence 101.
    std::vector<int> params;
  } written[] = {
      {"tiny.png", photo, ".png", {}},
      {"grey.png", grey, ".png", {}},
      {"alpha.png", alpha, ".png", {}},
      {"16bit.png", wide, ".png", {}},
      {"tiny.jpg", photo, ".jpg", {}},
      {"grey.jpg", grey, ".jpg", {}},
      {"progressive.jpg", photo, ".jpg", {cv::IMWRITE_JPEG_PROGRESSIVE, 1}},
      {"restarts.jpg", photo, ".jpg", {cv::IMWRITE_JPEG_RST_INTERVAL, 1}},
      {"tiny.tif", photo, ".tif", {}},
      {"tiny.webp", photo, ".webp", {cv::IMWRITE_WEBP_QUALITY, 80}},
      {"lossless.webp", photo, ".webp", {cv::IMWRITE_WEBP_QUALITY, 101}},
      {"tiny.bmp", photo, ".bmp", {}},
      {"tiny.ppm", photo, ".ppm", {}},
      {"text.ppm", photo, ".ppm", {cv::IMWRITE_PXM_BINARY, 0}},
      {"tiny.pgm", grey, ".pgm", {}},
      {"tiny.pam", photo, ".pam", {}},
      {"tiny.pfm", floats, ".pfm", {}},
      {"tiny.ras", photo, ".ras", {}},
      {"tiny.hdr", floats, ".hdr", {}},
      {"tiny.exr", floats, ".exr", {}},
      {"tiny.jp2", SmallPhoto(32, 32), ".jp2", {}},
  };
  for (const auto& w : written) Write(folder, w.name, Encode(w.image, w.extension, w.params));

  const Bytes jpeg = Encode(photo, ".jpg");
  const Bytes png = Encode(photo, ".png");
  // 60000 x 60000 is 3.6e9 pixels, more than a signed 32-bit integer holds, and the TIFF's 1e10 is
  // more than an unsigned one holds, so a product formed in 32 bits would come out wrong.
  Write(folder, "bomb-60000.png", PngDeclaring(60000, 60000));
  Write(folder, "bomb-65000.jpg", JpegDeclaring(65000, 65000));
  Write(folder, "bomb-12000.jpg", JpegDeclaring(12000, 12000));
  Write(folder, "bomb-100000.tif", TiffDeclaring(100000, 100000));
  Write(folder, "bomb-16384.webp", WebpDeclaring(16384, 16384));
  Write(folder, "bomb-50000.bmp", BmpDeclaring(50000, 50000));
  // 65 x 64 is 4160 pixels, 64 too many.
  Write(folder, "just-above.png", PngDeclaring(65, 64));  // the fuzz target's limit is 4096
  Write(folder, "cut-in-scan.jpg", Cut(jpeg, JpegScanStart(jpeg) + 20));
  Write(folder, "cut-in-headers.jpg", Cut(jpeg, 100));
  Write(folder, "cut-in-data.png", Cut(png, PngDataStart(png) + 20));
  Bytes stray = jpeg;
  // The insertion goes after the two-byte start marker, so the file still begins as a JPEG and the
  // stray bytes stand before the next marker.
  stray.insert(stray.begin() + 2, {'x', 'y'});
  Write(folder, "stray-bytes.jpg", stray);
  Bytes flipped = png;
  flipped[PngDataStart(png) + 4] ^= 0x10;
  Write(folder, "flipped.png", flipped);
  // With no bytes the target still runs its header check, then returns before decoding whatever
  // the check said.
  Write(folder, "empty", {});
  Write(folder, "text", Text("not an image"));
}

// Command lines: the file names, then the words, '@' standing for the folder.
void RunSetupSeeds(const fs::path& folder) {
  const auto line = [](std::initializer_list<std::string> fields) {
    Bytes bytes;
    bool first = true;
    for (const std::string& field : fields) {
      // The flag can't be replaced by a test for empty bytes: in "nothing-matches" the first field
      // is empty, its separator would be lost and "@*.png" would be read as file names.
      if (!first) bytes.push_back(0);
      bytes.insert(bytes.end(), field.begin(), field.end());
      first = false;
    }
    return bytes;
  };
  // The hidden file and the folder sub.png both end in .png, but the target demands that a listing
  // holds neither dot-names nor folders.
  Write(folder, "pattern", line({"a.png\nb.png\n.hidden.png\n+sub.png\n+out", "@*.png", "@out/"}));
  Write(folder, "scales", line({"x.jpg", "*.jpg", "", "9", "25"}));
  Write(folder, "bad-scale", line({"x.jpg", "x.jpg", "", "17", "abc"}));
  Write(folder, "limit", line({"a.png", "--max-pixels", "5000", "@a.png", "@"}));
  // A run that goes ahead must have a limit of at least 1, so this 0 must not get through as it
  // is.
  Write(folder, "joined-limit", line({"a.png", "@a.png", "@", "--max-pixels=0"}));
  Write(folder, "help", line({"x.jpg", "--help"}));
  Write(folder, "version", line({"x.jpg", "-h", "--version"}));
  Write(folder, "unknown-option", line({"a.png", "--bogus", "a.png", "out"}));
  Write(folder, "end-of-options", line({"--x.png", "--", "--x.png", "run1_"}));
  // The output word names an existing folder but has no trailing separator.
  Write(folder, "prefix-folder", line({"x.jpg\n+maps", "x.jpg", "maps"}));
  // The target makes folders only for lines with a leading '+', so this one does not exist.
  Write(folder, "missing-folder", line({"x.jpg", "x.jpg", "missing/"}));
  Write(folder, "nothing-matches", line({"", "@*.png", "@"}));
  Write(folder, "brackets", line({"a[1].png\nb?.png\nc*.png", "@a[1].png", "@"}));
  Write(folder, "backslashes", line({"+in\n+in/x.png", "in\\*", "in\\"}));
  Write(folder, "usage", line({"x.jpg", "x.jpg"}));
}

// Descriptor calls: dense switch, params, grid, layer count, shift table, theta, x, y.
void DescriptorSeeds(const fs::path& folder) {
  const auto call = [](bool dense, std::initializer_list<int> params,
                       std::initializer_list<int> grid, uint32_t histograms, uint32_t shifts,
                       int theta) {
    Call c;
    // Each count precedes its values because the target sizes its arrays from it. Counts must stay
    // within the target's ranges (14 parameters, 48 grid values, 2048 stack values, 400 shifts),
    // as larger ones wrap: 401 shifts would be read as 0.
    c.Small(dense ? 1 : 0).Small(static_cast<int>(params.size())).Smalls(params);
    c.Small(static_cast<int>(grid.size())).Smalls(grid);
    // Only the stack's size is written; the target fills the stack itself from the index.
    c.Wide(histograms).Wide(shifts);
    for (uint32_t i = 0; i < shifts; ++i) c.Small(static_cast<int>(i % 3));
    // The final 1 and 2 are x and y. A dense call reads them too, but uses its pixel positions
    // instead.
    c.Smalls({theta, 1, 2});
    return c.bytes;
  };
  // 4 x 4 layers, 8 orientations, one or two grid points; normalisation kinds 0 to 4
  for (int kind = 0; kind <= 4; ++kind) {
    Write(folder, "point-nearest-" + std::to_string(kind),
          call(false, {8, 1, 4, 4, 0, 0, 0, 8, 0, 0, kind}, {1, 0, 0}, 128, 360, 5));
  }
  Write(folder, "point-bilinear-fraction",
        call(false, {8, 1, 4, 4, 0, 0, 0, 8, 1, 1, 3}, {1, 0, 1}, 128, 360, 7));
  Write(folder, "dense-two-points",
        call(true, {8, 2, 4, 3, 0, 0, 0, 4, 1, 0, 1}, {1, 2, 1, 0, 1, 1}, 96, 360, 2));
  Write(folder, "dense-empty-layers",
        call(true, {4, 1, 0, 3, 0, 0, 0, 4, 0, 0, 2}, {1, 0, 0}, 0, 360, 0));
  // Each refused call stays close to an accepted one. The last, for instance, is point-nearest-1
  // with 3 shifts instead of 360.
  Write(folder, "refused-short-params", call(false, {8, 1, 4}, {1, 0, 0}, 128, 360, 5));
  Write(folder, "refused-small-stack",
        call(true, {8, 1, 4, 4, 0, 0, 0, 8, 0, 0, 1}, {2, 0, 0}, 128, 360, 5));
  Write(folder, "refused-short-table",
        call(false, {8, 1, 4, 4, 0, 0, 0, 8, 0, 0, 1}, {1, 0, 0}, 128, 3, 5));
}

// k-means calls: d, n, K, then X and CX.
void KmeansSeeds(const fs::path& folder) {
  const auto call = [](int d, int n, int K, std::initializer_list<int> values) {
    Call c;
    // The target reads K from a range that starts at 1 when there are columns, so the byte holds K
    // - 1: for K = 2 it is 1, read back as 1 + 1. Without columns the range starts at 0 and K is
    // written as it is.
    c.Smalls({d, n, K - (n > 0 ? 1 : 0)}).Smalls(values);
    return c.bytes;
  };
  // Columns 0, 2 and 10 with centres 1 and 9: the first two go to centre 1 and have mean 1, the
  // third goes to centre 9 and has mean 10.
  Write(folder, "worked", call(1, 3, 2, {0, 2, 10, 1, 9}));
  // Column 1 is equally far from centres 0 and 2. It must be counted once, which leaves the other
  // centre empty and therefore zero.
  Write(folder, "tie", call(1, 1, 2, {1, 0, 2}));
  // All six values are centres. Every count must be 0, every returned centre zero and the error 0.
  Write(folder, "no-columns", call(3, 0, 2, {1, 2, 3, 4, 5, 6}));
  Write(folder, "no-dimensions", call(0, 4, 3, {}));
  Write(folder, "two-dimensions", call(2, 4, 2, {0, 0, 1, 1, 9, 9, 10, 10, 0, 0, 10, 10}));
  Bytes edges = call(2, 2, 2, {});
  // Bytes 128 to 223 pick from FuzzInput's table of 20 edge values by remainder: 200 to 203 give
  // the columns 0, 1, -1 and 0.5, and 215 to 218 give the centres NaN, both infinities and the
  // largest double. Changing the table's length would change these picks.
  for (int v : {200, 201, 202, 203, 215, 216, 217, 218})
    edges.push_back(static_cast<unsigned char>(v));
  Write(folder, "nan-and-infinities", edges);
}

}  // namespace

// Seeds are replaced by name and nothing is deleted, so one renamed or dropped here stays in an
// existing corpus under its old name.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <corpus folder>\n");
    return 2;
  }
  const fs::path root = argv[1];
  PhotoSeeds(root / "photo");
  RunSetupSeeds(root / "run_setup");
  DescriptorSeeds(root / "descriptor");
  KmeansSeeds(root / "kmeans");
  return 0;
}
