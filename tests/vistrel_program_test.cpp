// Runs the real Vistrel program on made-up and bundled photos and checks what it prints, the
// files it writes and its exit status.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

namespace fs = std::filesystem;

namespace {

struct ProgramRun {
  std::string output;
  int status = -1;
};

// Runs the program with the given argument text (already quoted for the shell) in folder.
ProgramRun RunVistrel(const std::string& arguments, const fs::path& folder) {
  const std::string command =
      "cd '" + folder.string() + "' && '" + VISTREL_PROGRAM + "' " + arguments + " 2>&1";
  ProgramRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
  const int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

class VistrelProgram : public testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        fs::temp_directory_path() / ("vistrel_program_" + std::to_string(::getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "images");
    fs::create_directories(folder_ / "out");
  }
  void TearDown() override { fs::remove_all(folder_); }

  void WritePhoto(const std::string& name, const cv::Mat& image) {
    ASSERT_TRUE(cv::imwrite((folder_ / name).string(), image));
  }
  cv::Mat ReadMap(const std::string& name) {
    return cv::imread((folder_ / "out" / name).string(), cv::IMREAD_UNCHANGED);
  }

  fs::path folder_;
};

cv::Mat ObjectPhoto(int rows, int cols) {
  cv::Mat image(rows, cols, CV_8UC3, cv::Scalar(120, 150, 90));
  cv::Mat noise(rows, cols, CV_8UC3);
  cv::RNG(9).fill(noise, cv::RNG::UNIFORM, 0, 10);
  image += noise;
  cv::rectangle(image, cv::Rect(cols / 3, rows / 3, cols / 3, rows / 3), cv::Scalar(20, 20, 230),
                cv::FILLED);
  return image;
}

}  // namespace

TEST_F(VistrelProgram, PrintsUsageWithoutArguments) {
  const ProgramRun run = RunVistrel("", folder_);
  EXPECT_EQ(run.output.rfind("You must specify the input image and output dir\n", 0), 0u);
  EXPECT_NE(run.output.find("\tVistrel.exe in_img out_dir scale2 scale3\n"), std::string::npos);
  EXPECT_EQ(run.status, 2);
}

TEST_F(VistrelProgram, TurnsEveryMatchedPhotoIntoAMapInListingOrder) {
  WritePhoto("images/b.png", ObjectPhoto(60, 80));
  WritePhoto("images/a.png", ObjectPhoto(45, 70));
  WritePhoto("images/in.v2.jpg", ObjectPhoto(30, 50));
  const ProgramRun run = RunVistrel("'images/*' out/ 9 25", folder_);
  EXPECT_EQ(run.output,
            "user selected scales (3,9,25)\n"
            "(1/3) images/a.png\n"
            "(2/3) images/b.png\n"
            "(3/3) images/in.v2.jpg\n");
  EXPECT_EQ(run.status, 0);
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
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_ / "out"), fs::directory_iterator()), 4);
}

TEST_F(VistrelProgram, ReportsUnreadableFilesAndGoesOn) {
  std::ofstream(folder_ / "images" / "a.png") << "not an image";
  std::ofstream(folder_ / "images" / "b.png");  // empty
  WritePhoto("images/c.png", ObjectPhoto(40, 40));
  const ProgramRun run = RunVistrel("'images/*.png' out/", folder_);
  EXPECT_EQ(run.output,
            "(1/3) images/a.png\n"
            "Cannot open file \"images/a.png\"\nExiting...\n"
            "(2/3) images/b.png\n"
            "Cannot open file \"images/b.png\"\nExiting...\n"
            "(3/3) images/c.png\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(fs::exists(folder_ / "out" / "a_res.png"));
  EXPECT_FALSE(ReadMap("c_res.png").empty());
}

TEST_F(VistrelProgram, ReportsMapsThatCannotBeWritten) {
  WritePhoto("images/a.png", ObjectPhoto(40, 40));
  const ProgramRun run = RunVistrel("images/a.png missing/", folder_);
  EXPECT_NE(run.output.find("Can't open file 'missing/param.txt' for writing!\n"),
            std::string::npos);
  EXPECT_NE(run.output.find("missing/a_res.png"), std::string::npos) << run.output;
  EXPECT_EQ(run.status, 1);
}

TEST_F(VistrelProgram, FailsWhenNothingMatchesOrAScaleIsBad) {
  ProgramRun run = RunVistrel("'images/*.png' out/", folder_);
  EXPECT_EQ(run.output, "The specified path is wrong.\n");
  EXPECT_EQ(run.status, 1);
  WritePhoto("images/a.png", ObjectPhoto(40, 40));
  run = RunVistrel("'images/*.png' out/ 17 0", folder_);
  EXPECT_NE(run.output.find("'0'"), std::string::npos);
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(fs::exists(folder_ / "out" / "a_res.png"));
}

TEST_F(VistrelProgram, FlatPhotoGivesBlackMapAndGreyPhotoWorks) {
  WritePhoto("images/flat.png", cv::Mat(50, 60, CV_8UC3, cv::Scalar(10, 200, 30)));
  cv::Mat grey;
  cv::cvtColor(ObjectPhoto(50, 60), grey, cv::COLOR_BGR2GRAY);
  WritePhoto("images/grey.png", grey);
  const ProgramRun run = RunVistrel("'images/*.png' out/", folder_);
  EXPECT_EQ(run.status, 0) << run.output;
  const cv::Mat flat = ReadMap("flat_res.png");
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
    cv::minMaxLoc(map, &lowest, &highest);
    EXPECT_EQ(lowest, 0) << name;
    EXPECT_EQ(highest, 255) << name;
  }
}
