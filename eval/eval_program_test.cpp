// Runs the real vistrel-eval executable on a small dataset in a temporary folder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "test_support.h"

namespace vistrel {

namespace {

// What one run left behind: status is the exit code, or -1 when the pipe could not be opened or
// the shell did not exit normally.
struct ProgramRun {
  int status;
  std::string output;  // standard output and standard error
};

// popen hands the command to a shell. The program's path is quoted here, but args goes in as it
// stands, so callers quote their own paths. The output is read to its end before pclose, which
// waits for the process and gives the wait status that WEXITSTATUS unpacks.
ProgramRun RunProgram(const std::string& args) {
  std::string command = std::string("'") + VISTREL_EVAL_PROGRAM + "' " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {-1, ""};
  std::string output;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// A file that cannot be opened counts as 0 lines, so a missing report fails the comparison.
size_t LineCount(const std::string& path) {
  std::ifstream file(path);
  size_t lines = 0;
  for (std::string line; std::getline(file, line);) ++lines;
  return lines;
}

// One method takes its name from its folder and has _res.png maps; the other is named Flat and has
// plain .png maps. The good maps equal their mask, yet their E reaches 8/7 = 1.1429, because it
// divides by pixels - 1.
TEST(VistrelEvalProgram, ComparesTwoMethodsOnPhotos) {
  TempFolder root;
  std::string photos = root.Path("images", true), masks = root.Path("masks", true),
              good = root.Path("good", true), flat = root.Path("flat", true);
  cv::Mat mask = Grey(2, 4, {255, 255, 0, 0, 255, 255, 0, 0});
  for (const char* name : {"p1", "p2"}) {
    WriteImage(photos + "/" + name + ".jpg", cv::Mat(2, 4, CV_8UC3, cv::Scalar(9, 99, 199)));
    WriteImage(masks + "/" + name + ".png", mask);
    WriteImage(good + "/" + name + "_res.png", mask);
    WriteImage(flat + "/" + name + ".png", cv::Mat(2, 4, CV_8UC1, cv::Scalar(40)));
  }
  ProgramRun run = RunProgram("--images '" + photos + "' --masks '" + masks + "' --maps '" + good +
                              "' --maps Flat='" + flat + "' --out '" + root.Path("res") + "'");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("Scoring 2 photos listed from " + photos), std::string::npos)
      << run.output;
  // the flat map stays 40/255: marked up to level 40 only, and below its adaptive threshold
  EXPECT_NE(run.output.find("good         2       0   0.0000   1.0000   1.0000   1.0000   0.9983"
                            "   1.0000   0.9983   1.0000   1.1429   1.1395   1.1429"),
            std::string::npos)
      << run.output;
  // With all 8 pixels marked, precision is 0.5 and recall 1, so F is 0.65 / 1.15 = 0.5652. That
  // holds at 41 of the 256 levels, hence the mean of 0.0905.
  EXPECT_NE(run.output.find("Flat         2       0   0.5000   0.4480   0.8340   0.5652   0.0905"
                            "   0.5652   0.0905   0.0000   0.2857   0.2857   0.2857"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(LineCount(root.Path("res_pr.csv")), 1u + 2 * 256);
  EXPECT_EQ(LineCount(root.Path("res_images.csv")), 1u + 2 * 2);
  // imread gives an empty image for a missing file, so the size check also shows that the plot was
  // written.
  cv::Mat plot = cv::imread(root.Path("res_pr.png"));
  EXPECT_EQ(plot.size(), cv::Size(1600, 700 + 20 + 2 * 26));
}

// The status is 0 for help, 2 for bad use and 1 when an image could not be scored. rfind from
// position 0 matches only at the start of the output.
TEST(VistrelEvalProgram, UsageAndExitStatus) {
  ProgramRun help = RunProgram("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.output.rfind("Usage: vistrel-eval --masks DIR --maps [NAME=]DIR", 0), 0u)
      << help.output;

  ProgramRun bare = RunProgram("");
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.output.rfind("vistrel-eval: --masks DIR is required\n\nUsage:", 0), 0u)
      << bare.output;

  TempFolder root;
  std::string masks = root.Path("masks", true), maps = root.Path("maps", true);
  WriteImage(masks + "/a.png", Grey(1, 2, {0, 255}));
  ProgramRun missing =
      RunProgram("--masks '" + masks + "' --maps '" + maps + "' --out '" + root.Path("res") + "'");
  EXPECT_EQ(missing.status, 1) << missing.output;
  EXPECT_NE(missing.output.find("maps: a: missing map"), std::string::npos) << missing.output;
}

}  // namespace

}  // namespace vistrel
