// Runs the real vistrel-eval executable on a small dataset in a temporary folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "test_support.h"

namespace vistrel {

namespace {

// status is the exit code of the shell line, or -1 when the pipe could not be opened or the shell
// did not exit normally.
struct ProgramRun {
  int status;
  std::string output;  // standard output and standard error
};

// setting, when given, is shell text run first (a limit) or a command the program runs under.
ProgramRun RunProgram(const std::string& args, const std::string& setting = "") {
  // The pieces are pasted as shell text, so callers quote their own paths. A setting ending in ";"
  // runs first in the same shell, which hands its limit down to the program; one without it takes
  // the quoted program as its argument.
  std::string command = setting + " '" + std::string(VISTREL_EVAL_PROGRAM) + "' " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {-1, ""};
  std::string output;
  char buffer[4096];
  // Reading goes on to end of file before pclose waits, so a run with much output cannot block on
  // a full pipe.
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// A last line without a newline counts too, and a file that cannot be opened gives 0.
size_t LineCount(const std::string& path) {
  std::ifstream file(path);
  size_t lines = 0;
  for (std::string line; std::getline(file, line);) ++lines;
  return lines;
}

TEST(VistrelEvalProgram, ComparesTwoMethodsOnPhotos) {
  TempFolder root;
  std::string photos = root.Path("images", true), masks = root.Path("masks", true),
              good = root.Path("good", true), flat = root.Path("flat", true);
  // The left half of each row is object, 4 pixels of 8, which makes the expected figures below
  // easy to derive.
  cv::Mat mask = Grey(2, 4, {255, 255, 0, 0, 255, 255, 0, 0});
  for (const char* name : {"p1", "p2"}) {
    WriteImage(photos + "/" + name + ".jpg", cv::Mat(2, 4, CV_8UC3, cv::Scalar(9, 99, 199)));
    WriteImage(masks + "/" + name + ".png", mask);
    // The two methods also cover both map names, name_res.png here and name.png below, and both
    // forms of --maps: without a name, the method is called after its folder.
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
  // The object half is off by 215/255 and the background half by 40/255, so MAE is 0.5. Levels 0
  // to 40 mark every pixel: precision 0.5 and recall 1 give F = 1.3 * 0.5 / (0.3 * 0.5 + 1) =
  // 0.5652, and 41 such levels of 256 average to 0.0905.
  EXPECT_NE(run.output.find("Flat         2       0   0.5000   0.4480   0.8340   0.5652   0.0905"
                            "   0.5652   0.0905   0.0000   0.2857   0.2857   0.2857"),
            std::string::npos)
      << run.output;
  // A header line, then 256 levels for each of two methods: 513 lines. The per-image file has a
  // header and one line per method and photo: 5.
  EXPECT_EQ(LineCount(root.Path("res_pr.csv")), 1u + 2 * 256);
  EXPECT_EQ(LineCount(root.Path("res_images.csv")), 1u + 2 * 2);
  // imread returns an empty matrix for a missing or undecodable file, so the size check covers
  // those failures too.
  cv::Mat plot = cv::imread(root.Path("res_pr.png"));
  EXPECT_EQ(plot.size(), cv::Size(1600, 700 + 20 + 2 * 26));
}

TEST(VistrelEvalProgram, UsageAndExitStatus) {
  ProgramRun help = RunProgram("--help");
  EXPECT_EQ(help.status, 0);
  // rfind with start position 0 can match at the very beginning only, which makes this a "starts
  // with" test.
  EXPECT_EQ(help.output.rfind("Usage: vistrel-eval --masks DIR --maps [NAME=]DIR", 0), 0u)
      << help.output;

  ProgramRun bare = RunProgram("");
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.output.rfind("vistrel-eval: --masks DIR is required\n\nUsage:", 0), 0u)
      << bare.output;

  TempFolder root;
  std::string masks = root.Path("masks", true), maps = root.Path("maps", true);
  WriteImage(masks + "/a.png", Grey(1, 2, {0, 255}));
  // The maps folder is empty, so the one mask listed finds no map. That is a failed image, status
  // 1, as opposed to the usage error's status 2.
  ProgramRun missing =
      RunProgram("--masks '" + masks + "' --maps '" + maps + "' --out '" + root.Path("res") + "'");
  EXPECT_EQ(missing.status, 1) << missing.output;
  EXPECT_NE(missing.output.find("maps: a: missing map"), std::string::npos) << missing.output;
}

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as "", which
// BrokenOutputs counts as not whole.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Photos, masks and busy maps enough for outputs of some size (the curves file is about 30 KB).
struct EvalData {
  // root must stay the first member: members are initialised in declaration order, and the paths
  // below call root.Path.
  TempFolder root;
  std::string photos = root.Path("images", true), masks = root.Path("masks", true),
              maps = root.Path("maps", true), out = root.Path("out", true);
  EvalData() {
    for (int i = 0; i < 6; ++i) {
      const std::string name = "p" + std::to_string(i);
      cv::Mat photo(60, 80, CV_8UC3), map(60, 80, CV_8UC1), mask(60, 80, CV_8UC1, cv::Scalar(0));
      // Fixed seeds, 0 to 5 for photos and 10 to 15 for maps, give the same noise in every test
      // run.
      cv::RNG(i).fill(photo, cv::RNG::UNIFORM, 0, 255);
      cv::RNG(i + 10).fill(map, cv::RNG::UNIFORM, 0, 255);
      mask(cv::Rect(20, 15, 40, 30)) = 255;
      WriteImage(photos + "/" + name + ".png", photo);
      WriteImage(masks + "/" + name + ".png", mask);
      WriteImage(maps + "/" + name + "_res.png", map);
    }
  }
  // The slash after the --out folder makes the outputs plain names inside it, such as out/pr.csv,
  // where a prefix like "res" gives res_pr.csv.
  std::string Arguments() const {
    return "--images '" + photos + "' --masks '" + masks + "' --maps '" + maps + "' --out '" + out +
           "/' --sheet '" + out + "/sheet.png'";
  }
  // Output files that are not whole: empty, cut (CSV without its last newline, PNG that does not
  // decode) or temporary.
  std::vector<std::string> BrokenOutputs() const {
    // Returns the names rather than a count, so a failed comparison with an empty list shows which
    // files are broken. Folders are skipped because one fault case puts a folder in the place of
    // pr.csv.
    std::vector<std::string> broken;
    for (const auto& entry : fs::directory_iterator(out)) {
      const std::string name = entry.path().filename().string();
      if (name == "filler" || entry.is_directory()) continue;
      const std::string text = ReadText(entry.path().string());
      // A leading dot marks a temporary file, which counts as broken whatever it holds.
      bool whole = name[0] != '.' && !text.empty();
      if (whole && name.size() > 4 && name.compare(name.size() - 4, 4, ".csv") == 0)
        whole = text.back() == '\n';
      if (whole && name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0)
        whole = !cv::imread(entry.path().string()).empty();
      if (!whole) broken.push_back(name);
    }
    return broken;
  }
};

enum class EvalFault { kFullDisk, kFileSizeLimit, kNoPermission, kNameIsAFolder };

struct EvalFaultCase {
  const char* name;
  EvalFault fault;
  const char* message;  // a line the run prints
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of its raw bytes.
void PrintTo(const EvalFaultCase& c, std::ostream* out) { *out << c.name; }

class EvalWriteFault : public testing::TestWithParam<EvalFaultCase> {};

// Outputs that cannot all be written: none is left cut or empty, no temporary file stays, each
// failure is named with the system's reason, and the status is 2.
TEST_P(EvalWriteFault, LeavesOnlyWholeOutputsAndNamesEveryFailure) {
  const EvalFaultCase& c = GetParam();
  EvalData data;
  std::string setting;
  bool mounted = false;
  switch (c.fault) {
    case EvalFault::kFullDisk:
      // The small file system is mounted over the out folder, so the run fills it while the inputs
      // stay on the normal disk. The curves alone take about 30 KB of the 32.
      if (std::system(
              ("mount -t tmpfs -o size=32k tmpfs '" + data.out + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here (not root); the file-size limit case stands "
                        "for a full disk";
      mounted = true;
      break;
    case EvalFault::kFileSizeLimit:
      // A write past the limit also raises SIGXFSZ, which by default kills the process; the status
      // and message expected below need a program that survives it and sees the error.
      setting = "ulimit -f 16;";  // 8 KB: the summary fits, the curves do not
      break;
    case EvalFault::kNoPermission:
      if (::geteuid() == 0) {
        if (std::system("command -v setpriv >/dev/null") != 0)
          GTEST_SKIP() << "root bypasses permissions and setpriv is missing to drop them";
        setting = "setpriv --reuid=65534 --regid=65534 --clear-groups";
        // The unprivileged user must still get through the temporary folder to read the inputs, so
        // that writing is what fails.
        fs::permissions(data.root.Path(), fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::add);
      } else {
        // Creating a file needs write permission on its folder, so taking that away is enough for
        // an ordinary user.
        fs::permissions(data.out, fs::perms::owner_read | fs::perms::owner_exec);
      }
      break;
    case EvalFault::kNameIsAFolder:
      fs::create_directory(data.out + "/pr.csv");
      break;
  }
  const ProgramRun run = RunProgram(data.Arguments(), setting);
  // Write permission comes back so that entries of the folder can be removed again.
  if (c.fault == EvalFault::kNoPermission && ::geteuid() != 0)
    fs::permissions(data.out, fs::perms::owner_all);
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  EXPECT_EQ(data.BrokenOutputs(), std::vector<std::string>{}) << run.output;
  // a fault found before scoring stops the run with nothing written; after scoring, every output
  // is either there and whole or named as not written
  const bool scored = run.output.find("Scoring 6 photos") != std::string::npos;
  for (const char* name : {"summary.csv", "pr.csv", "images.csv", "pr.png", "sheet.png"}) {
    const std::string path = data.out + "/" + name;
    if (!scored) {
      EXPECT_FALSE(fs::is_regular_file(path)) << name;
    } else if (!fs::is_regular_file(path)) {
      // The message must hold the full path followed by ": ", so a failure reported for another
      // output does not satisfy this one.
      EXPECT_NE(run.output.find("vistrel-eval: cannot write " + path + ": "), std::string::npos)
          << name << "\n"
          << run.output;
    }
  }
  // Unmounting discards the files, so it follows the checks. Those are EXPECTs, which do not
  // return on failure; an ASSERT between mount and here could leave the folder mounted.
  if (mounted) std::system(("umount '" + data.out + "'").c_str());
}

// The message starts with the file name where the case fixes which output fails, and with ": "
// where it may be any of them. The lambda's result becomes part of the test name, so case names
// must be alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Faults, EvalWriteFault,
    testing::Values(
        EvalFaultCase{"FullDisk", EvalFault::kFullDisk, ": No space left on device\n"},
        EvalFaultCase{"FileSizeLimit", EvalFault::kFileSizeLimit, "pr.csv: File too large\n"},
        EvalFaultCase{"NoPermission", EvalFault::kNoPermission, ": Permission denied\n"},
        EvalFaultCase{"NameIsAFolder", EvalFault::kNameIsAFolder, "pr.csv: it is a folder\n"}),
    [](const testing::TestParamInfo<EvalFaultCase>& info) { return std::string(info.param.name); });

// SIGINT at many moments of a run, from its start to its end: whatever it stops, it leaves
// no cut, empty or temporary output; an output there is the one a whole run writes.
TEST(VistrelEvalProgram, AnInterruptAtAnyMomentLeavesOnlyWholeOutputs) {
  EvalData data;
  // An undisturbed run comes first: its CSV files are the reference for whatever the interrupted
  // runs leave.
  ASSERT_EQ(RunProgram(data.Arguments()).status, 0);
  std::map<std::string, std::string> whole;
  for (const char* name : {"summary.csv", "pr.csv", "images.csv"})
    whole[name] = ReadText(data.out + "/" + name);
  int interrupted = 0;
  for (int delay = 0; delay < 40; ++delay) {
    // Emptying the folder ensures that a file found after this round was written in it.
    for (const auto& entry : fs::directory_iterator(data.out)) fs::remove(entry.path());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // exec replaces the shell with the program, so the pid from fork is the program's own and
      // SIGINT reaches it rather than a waiting shell.
      const std::string command = "exec '" + std::string(VISTREL_EVAL_PROGRAM) + "' " +
                                  data.Arguments() + " >/dev/null 2>&1";
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      // Reached when execl fails; _exit skips the destructors and exit handlers the child shares
      // with the test process.
      _exit(98);
    }
    ::usleep(static_cast<useconds_t>(delay) * 2000);
    ::kill(child, SIGINT);
    // A run that ended before the signal stays a zombie until waitpid, so its pid cannot have
    // passed to another process. Such a run is not counted as interrupted.
    int raw = 0;
    ASSERT_EQ(waitpid(child, &raw, 0), child);
    interrupted += WIFSIGNALED(raw) ? 1 : 0;
    EXPECT_EQ(data.BrokenOutputs(), std::vector<std::string>{}) << "after " << delay * 2 << " ms";
    for (const auto& [name, text] : whole) {
      const std::string path = data.out + "/" + name;
      if (fs::exists(path)) {
        EXPECT_EQ(ReadText(path), text) << name << " after " << delay * 2;
      }
    }
  }
  // Without one run really ended by a signal, the checks above would have proved nothing about
  // interrupts.
  EXPECT_GT(interrupted, 0);
}

}  // namespace

}  // namespace vistrel
