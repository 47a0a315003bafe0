// Runs the real Vistrel program on made-up and bundled photos and checks what it prints, the
// files it writes and its exit status.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>

#include "hostile_files.h"

namespace fs = std::filesystem;

namespace {

// RunVistrel fills one of these for each run. The status stays -1 when the pipe cannot be opened,
// a value that no test expects, so a failed start fails the test. In a merged run errors stays
// empty and output holds both streams.
struct ProgramRun {
  std::string output;  // standard output
  std::string errors;  // standard error
  int status = -1;     // exit status, or 128 + signal
};

// Reads the whole file without newline translation, so results can be compared byte for byte. A
// file that cannot be opened gives an empty string, not an error.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the program with the given argument text (already quoted for the shell) in folder;
// standard error goes to a file of its own, or with standard output when merged. setting, when
// given, is shell text run first (a limit) or a command the program runs under (another user).
ProgramRun RunVistrel(const std::string& arguments, const fs::path& folder, bool merged = false,
                      const std::string& setting = "") {
  // The file lies beside images/ and out/, not in them, so it is neither matched by a photo
  // pattern nor counted among the files written.
  const fs::path errors = folder / "stderr.txt";
  const std::string command = "cd '" + folder.string() + "' && " + setting + " '" +
                              VISTREL_PROGRAM + "' " + arguments +
                              (merged ? " 2>&1" : " 2>'" + errors.string() + "'");
  ProgramRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  // The pipe is read to its end before pclose; closing it early could kill a program that is still
  // printing. Appending by length also keeps null bytes.
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
  const int raw = pclose(pipe);
  // pclose reports on the shell. When the shell waits for a program that a signal kills, it exits
  // with 128 + signal itself; when it has replaced itself with the program, the signal shows
  // directly. Both ways give the same number, for example 139 for signal 11.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
  if (!merged) {
    // Read first, then remove, so that a test that runs the program several times leaves no old
    // text behind. If the cd failed there is no file: the text is empty and remove does nothing.
    run.errors = ReadText(errors);
    fs::remove(errors);
  }
  return run;
}

// Steps on by one character after each hit, so overlapping occurrences count too: "aa" is found
// twice in "aaa". Tests use it to prove that a message shows exactly once.
size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Gives each test a folder of its own with empty images/ and out/ folders, and deletes it
// afterwards. Tests put photos into images/, run the program with folder_ as its working directory
// and then look into out/.
class VistrelProgram : public testing::Test {
 protected:
  void SetUp() override {
    // a parametrised test's name holds a '/', which would leave its first part behind
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    // The process id keeps test processes running at the same time apart, and the test name keeps
    // the tests of one process apart.
    folder_ =
        fs::temp_directory_path() / ("vistrel_program_" + std::to_string(::getpid()) + "_" + name);
    // Process ids are reused, so a folder left by a run that was killed could bear the same name;
    // its old maps would spoil the counts.
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "images");
    // The program does not create its output folder, as the test with missing/ shows, so it has to
    // be there before a run.
    fs::create_directories(folder_ / "out");
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The extension in name picks the file format. A failed ASSERT here only leaves this helper: the
  // test is marked as failed but runs on.
  void WritePhoto(const std::string& name, const cv::Mat& image) {
    ASSERT_TRUE(cv::imwrite((folder_ / name).string(), image));
  }
  // Writes the bytes as they are, with no encoder between, so cuts and wrong checksums reach the
  // program unchanged. The temporary stream closes at the end of the statement, before a run can
  // start.
  void WriteBytes(const std::string& name, const std::vector<unsigned char>& bytes) {
    std::ofstream(folder_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  // IMREAD_UNCHANGED keeps the file's own depth and channels, so a check of the type tests the
  // file and not a conversion. A missing or undecodable file gives an empty Mat, which tests use
  // as the sign that there is no map.
  cv::Mat ReadMap(const std::string& name) {
    return cv::imread((folder_ / "out" / name).string(), cv::IMREAD_UNCHANGED);
  }

  fs::path folder_;
};

// A red rectangle in the middle third of a slightly noisy background. For 60 rows and 80 columns
// the rectangle starts at (26, 20) and is 26 wide and 20 high. Equal sizes give equal photos,
// because the noise has a fixed seed.
cv::Mat ObjectPhoto(int rows, int cols) {
  cv::Mat image(rows, cols, CV_8UC3, cv::Scalar(120, 150, 90));
  cv::Mat noise(rows, cols, CV_8UC3);
  // The upper bound is excluded, so the noise is 0 to 9 and the first channel of the background
  // runs from 120 to 129, far from overflowing.
  cv::RNG(9).fill(noise, cv::RNG::UNIFORM, 0, 10);
  image += noise;
  // Drawn after the noise is added, so the object itself is of one even colour.
  cv::rectangle(image, cv::Rect(cols / 3, rows / 3, cols / 3, rows / 3), cv::Scalar(20, 20, 230),
                cv::FILLED);
  return image;
}

}  // namespace

TEST_F(VistrelProgram, PrintsUsageWithoutArguments) {
  const ProgramRun run = RunVistrel("", folder_);
  // rfind with position 0 can only match at the very start, so comparing with 0 means "starts
  // with". The same idiom is used throughout these tests.
  EXPECT_EQ(run.output.rfind("You must specify the input image and output dir\n", 0), 0u);
  EXPECT_NE(run.output.find("\tVistrel.exe in_img out_dir scale2 scale3\n"), std::string::npos);
  // Status 2 stands for a wrong command line; status 1 is kept for runs that were asked for
  // properly but failed in whole or in part.
  EXPECT_EQ(run.status, 2);
}

TEST_F(VistrelProgram, HelpAndVersionSucceed) {
  for (const char* option : {"--help", "-h"}) {
    const ProgramRun run = RunVistrel(option, folder_);
    EXPECT_EQ(run.output.rfind("Usage: Vistrel [options] in_img out_dir [scale2 scale3]\n", 0), 0u);
    // The help contains the usage text that a call without arguments prints, but here asking for
    // it counts as success.
    EXPECT_NE(run.output.find("You must specify the input image and output dir\n"),
              std::string::npos);
    EXPECT_NE(run.output.find("Exit status:"), std::string::npos);
    EXPECT_EQ(run.status, 0) << option;
  }
  const ProgramRun run = RunVistrel("--version", folder_);
  EXPECT_EQ(run.output, std::string("Vistrel ") + VISTREL_VERSION_TEXT + "\n");
  EXPECT_EQ(run.status, 0);
}

TEST_F(VistrelProgram, TurnsEveryMatchedPhotoIntoAMapInListingOrder) {
  // The photos are written in another order than the expected one, so the listing below shows
  // sorting by name and not the order of creation.
  WritePhoto("images/b.png", ObjectPhoto(60, 80));
  WritePhoto("images/a.png", ObjectPhoto(45, 70));
  WritePhoto("images/in.v2.jpg", ObjectPhoto(30, 50));
  // The single quotes keep the shell from expanding the pattern; the program has to match the
  // files itself. The two scales given are reported together with a first scale of 3.
  const ProgramRun run = RunVistrel("'images/*' out/ 9 25", folder_);
  EXPECT_EQ(run.output,
            "user selected scales (3,9,25)\n"
            "(1/3) images/a.png\n"
            "(2/3) images/b.png\n"
            "(3/3) images/in.v2.jpg\n");
  EXPECT_EQ(run.status, 0);
  // The summary goes to standard error and has more text after its last comma, so only its start
  // is compared.
  EXPECT_EQ(run.errors.rfind("Vistrel: 3 maps written, 0 photos failed, ", 0), 0u) << run.errors;
  // cv::Size takes width before height, while ObjectPhoto takes rows before columns: 45 rows and
  // 70 columns become Size(70, 45). The third name shows that only the last extension is dropped,
  // from in.v2.jpg to in.v2_res.png.
  const std::pair<const char*, cv::Size> expected[] = {{"a_res.png", cv::Size(70, 45)},
                                                       {"b_res.png", cv::Size(80, 60)},
                                                       {"in.v2_res.png", cv::Size(50, 30)}};
  for (const auto& [name, size] : expected) {
    const cv::Mat map = ReadMap(name);
    ASSERT_FALSE(map.empty()) << name;
    EXPECT_EQ(map.type(), CV_8UC1) << name;
    EXPECT_EQ(map.size(), size) << name;
  }
  EXPECT_TRUE(fs::exists(folder_ / "out" / "param.txt"));
  // Three maps and param.txt. The exact count also catches a temporary file left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_ / "out"), fs::directory_iterator()), 4);
}

// Two kinds of unreadable file, one with content that is no image and one of zero bytes, must get
// different explanations. The good photo comes last in the listing, so its map proves that the run
// went on.
TEST_F(VistrelProgram, ReportsUnreadableFilesAndGoesOn) {
  std::ofstream(folder_ / "images" / "a.png") << "not an image";
  std::ofstream(folder_ / "images" / "b.png");  // empty
  WritePhoto("images/c.png", ObjectPhoto(40, 40));
  const ProgramRun run = RunVistrel("'images/*.png' out/", folder_);
  EXPECT_EQ(run.output,
            "(1/3) images/a.png\n"
            "Cannot open file \"images/a.png\"\nExiting...\n"
            "\"images/a.png\" is not an image in any format read here; only this file is "
            "skipped, the run goes on.\n"
            "(2/3) images/b.png\n"
            "Cannot open file \"images/b.png\"\nExiting...\n"
            "\"images/b.png\" is empty; only this file is skipped, the run goes on.\n"
            "(3/3) images/c.png\n");
  // One failed photo is enough for status 1, even though another photo got its map.
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(fs::exists(folder_ / "out" / "a_res.png"));
  EXPECT_FALSE(ReadMap("c_res.png").empty());
}

TEST_F(VistrelProgram, ReportsMapsThatCannotBeWritten) {
  WritePhoto("images/a.png", ObjectPhoto(40, 40));
  WritePhoto("images/b.png", ObjectPhoto(40, 40));
  fs::create_directory(folder_ / "out" / "a_res.png");  // the map's name is taken by a folder
  const ProgramRun run = RunVistrel("'images/*.png' out/", folder_);
  EXPECT_EQ(run.output,
            "(1/2) images/a.png\n"
            "Can't write the saliency map 'out/a_res.png': Is a directory.\n"
            "(2/2) images/b.png\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(ReadMap("b_res.png").empty());
}

TEST_F(VistrelProgram, MissingOutputFolderStopsBeforeAnyPhoto) {
  WritePhoto("images/a.png", ObjectPhoto(40, 40));
  WritePhoto("images/b.png", ObjectPhoto(40, 40));
  // Merged, so that the exact comparison covers both streams at once: the message may show only
  // once, with no progress line and no summary.
  const ProgramRun run = RunVistrel("'images/*.png' missing/", folder_, true);
  EXPECT_EQ(run.output, "The output folder 'missing/' does not exist; nothing was processed.\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(fs::exists(folder_ / "missing"));
}

TEST_F(VistrelProgram, PrefixNamingAFolderWritesBesideItWithOneWarning) {
  WritePhoto("images/a.png", ObjectPhoto(40, 40));
  // Without a trailing slash the second argument is a plain prefix put before the map's name:
  // "out" and "a_res.png" give outa_res.png beside the folder. The run still succeeds, with a
  // warning.
  const ProgramRun run = RunVistrel("images/a.png out", folder_);
  EXPECT_EQ(run.output, "(1/1) images/a.png\n");
  EXPECT_EQ(Count(run.errors, "Warning: 'out' is a folder"), 1u) << run.errors;
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(fs::exists(folder_ / "outa_res.png"));
  EXPECT_TRUE(fs::exists(folder_ / "outparam.txt"));
}

TEST_F(VistrelProgram, TwoPhotosOfOneMapNameKeepTheFirstMap) {
  // The three photos differ in size, so the size of a map tells which photo it was made from.
  // x.jpg is listed before x.png, and both would be written as x_res.png.
  WritePhoto("images/x.jpg", ObjectPhoto(30, 50));
  WritePhoto("images/x.png", ObjectPhoto(60, 40));
  WritePhoto("images/y.png", ObjectPhoto(40, 40));
  const ProgramRun run = RunVistrel("'images/*' out/", folder_);
  EXPECT_EQ(run.output,
            "(1/3) images/x.jpg\n"
            "(2/3) images/x.png\n"
            "Skipped \"images/x.png\": its map x_res.png would replace the map of "
            "\"images/x.jpg\".\n"
            "(3/3) images/y.png\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ReadMap("x_res.png").size(), cv::Size(50, 30));  // the map of x.jpg
  EXPECT_FALSE(ReadMap("y_res.png").empty());
}

TEST_F(VistrelProgram, FailsWhenNothingMatchesOrAScaleIsBad) {
  // images/ is still empty here, so the pattern matches nothing. The photo is added only for the
  // second run, which must fail because of its scale alone.
  ProgramRun run = RunVistrel("'images/*.png' out/", folder_);
  EXPECT_EQ(run.output,
            "The specified path is wrong.\nNo file matches \"images/*.png\" (case-sensitive; "
            "names starting with a dot and folders are left out).\n");
  EXPECT_EQ(run.status, 1);
  WritePhoto("images/a.png", ObjectPhoto(40, 40));
  run = RunVistrel("'images/*.png' out/ 17 0", folder_);
  EXPECT_NE(run.output.find("'0'"), std::string::npos);
  EXPECT_EQ(run.status, 1);
  // The bad scale is found before a map is written, although the first scale, 17, is accepted.
  EXPECT_FALSE(fs::exists(folder_ / "out" / "a_res.png"));
}

TEST_F(VistrelProgram, WorkSizeMapsLargePhotosAtTheirSizeAndLeavesSmallOnesAlone) {
  WritePhoto("images/large.png", ObjectPhoto(300, 400));
  WritePhoto("images/small.png", ObjectPhoto(60, 80));
  ASSERT_EQ(RunVistrel("'images/*.png' out/", folder_).status, 0);
  // Both maps must be read now, because the second run writes to the same names.
  const std::string smallBefore = ReadText(folder_ / "out" / "small_res.png");
  const cv::Mat largeBefore = ReadMap("large_res.png");
  // With a limit of 100 the 400 x 300 photo is reduced by a factor of 4, while the 80 x 60 photo
  // is already within it and must give the same file as before.
  const ProgramRun run = RunVistrel("--work-size 100 'images/*.png' out/", folder_);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(ReadText(folder_ / "out" / "small_res.png"), smallBefore);  // byte for byte
  const cv::Mat large = ReadMap("large_res.png");
  // This has to be an ASSERT: the comparison below needs two images of one size, and OpenCV throws
  // when they differ.
  ASSERT_EQ(large.size(), cv::Size(400, 300));
  EXPECT_NE(cv::countNonZero(large != largeBefore), 0);  // analysed at 100 x 75
  // param.txt records the option, so a folder of maps shows how it was made.
  EXPECT_NE(ReadText(folder_ / "out" / "param.txt").find("--work-size 100 "), std::string::npos);
  // Zero, a negative number, an exponent, a trailing unit and an empty argument: the value has to
  // be a plain positive whole number.
  for (const char* value : {"0", "-100", "1e2", "100px", "''"}) {
    const ProgramRun bad =
        RunVistrel(std::string("--work-size ") + value + " images/ out/", folder_);
    EXPECT_EQ(bad.status, 2) << value;
    EXPECT_NE(bad.output.find("The --work-size value"), std::string::npos) << value;
  }
}

TEST_F(VistrelProgram, FlatPhotoGivesBlackMapAndGreyPhotoWorks) {
  // One colour everywhere leaves no region to stand out, so the map must be black throughout
  // instead of noise stretched to full range.
  WritePhoto("images/flat.png", cv::Mat(50, 60, CV_8UC3, cv::Scalar(10, 200, 30)));
  cv::Mat grey;
  // Written with a single channel, unlike the other made-up photos, so the program has to cope
  // with a file that has no colour.
  cv::cvtColor(ObjectPhoto(50, 60), grey, cv::COLOR_BGR2GRAY);
  WritePhoto("images/grey.png", grey);
  const ProgramRun run = RunVistrel("'images/*.png' out/", folder_);
  EXPECT_EQ(run.status, 0) << run.output;
  const cv::Mat flat = ReadMap("flat_res.png");
  // Checked first, because an empty Mat has no bright pixels either and would say nothing about
  // the map.
  ASSERT_FALSE(flat.empty());
  EXPECT_EQ(cv::countNonZero(flat), 0);
  const cv::Mat greyMap = ReadMap("grey_res.png");
  ASSERT_FALSE(greyMap.empty());
  EXPECT_EQ(greyMap.size(), grey.size());
}

TEST_F(VistrelProgram, SamplePhotosGetMapsBrightInTheMiddle) {
  const ProgramRun run =
      RunVistrel(std::string("'") + VISTREL_SAMPLES_DIR + "/*.jpg' out/", folder_);
  ASSERT_EQ(run.status, 0) << run.output;
  for (const char* name : {"apple", "butterfly", "HappyFish", "orange"}) {
    const cv::Mat map = ReadMap(std::string(name) + "_res.png");
    ASSERT_FALSE(map.empty()) << name;
    double lowest, highest;
    // Only the values are asked for, not their positions: each map must reach from 0 to 255, that
    // is, use the full range.
    cv::minMaxLoc(map, &lowest, &highest);
    EXPECT_EQ(lowest, 0) << name;
    EXPECT_EQ(highest, 255) << name;
  }
}

namespace {

using vistrel::hostile::Bytes;

// A photo large enough that a tenth of its JPEG lies in the coded data.
Bytes NoisyJpeg() {
  cv::Mat image(240, 320, CV_8UC3);
  // Noise compresses badly, so the coded data far outweighs the headers, and the fixed seed gives
  // the same file in each call.
  cv::RNG(3).fill(image, cv::RNG::UNIFORM, 0, 255);
  return vistrel::hostile::Encode(image, ".jpg");
}

// Makes a PNG whose pixel data is intact and whose stored checksum is wrong, so the checksum is
// the only thing to complain about.
Bytes PngWithBadDataChecksum() {
  Bytes png = vistrel::hostile::Encode(vistrel::hostile::SmallPhoto(), ".png");
  const size_t data = vistrel::hostile::PngDataStart(png);
  // A PNG chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum. With data at
  // the first data byte, the length starts 8 bytes before it, highest byte first: 00 00 01 2C is
  // 300.
  const uint32_t length = (uint32_t{png[data - 8]} << 24) | (uint32_t{png[data - 7]} << 16) |
                          (uint32_t{png[data - 6]} << 8) | png[data - 5];
  // The checksum follows the data at data + length, so + 3 is its last byte; for a length of 300
  // that is data + 303. Flipping one bit is enough to make it wrong.
  png[data + length + 3] ^= 0x01;
  return png;
}

// One row of the table in HostileFiles. The name becomes part of the test's name, so it must be
// unique and hold only letters, digits and underscores.
struct HostileFile {
  const char* name;  // of the test
  const char* file;  // in images/
  Bytes bytes;
  const char* options;  // before the pattern
  std::string message;  // what follows the file's progress line (its start when it ends in "...")
  // Decides two checks: whether the summary counts two maps or one, and whether the map's file
  // exists.
  bool mapWritten;
};

// Builds the table before the tests run. Most rows declare a huge size in a small file and must be
// refused from the header; the others are cut or fail a checksum, and only the JPEG cut inside its
// scan still gives a map.
std::vector<HostileFile> HostileFiles() {
  using namespace vistrel::hostile;
  const Bytes jpeg = NoisyJpeg();
  const Bytes png = Encode(SmallPhoto(), ".png");
  // The smallest size refused under this limit is 12000 x 12000, or 144000000 pixels. The row with
  // its own limit uses 64 x 48 = 3072 pixels against 3000, just above it.
  const std::string limit = "above the limit of 100000000 pixels.\n";
  // These lines follow the "Damaged file" line when nothing could be decoded, so such a file gets
  // both explanations.
  const auto cannotOpen = [](const std::string& file) {
    return "Cannot open file \"images/" + file + "\"\nExiting...\n\"images/" + file +
           "\" could not be decoded, being damaged; only this file is skipped, the run goes on.\n";
  };
  return {
      {"PngDeclaring60000Squared", "bomb.png", PngDeclaring(60000, 60000), "",
       "Refused \"images/bomb.png\": its PNG header declares 60000 x 60000 pixels, " + limit,
       false},
      {"JpegDeclaring65000Squared", "bomb.jpg", JpegDeclaring(65000, 65000), "",
       "Refused \"images/bomb.jpg\": its JPEG header declares 65000 x 65000 pixels, " + limit,
       false},
      {"JpegDeclaring12000Squared", "bomb.jpg", JpegDeclaring(12000, 12000), "",
       "Refused \"images/bomb.jpg\": its JPEG header declares 12000 x 12000 pixels, " + limit,
       false},
      {"TiffDeclaring100000Squared", "bomb.tif", TiffDeclaring(100000, 100000), "",
       "Refused \"images/bomb.tif\": its TIFF header declares 100000 x 100000 pixels, " + limit,
       false},
      {"WebpDeclaring16384Squared", "bomb.webp", WebpDeclaring(16384, 16384), "",
       "Refused \"images/bomb.webp\": its WebP header declares 16384 x 16384 pixels, " + limit,
       false},
      {"BmpDeclaring50000Squared", "bomb.bmp", BmpDeclaring(50000, 50000), "",
       "Refused \"images/bomb.bmp\": its BMP header declares 50000 x 50000 pixels, " + limit,
       false},
      {"PhotoAboveTheGivenLimit", "photo.png", png, "--max-pixels 3000",
       "Refused \"images/photo.png\": its PNG header declares 64 x 48 pixels, above the limit "
       "of 3000 pixels.\n",
       false},
      {"DecoderFailingOnABomb", "bomb.png", PngDeclaring(60000, 60000),
       "--max-pixels 1000000000000", "Failed on \"images/bomb.png\": OpenCV...", false},
      {"JpegCutAtTenPercent", "cut.jpg", Cut(jpeg, jpeg.size() / 10), "",
       "Damaged file \"images/cut.jpg\": it ends inside a scan, before the end-of-image marker; "
       "its map shows the part that could be read.\n",
       true},
      {"JpegCutInItsHeaders", "cut.jpg", Cut(jpeg, 100), "",
       "Damaged file \"images/cut.jpg\": it ends inside a marker segment.\n" +
           cannotOpen("cut.jpg"),
       false},
      {"PngCutInItsData", "cut.png", Cut(png, PngDataStart(png) + 30), "",
       "Damaged file \"images/cut.png\": it ends inside a chunk.\n" + cannotOpen("cut.png"), false},
      {"PngFailingItsChecksum", "crc.png", PngWithBadDataChecksum(), "",
       "Damaged file \"images/crc.png\": a chunk fails its checksum.\n" + cannotOpen("crc.png"),
       false},
  };
}

// GoogleTest finds this by the argument's type and prints the name for a failing case instead of
// the raw bytes of the file.
void PrintTo(const HostileFile& file, std::ostream* out) { *out << file.name; }

class HostileFileTest : public VistrelProgram, public testing::WithParamInterface<HostileFile> {};

// One hostile file, then a good photo: the file is named, the photo after it still gets its map,
// and the run ends with status 1.
TEST_P(HostileFileTest, IsNamedAndTheBatchGoesOn) {
  const HostileFile& hostile = GetParam();
  WriteBytes(std::string("images/") + hostile.file, hostile.bytes);
  // The name sorts after those of all the hostile files, so this photo is second and its map
  // proves that the batch survived the first.
  WritePhoto("images/zz.png", ObjectPhoto(40, 50));
  const ProgramRun run = RunVistrel(std::string(hostile.options) + " 'images/*' out/", folder_);
  const std::string first = std::string("(1/2) images/") + hostile.file + "\n";
  const std::string last = "(2/2) images/zz.png\n";
  std::string message = hostile.message;
  // A message ending in "..." is checked by its start only, because the rest is OpenCV's own text.
  // The dots are cut from the local copy, which also serves for the check of standard error below.
  const bool prefix = message.size() > 3 && message.compare(message.size() - 3, 3, "...") == 0;
  if (prefix) {
    message.resize(message.size() - 3);
    EXPECT_EQ(run.output.rfind(first + message, 0), 0u) << run.output;
    EXPECT_EQ(Count(run.output, "\n"), 3u) << run.output;  // two progress lines, one message
    EXPECT_EQ(run.output.substr(run.output.size() - last.size()), last) << run.output;
  } else {
    EXPECT_EQ(run.output, first + hostile.message + last);
  }
  // Messages go to both streams when these are separate files, so the text must be in standard
  // error as well.
  EXPECT_NE(run.errors.find(message), std::string::npos) << run.errors;
  EXPECT_NE(
      run.errors.find(hostile.mapWritten ? "Vistrel: 2 maps written" : "Vistrel: 1 map written"),
      std::string::npos)
      << run.errors;
  // The status is 1 even when the damaged file gave a map, so a partial map does not pass as full
  // success.
  EXPECT_EQ(run.status, 1);
  // Takes the name up to its first dot, so cut.jpg leads to cut_res.png.
  const std::string base = std::string(hostile.file).substr(0, std::string(hostile.file).find('.'));
  EXPECT_EQ(fs::exists(folder_ / "out" / (base + "_res.png")), hostile.mapWritten);
  EXPECT_FALSE(ReadMap("zz_res.png").empty());
}

INSTANTIATE_TEST_SUITE_P(Files, HostileFileTest, testing::ValuesIn(HostileFiles()),
                         [](const testing::TestParamInfo<HostileFile>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

// All the kinds of trouble in one batch of seven. Maps come from a_good, the readable part of
// c_cut, d.jpg and e_good; the three failures are the two bombs and d.png, whose map name is
// already taken.
TEST_F(VistrelProgram, BatchOfBombsCutFilesAndACollisionWritesEveryGoodMap) {
  using namespace vistrel::hostile;
  WritePhoto("images/a_good.png", ObjectPhoto(40, 50));
  WriteBytes("images/b_bomb.png", PngDeclaring(60000, 60000));
  const Bytes jpeg = NoisyJpeg();
  WriteBytes("images/c_cut.jpg", Cut(jpeg, jpeg.size() / 10));
  WritePhoto("images/d.jpg", ObjectPhoto(30, 50));
  WritePhoto("images/d.png", ObjectPhoto(50, 30));
  WritePhoto("images/e_good.jpg", ObjectPhoto(45, 45));
  WriteBytes("images/f_bomb.jpg", JpegDeclaring(65000, 65000));
  // standard error and output are one file here: every message shows once
  const ProgramRun run = RunVistrel("'images/*' out/", folder_, true);
  EXPECT_EQ(run.status, 1);
  for (const char* name : {"a_good", "c_cut", "d", "e_good"})
    EXPECT_FALSE(ReadMap(std::string(name) + "_res.png").empty()) << name;
  // 50 wide and 30 high is the size of d.jpg; a map of d.png would be 30 wide and 50 high.
  EXPECT_EQ(ReadMap("d_res.png").size(), cv::Size(50, 30));
  for (const char* name : {"b_bomb", "f_bomb"})
    EXPECT_FALSE(fs::exists(folder_ / "out" / (std::string(name) + "_res.png"))) << name;
  for (const char* named : {"Refused \"images/b_bomb.png\"", "Damaged file \"images/c_cut.jpg\"",
                            "Skipped \"images/d.png\"", "Refused \"images/f_bomb.jpg\""})
    EXPECT_EQ(Count(run.output, named), 1u) << named << "\n" << run.output;
  EXPECT_EQ(Count(run.output, "Vistrel: 4 maps written (1 from a damaged file), 3 photos failed, "),
            1u)
      << run.output;
}

namespace {

// A photo whose map is a large PNG file: noise breaks it into many regions.
cv::Mat BusyPhoto(int rows, int cols, int seed) {
  cv::Mat image(rows, cols, CV_8UC3);
  // The seed alone decides the content: different seeds give different photos, and the same seed
  // and size give the same photo again, which the --skip-existing test relies on.
  cv::RNG(seed).fill(image, cv::RNG::UNIFORM, 0, 255);
  // The blur joins single noisy pixels into small patches. A sigma of 0 lets OpenCV derive it from
  // the 5 x 5 kernel.
  cv::GaussianBlur(image, image, cv::Size(5, 5), 0);
  return image;
}

// The names in folder that are no whole map of the given size: cut, empty or temporary files.
std::vector<std::string> BrokenFiles(const fs::path& folder, cv::Size size) {
  std::vector<std::string> broken;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // The run log and the file that fills the small disk belong in the folder and are no maps.
    if (name == "param.txt" || name == "filler") continue;
    const cv::Mat map = cv::imread(entry.path().string(), cv::IMREAD_UNCHANGED);
    // "_res.png" has 8 characters, so a map's name must be longer. A leading dot rules a name out
    // even if its content is whole, and a folder under a map's name is caught because imread
    // returns an empty Mat for it.
    const bool whole = name.size() > 8 && name.compare(name.size() - 8, 8, "_res.png") == 0 &&
                       name[0] != '.' && !map.empty() && map.size() == size &&
                       map.type() == CV_8UC1;
    if (!whole) broken.push_back(name);
  }
  return broken;
}

// Goes by names alone and opens nothing, so it is cheap enough to be called again and again while
// the program runs. A folder with a map's name counts too, and a caller must subtract it.
size_t MapCount(const fs::path& folder) {
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    count += name.size() > 8 && name.compare(name.size() - 8, 8, "_res.png") == 0;
  }
  return count;
}

// How a write can fail. Each sets up out/ (or the run) so that maps cannot all be written.
enum class WriteFault { kFullDisk, kFileSizeLimit, kNoPermission, kNameIsAFolder };

struct WriteFaultCase {
  const char* name;
  WriteFault fault;
  const char* reason;  // the system's reason, named on the failing photo's line
  bool stopsTheBatch;  // after the first failure
};

void PrintTo(const WriteFaultCase& c, std::ostream* out) { *out << c.name; }

class WriteFaultTest : public VistrelProgram, public testing::WithParamInterface<WriteFaultCase> {
 protected:
  // Unmounts before the folder is deleted, since a mount point cannot be removed while in use.
  // GoogleTest calls TearDown after a failed or skipped test as well, so the mount does not
  // outlive it.
  void TearDown() override {
    if (mounted_) std::system(("umount '" + (folder_ / "out").string() + "'").c_str());
    VistrelProgram::TearDown();
  }
  // Set only once the mount has succeeded, so no other case tries to unmount.
  bool mounted_ = false;
};

// Eight busy photos into an out/ that cannot take them all: no file under a map's name is ever
// cut or empty, no temporary file is left, every failure is named with its reason, and the
// status is 1.
TEST_P(WriteFaultTest, LeavesOnlyWholeMapsAndNamesEveryFailure) {
  const WriteFaultCase& c = GetParam();
  const cv::Size size(240, 180);
  for (int i = 0; i < 8; ++i)
    WritePhoto("images/p" + std::to_string(i) + ".png", BusyPhoto(size.height, size.width, i));
  std::string setting;
  switch (c.fault) {
    case WriteFault::kFullDisk: {
      const std::string out = (folder_ / "out").string();
      // The small disk is mounted over the empty out/ folder. Mounting needs privileges; where it
      // fails, the test is skipped and not failed.
      if (std::system(("mount -t tmpfs -o size=64k tmpfs '" + out + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here (not root); the file-size limit case stands "
                        "for a full disk";
      mounted_ = true;
      // leave room for the run log and about one map
      std::ofstream(folder_ / "out" / "filler") << std::string(40 * 1024, 'f');
      break;
    }
    // Writing past the limit raises SIGXFSZ, which by default ends a process. Status 1 and the
    // text "File too large" show that the program outlives it and treats it as an ordinary write
    // error.
    case WriteFault::kFileSizeLimit:
      setting = "ulimit -f 16;";  // 8 KB in the shell's 512-byte blocks: the run log fits
      break;
    case WriteFault::kNoPermission:
      if (::geteuid() == 0) {
        // root writes anywhere: the program runs as nobody, who may read the photos only
        if (std::system("command -v setpriv >/dev/null") != 0)
          GTEST_SKIP() << "root bypasses permissions and setpriv is missing to drop them";
        // Used as a prefix of the program, without a semicolon. The shell itself stays root, so it
        // can still create stderr.txt in folder_.
        setting = "setpriv --reuid=65534 --regid=65534 --clear-groups";
        // The other user must be able to enter folder_ and list images/. Nothing is added for
        // out/, which root owns.
        fs::permissions(folder_, fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::add);
        fs::permissions(folder_ / "images", fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::add);
      } else {
        // Reading and entering stay allowed, so the test can still list out/ afterwards; only
        // writing is taken away.
        fs::permissions(folder_ / "out", fs::perms::owner_read | fs::perms::owner_exec);
      }
      break;
    case WriteFault::kNameIsAFolder:
      fs::create_directory(folder_ / "out" / "p3_res.png");
      break;
  }
  const ProgramRun run = RunVistrel("'images/*.png' out/", folder_, false, setting);
  // Given back before the checks, so that TearDown can delete the folder whichever way the test
  // ends.
  if (c.fault == WriteFault::kNoPermission && ::geteuid() != 0)
    fs::permissions(folder_ / "out", fs::perms::owner_all);
  EXPECT_EQ(run.status, 1) << run.output << run.errors;
  std::vector<std::string> broken = BrokenFiles(folder_ / "out", size);
  if (c.fault == WriteFault::kNameIsAFolder) {
    EXPECT_EQ(broken, std::vector<std::string>{"p3_res.png"});  // the folder, left alone
  } else {
    EXPECT_EQ(broken, std::vector<std::string>{}) << run.output;
  }
  // An unwritable folder is noticed before the first photo, so there are no failures by photo to
  // count and the test ends here.
  if (c.fault == WriteFault::kNoPermission) {
    EXPECT_EQ(run.output,
              "The output folder 'out/' cannot be written: Permission denied; nothing "
              "was processed.\n");
    return;
  }
  const size_t failures = Count(run.output, "Can't write the saliency map 'out/p");
  EXPECT_GE(failures, 1u) << run.output;
  // Counts the ends of the failure lines with this case's reason. Being equal to the count of
  // their starts means that no failure is named without its reason or with another one.
  EXPECT_EQ(Count(run.output, std::string("_res.png': ") + c.reason + ".\n"), failures)
      << run.output;
  // The folder p3_res.png is counted by name, so the comparison, which is 1 in that case, takes it
  // off again: 8 names less 1 are 7 maps, and with one failure that makes all eight photos.
  const size_t written = MapCount(folder_ / "out") - (c.fault == WriteFault::kNameIsAFolder);
  // The singular fits both "1 map" and "7 maps".
  EXPECT_NE(run.errors.find("Vistrel: " + std::to_string(written) + " map"), std::string::npos)
      << run.errors;
  // On a full disk the first failure ends the batch and the remaining photos are reported as not
  // processed. For the other faults a later photo may still succeed, so each photo must end as
  // either a map or a named failure.
  if (c.stopsTheBatch) {
    EXPECT_EQ(failures, 1u) << run.output;
    EXPECT_EQ(Count(run.output, "is full (No space left on device); the batch stops, "), 1u)
        << run.output;
    EXPECT_NE(run.errors.find(" not processed\n"), std::string::npos) << run.errors;
  } else {
    EXPECT_EQ(failures + written, 8u) << run.output;
  }
}

// The reasons are the system's own texts for ENOSPC, EFBIG, EACCES and EISDIR, so they depend on
// the platform and its language setting.
INSTANTIATE_TEST_SUITE_P(
    Faults, WriteFaultTest,
    testing::Values(
        WriteFaultCase{"FullDisk", WriteFault::kFullDisk, "No space left on device", true},
        WriteFaultCase{"FileSizeLimit", WriteFault::kFileSizeLimit, "File too large", false},
        WriteFaultCase{"NoPermission", WriteFault::kNoPermission, "Permission denied", false},
        WriteFaultCase{"NameIsAFolder", WriteFault::kNameIsAFolder, "Is a directory", false}),
    [](const testing::TestParamInfo<WriteFaultCase>& info) {
      return std::string(info.param.name);
    });

// The name serves both as the test's name and as the text expected in the summary, so it must be
// spelled as the program prints it.
struct StopSignalCase {
  const char* name;
  int signal;
  int status;
};

void PrintTo(const StopSignalCase& c, std::ostream* out) { *out << c.name; }

class StopSignalTest : public VistrelProgram, public testing::WithParamInterface<StopSignalCase> {};

// A signal while a large batch runs, sent once the first maps are there: the run stops with the
// signal's status and an interrupted summary, and leaves only whole maps, no temporary file.
TEST_P(StopSignalTest, StopsTheRunLeavingOnlyWholeMaps) {
  const StopSignalCase& c = GetParam();
  const cv::Size size(400, 300);
  constexpr int kPhotos = 40;
  for (int i = 0; i < kPhotos; ++i)
    WritePhoto("images/p" + std::to_string(100 + i) + ".png", BusyPhoto(300, 400, i));
  // Forked directly and not run through RunVistrel, because the test has to act while the program
  // works and the signal must reach the program itself, not a shell around it.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // _exit leaves without running the test process's exit handlers or flushing its copied
    // buffers. 99 and 98 tell a failed chdir from a failed start, and neither equals an expected
    // status.
    if (chdir(folder_.c_str()) != 0) _exit(99);
    // The relative names depend on the chdir above, so the files land in folder_, where the test
    // reads them.
    const int out = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // No shell is involved, so the pattern needs no quotes. The argument list is variadic and must
    // end with a null of pointer type, hence the cast.
    execl(VISTREL_PROGRAM, VISTREL_PROGRAM, "images/*.png", "out/", static_cast<char*>(nullptr));
    _exit(98);
  }
  // wait for two maps, so that the signal comes in the middle of the batch
  for (int wait = 0; wait < 6000 && MapCount(folder_ / "out") < 2; ++wait) ::usleep(5000);
  ::kill(child, c.signal);
  int raw = 0;
  ASSERT_EQ(waitpid(child, &raw, 0), child);
  // The program has to catch the signal and exit by itself. Being killed by it would look the same
  // as 128 + signal in RunVistrel, so the two are told apart here.
  ASSERT_TRUE(WIFEXITED(raw)) << raw;
  EXPECT_EQ(WEXITSTATUS(raw), c.status);
  const std::string errors = ReadText(folder_ / "stderr.txt");
  EXPECT_NE(errors.find(std::string("; interrupted (") + c.name + "), "), std::string::npos)
      << errors;
  EXPECT_EQ(BrokenFiles(folder_ / "out", size), std::vector<std::string>{});
  // Counted only after the program has ended, when no further map can appear.
  const size_t maps = MapCount(folder_ / "out");
  // The wait ends at two maps or after 6000 pauses of 5 ms, about 30 seconds. At least two maps
  // show that the signal came after the start, fewer than 40 that it came before the end.
  EXPECT_GE(maps, 2u);
  EXPECT_LT(maps, static_cast<size_t>(kPhotos));
  // The summary must agree with the files on disk: photos not reached are not counted as failed.
  EXPECT_NE(errors.find("Vistrel: " + std::to_string(maps) + " maps written, 0 photos failed"),
            std::string::npos)
      << errors;
}

// Both statuses are 128 plus the signal's number: 2 gives 130 and 15 gives 143.
INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest,
                         testing::Values(StopSignalCase{"SIGINT", SIGINT, 130},
                                         StopSignalCase{"SIGTERM", SIGTERM, 143}),
                         [](const testing::TestParamInfo<StopSignalCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

// --skip-existing keeps a whole map of the photo's size and makes a cut, empty or wrongly sized
// one again, naming it.
TEST_F(VistrelProgram, SkipExistingKeepsOnlyWholeMaps) {
  // All five photos have the same size and seed and so the same content. One good map can
  // therefore serve as the expected bytes for every other one.
  for (const char* name : {"whole", "cut", "empty", "small", "none"})
    WritePhoto(std::string("images/") + name + ".png", BusyPhoto(60, 80, 1));
  ASSERT_EQ(RunVistrel("images/whole.png out/", folder_).status, 0);
  const std::string whole = ReadText(folder_ / "out" / "whole_res.png");
  // The last chunk of a PNG takes 12 bytes, so losing 20 removes it and the end of the chunk
  // before it, while the header with the right size stays readable.
  WriteBytes("out/cut_res.png",
             vistrel::hostile::Cut(Bytes(whole.begin(), whole.end()), whole.size() - 20));
  WriteBytes("out/empty_res.png", {});
  // A valid PNG of 40 x 30 where the photo is 80 x 60. Its pixel values are left unset, since only
  // the size matters.
  ASSERT_TRUE(cv::imwrite((folder_ / "out" / "small_res.png").string(), cv::Mat(30, 40, CV_8UC1)));
  const auto before = fs::last_write_time(folder_ / "out" / "whole_res.png");
  const ProgramRun run = RunVistrel("--skip-existing 'images/*.png' out/", folder_);
  EXPECT_EQ(run.output,
            "(1/5) images/cut.png\n"
            "The map 'out/cut_res.png' is there but cut, damaged or of another size; it is made "
            "again.\n"
            "(2/5) images/empty.png\n"
            "The map 'out/empty_res.png' is there but cut, damaged or of another size; it is made "
            "again.\n"
            "(3/5) images/none.png\n"
            "(4/5) images/small.png\n"
            "The map 'out/small_res.png' is there but cut, damaged or of another size; it is made "
            "again.\n"
            "(5/5) images/whole.png\n"
            "Kept 'out/whole_res.png': the map of this photo is there and whole.\n");
  // Making a broken map again is not a failure, so the status stays 0.
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.errors.find("Vistrel: 4 maps written, 0 photos failed, 1 photo kept"),
            std::string::npos)
      << run.errors;
  // An unchanged time proves that the file was kept; equal content alone could also come from
  // writing it again.
  EXPECT_EQ(fs::last_write_time(folder_ / "out" / "whole_res.png"), before);
  // The remade maps must match the reference byte for byte, so nothing of the cut, empty or small
  // files survives.
  for (const char* name : {"cut", "empty", "small", "none"})
    EXPECT_EQ(ReadText(folder_ / "out" / (std::string(name) + "_res.png")), whole) << name;
}

// An unknown option must be refused as one, not taken for the name of a photo. The valid arguments
// after it do not save the run: it ends with the status for bad use and writes no map.
TEST_F(VistrelProgram, UnknownOptionsOfOneDashAreBadUse) {
  WritePhoto("images/a.png", ObjectPhoto(40, 40));
  const ProgramRun run = RunVistrel("-x images/a.png out/", folder_, true);
  EXPECT_EQ(run.output.rfind("Unknown option '-x'.\n", 0), 0u) << run.output;
  EXPECT_EQ(run.status, 2);
  EXPECT_FALSE(fs::exists(folder_ / "out" / "a_res.png"));
}
