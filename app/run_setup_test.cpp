#include "run_setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vistrel {

namespace fs = std::filesystem;

namespace {

// A fresh folder under the system's temporary directory, removed at the end of the test.
class TempFolder {
 public:
  TempFolder() {
    path_ = fs::temp_directory_path() /
            ("vistrel_setup_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    fs::create_directories(path_);
  }
  ~TempFolder() { fs::remove_all(path_); }
  std::string Path() const { return path_.string() + "/"; }
  void Touch(const std::string& name) const { std::ofstream(path_ / name) << "x"; }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct CommandLine {
  std::vector<std::string> words;
  std::vector<char*> argv;
  explicit CommandLine(std::vector<std::string> w) : words(std::move(w)) {
    for (std::string& word : words) argv.push_back(word.data());
  }
  int argc() const { return static_cast<int>(argv.size()); }
};

// Runs PrepareRun and returns what it printed.
std::string Prepare(const std::vector<std::string>& words, RunSetup& run, bool& proceed,
                    int& status) {
  CommandLine line(words);
  testing::internal::CaptureStdout();
  proceed = PrepareRun(line.argc(), line.argv.data(), run, status);
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Whether text has asctime's shape "Www Mmm dd hh:mm:ss yyyy\n": A an upper-case letter,
// a a lower-case one, 9 a digit, _ a digit or blank, anything else itself.
bool IsAsctimeText(const std::string& text) {
  const std::string shape = "Aaa Aaa _9 99:99:99 9999\n";
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool fits = shape[i] == 'A'   ? std::isupper(c)
                      : shape[i] == 'a' ? std::islower(c)
                      : shape[i] == '9' ? std::isdigit(c)
                      : shape[i] == '_' ? (std::isdigit(c) || c == ' ')
                                        : c == static_cast<unsigned char>(shape[i]);
    if (!fits) return false;
  }
  return true;
}

const char* const kUsage =
    "You must specify the input image and output dir\n"
    "\nUsage:\n"
    "\tVistrel.exe in_img out_dir scale2 scale3\n"
    "\tThe minimum scale is fixed to 3. Default parameters for the other two scales are 17 33.\n"
    "\nExample:\n"
    "Use default parameters:\n\tVistrel.exe .\\in.png .\\out_dir\\ \n"
    "Use your specified scales:\n\tVistrel.exe .\\in.png .\\out_dir\\ 17 33 \n";

}  // namespace

TEST(GetBaseName, DropsDirectoryAndLastExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"images/photo.final.jpg", "photo.final"},
      {"README", "README"},
      {"dir/README", "README"},
      {"dir/.png", ""},
      {"a\\b\\in.jpg", "in"},
      {"/x.png", "/x"},  // a lone leading separator stays part of the name
      {"x.png", "x"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(GetBaseName(path), expected) << path;
}

TEST(GetDirectoryPart, EndsAtLastSeparatorFromSecondPosition) {
  const std::pair<const char*, const char*> cases[] = {
      {"images/*.png", "images/"},
      {"a/b\\c.png", "a/b\\"},
      {"*.jpg", ""},
      {"/x.png", ""},
      {"a/b/", "a/b/"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(GetDirectoryPart(path), expected) << path;
}

TEST(GetTimeString, HasAsctimeFormat) {
  const std::string text = GetTimeString();
  EXPECT_TRUE(IsAsctimeText(text)) << text;
}

TEST(ParseScale, AcceptsOnlyWholeNumbersFromOne) {
  const std::pair<const char*, int> accepted[] = {
      {"1", 1}, {"17", 17}, {"0033", 33}, {"46340", 46340}};
  for (const auto& [word, value] : accepted) {
    int scale = 0;
    EXPECT_TRUE(ParseScale(word, scale)) << word;
    EXPECT_EQ(scale, value);
  }
  for (const char* word :
       {"", "abc", "0", "-5", "17x", "+3", " 3", "3.5", "46341", "99999999999"}) {
    int scale = -1;
    EXPECT_FALSE(ParseScale(word, scale)) << word;
  }
}

class ListImageFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"b.png", "a.png", ".hidden.png", "c.jpg", "A.PNG", "x[1].png"})
      folder_.Touch(name);
    fs::create_directory(folder_.Path() + "sub.png");
  }
  std::vector<std::string> List(const std::string& pattern) {
    std::vector<std::string> names = {"stale"};
    const int count = ListImageFiles(pattern, names);
    EXPECT_EQ(count, static_cast<int>(names.size()));
    return names;
  }
  TempFolder folder_;
};

TEST_F(ListImageFilesTest, MatchesLastComponentSortedSkippingDotNamesAndDirectories) {
  using Names = std::vector<std::string>;
  const std::string dir = folder_.Path();
  EXPECT_EQ(List(dir + "*.png"), (Names{"a.png", "b.png", "x[1].png"}));
  EXPECT_EQ(List(dir + "?.png"), (Names{"a.png", "b.png"}));
  EXPECT_EQ(List(dir + "*"), (Names{"A.PNG", "a.png", "b.png", "c.jpg", "x[1].png"}));
  EXPECT_EQ(List(dir + "c.jpg"), (Names{"c.jpg"}));
  EXPECT_EQ(List(dir + "x[1].png"), (Names{"x[1].png"}));  // brackets are plain characters
  std::string backslashed = dir;
  backslashed.back() = '\\';
  EXPECT_EQ(List(backslashed + "*.jpg"), (Names{"c.jpg"}));
}

TEST_F(ListImageFilesTest, FindsNothingForDirectoriesMissingFoldersAndOtherCase) {
  EXPECT_TRUE(List(folder_.Path() + "sub.png").empty());
  EXPECT_TRUE(List(folder_.Path() + "missing/*.png").empty());
  EXPECT_TRUE(List(folder_.Path() + "*.JPG").empty());
  EXPECT_TRUE(List(folder_.Path().substr(0, folder_.Path().size() - 1)).empty());
}

TEST(PrepareRun, PrintsUsageForMissingArguments) {
  for (const auto& words :
       {std::vector<std::string>{"Vistrel"}, std::vector<std::string>{"Vistrel", "in.png"}}) {
    RunSetup run;
    bool proceed = true;
    int status = 0;
    EXPECT_EQ(Prepare(words, run, proceed, status), kUsage);
    EXPECT_FALSE(proceed);
    EXPECT_EQ(status, 2);
  }
}

TEST(PrepareRun, ListsInputsWritesLogAndKeepsDefaults) {
  TempFolder in, out;
  in.Touch("b.png");
  in.Touch("a.png");
  RunSetup run;
  bool proceed = false;
  int status = -1;
  // a single scale word is ignored
  const std::string printed =
      Prepare({"prog", in.Path() + "*.png", out.Path(), "17"}, run, proceed, status);
  EXPECT_EQ(printed, "");
  ASSERT_TRUE(proceed);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(run.fileCount, 2);
  EXPECT_EQ(run.files, (std::vector<std::string>{"a.png", "b.png"}));
  EXPECT_EQ(run.directoryPart, in.Path());
  EXPECT_EQ(run.outDir, out.Path());
  const SaliencyParams defaults;
  for (int s = 0; s < 3; ++s) {
    EXPECT_EQ(run.saliencyParams.scales[s], defaults.scales[s]);
    EXPECT_EQ(run.saliencyParams.areas[s], defaults.areas[s]);
  }
  // the date line, an empty line, then every word followed by a blank
  const std::string log = ReadFile(out.Path() + "param.txt");
  ASSERT_GT(log.size(), 26u);
  EXPECT_TRUE(IsAsctimeText(log.substr(0, 25))) << log;
  EXPECT_EQ(log.substr(25), "\nprog " + in.Path() + "*.png " + out.Path() + " 17 ");
}

TEST(PrepareRun, UsesGivenScales) {
  TempFolder in, out;
  in.Touch("a.png");
  RunSetup run;
  bool proceed = false;
  int status = -1;
  EXPECT_EQ(
      Prepare({"prog", in.Path() + "a.png", out.Path(), "9", "25", "extra"}, run, proceed, status),
      "user selected scales (3,9,25)\n");
  ASSERT_TRUE(proceed);
  EXPECT_EQ(run.saliencyParams.scales[1], 9);
  EXPECT_EQ(run.saliencyParams.scales[2], 25);
  EXPECT_EQ(run.saliencyParams.areas[0], 9);
  EXPECT_EQ(run.saliencyParams.areas[1], 81);
  EXPECT_EQ(run.saliencyParams.areas[2], 625);
  EXPECT_NE(ReadFile(out.Path() + "param.txt").find("9 25 extra "), std::string::npos);
}

TEST(PrepareRun, FailsWithoutLogWhenNothingMatches) {
  TempFolder in, out;
  RunSetup run;
  bool proceed = true;
  int status = 0;
  // the scales line comes before the listing is checked
  EXPECT_EQ(Prepare({"prog", in.Path() + "*.png", out.Path(), "17", "33"}, run, proceed, status),
            "user selected scales (3,17,33)\nThe specified path is wrong.\n");
  EXPECT_FALSE(proceed);
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(fs::exists(out.Path() + "param.txt"));
}

TEST(PrepareRun, RejectsBadScaleWordsByName) {
  TempFolder in, out;
  in.Touch("a.png");
  for (const char* word : {"abc", "0", "-5", "17x"}) {
    RunSetup run;
    bool proceed = true;
    int status = 0;
    const std::string printed =
        Prepare({"prog", in.Path() + "a.png", out.Path(), "17", word}, run, proceed, status);
    EXPECT_NE(printed.find(std::string("'") + word + "'"), std::string::npos) << printed;
    EXPECT_FALSE(proceed);
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(fs::exists(out.Path() + "param.txt"));
  }
}

TEST(PrepareRun, ReportsUnwritableLogAndGoesOn) {
  TempFolder in;
  in.Touch("a.png");
  RunSetup run;
  bool proceed = false;
  int status = -1;
  const std::string outDir = in.Path() + "missing/";
  EXPECT_EQ(Prepare({"prog", in.Path() + "a.png", outDir}, run, proceed, status),
            "Can't open file '" + outDir + "param.txt' for writing!\n");
  EXPECT_TRUE(proceed);
}

TEST(PrepareRun, WorksRelativeToTheWorkingDirectory) {
  TempFolder in;
  in.Touch("x.png");
  const fs::path before = fs::current_path();
  fs::current_path(in.Path());
  RunSetup run;
  bool proceed = false;
  int status = -1;
  // a pattern whose only separator comes first, and an output "directory" without separator
  Prepare({"prog", "/x.png", "out"}, run, proceed, status);
  fs::current_path(before);
  ASSERT_TRUE(proceed);
  EXPECT_EQ(run.directoryPart, "");
  EXPECT_EQ(run.files, std::vector<std::string>{"x.png"});
  EXPECT_TRUE(fs::exists(in.Path() + "outparam.txt"));
}

}  // namespace vistrel
