/*
 * Exercises the run set-up of a batch image program: parsing of numbers and paths, listing of
 * input files, and the whole path from command line to filled RunSetup. The small parsers are
 * called directly. The PrepareRun tests build real folders under the temporary directory, pass a
 * made-up command line through Prepare, and compare the captured text, the return value, the exit
 * status and the files left on disk. Messages are mostly compared to the last character, so a
 * change of wording in the set-up needs the same change here. Two tests change the working
 * directory of the process and must put it back before they end.
 */
#include "run_setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace vistrel {

namespace fs = std::filesystem;

namespace {

// A fresh folder under the system's temporary directory, removed at the end of the test.
class TempFolder {
 public:
  // The process id keeps test programs that run at the same time apart, and the counter keeps
  // folders of one process apart. A test can therefore hold an input and an output folder at once,
  // such as "vistrel_setup_4711_0" and "vistrel_setup_4711_1".
  TempFolder() {
    path_ = fs::temp_directory_path() /
            ("vistrel_setup_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    fs::create_directories(path_);
  }
  ~TempFolder() { fs::remove_all(path_); }
  // The path ends in '/', so a test gets a file path by appending a name. The same string also
  // serves as an output prefix that points into the folder, because the set-up puts that prefix
  // unchanged in front of its output names.
  std::string Path() const { return path_.string() + "/"; }
  // The file holds the single byte 'x' and is no image. That is enough here, since these tests
  // look at names and folders and never have a photo decoded. The temporary stream closes at the
  // end of the statement, so the file is complete when the call returns.
  void Touch(const std::string& name) const { std::ofstream(path_ / name) << "x"; }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

// A file that cannot be opened reads as an empty string, so callers that need the file must check
// the size or contents of the result.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Owns the words and offers them as the writable char* array that main would receive. The pointers
// in argv refer to the strings in words, so words must not be changed after construction, and a
// copy of the object would still point into the first one. There is no null pointer after the last
// word; the length comes from argc() alone.
struct CommandLine {
  std::vector<std::string> words;
  std::vector<char*> argv;
  explicit CommandLine(std::vector<std::string> w) : words(std::move(w)) {
    // Taken by reference, because data() of a loop copy would dangle as soon as the iteration
    // ended.
    for (std::string& word : words) argv.push_back(word.data());
  }
  int argc() const { return static_cast<int>(argv.size()); }
};

// Runs PrepareRun and returns what it printed.
std::string Prepare(const std::vector<std::string>& words, RunSetup& run, bool& proceed,
                    int& status) {
  // The named object keeps the words alive for the whole call. Only standard output is captured
  // here; a test that also wants the warnings wraps this call in its own capture of standard
  // error, which is independent of this one.
  CommandLine line(words);
  testing::internal::CaptureStdout();
  proceed = PrepareRun(line.argc(), line.argv.data(), run, status);
  // Text printed through stdio may still sit in its buffer; flushing moves it into the capture
  // before that is read and ended.
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Whether text has asctime's shape "Www Mmm dd hh:mm:ss yyyy\n": A an upper-case letter,
// a a lower-case one, 9 a digit, _ a digit or blank, anything else itself.
bool IsAsctimeText(const std::string& text) {
  // The shape is 25 characters long including the newline, which is why the log test cuts its date
  // line with substr(0, 25). The blank allowed by '_' covers days below ten, as in "Fri Dec  4".
  const std::string shape = "Aaa Aaa _9 99:99:99 9999\n";
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    // The character classification functions are defined only for values of unsigned char and EOF,
    // so a plain char that is negative must be converted first.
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

// Compared byte for byte with the program's output, including the blank before the newline after
// each ".\\out_dir\\" that stands without scales.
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
  // Either slash ends the directory, and only the last dot of the name counts: "photo.final.jpg"
  // keeps "photo.final". A name that is nothing but an extension, ".png", leaves an empty base
  // name.
  const std::pair<const char*, const char*> cases[] = {
      {"images/photo.final.jpg", "photo.final"},
      {"README", "README"},
      {"dir/README", "README"},
      {"dir/.png", ""},
      {"a\\b\\in.jpg", "in"},
      {"/x.png", "x"},  // a leading separator alone is the root directory
      {"x.png", "x"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(GetBaseName(path), expected) << path;
}

TEST(GetDirectoryPart, EndsAtLastSeparatorFromSecondPosition) {
  // The separator stays in the result, so directory part plus file name gives the path back. With
  // mixed separators the later one decides: "a/b\\c.png" is cut after the backslash.
  const std::pair<const char*, const char*> cases[] = {
      {"images/*.png", "images/"}, {"a/b\\c.png", "a/b\\"}, {"*.jpg", ""}, {"/x.png", "/"},
      {"\\x.png", "\\"},           {"a/b/", "a/b/"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(GetDirectoryPart(path), expected) << path;
}

TEST(GetTimeString, HasAsctimeFormat) {
  // The value depends on the clock, so only its form can be checked.
  const std::string text = GetTimeString();
  EXPECT_TRUE(IsAsctimeText(text)) << text;
}

TEST(ParsePixelLimit, AcceptsWholeNumbersFromOneToTenToTheTwelfth) {
  // Both ends of the range are included: 10^12 itself is accepted and 10^12 + 1 is refused below.
  const std::pair<const char*, int64_t> accepted[] = {
      {"1", 1}, {"100000000", 100000000}, {"1000000000000", 1000000000000LL}};
  for (const auto& [word, value] : accepted) {
    int64_t limit = 0;
    EXPECT_TRUE(ParsePixelLimit(word, limit)) << word;
    EXPECT_EQ(limit, value);
  }
  // "1e8" and "12MP" begin with valid digits, so they catch a parser that stops at the first other
  // character instead of demanding that the whole word be a number.
  for (const char* word : {"", "0", "-1", "1e8", "12MP", "1000000000001", "99999999999999999"}) {
    int64_t limit = -1;
    EXPECT_FALSE(ParsePixelLimit(word, limit)) << word;
  }
}

TEST(ParseWorkSize, AcceptsWholeNumbersFromOneToTheLargestSide) {
  const std::pair<const char*, int> accepted[] = {{"1", 1}, {"512", 512}, {"100000", 100000}};
  for (const auto& [word, value] : accepted) {
    int workSize = 0;
    EXPECT_TRUE(ParseWorkSize(word, workSize)) << word;
    EXPECT_EQ(workSize, value);
  }
  for (const char* word :
       {"", "0", "-512", "+512", "512px", "5.12e2", "abc", " 512", "100001", "99999999999"}) {
    // A refused word must leave the caller's value untouched; -1 can never be a parsed size, so
    // any write would show.
    int workSize = -1;
    EXPECT_FALSE(ParseWorkSize(word, workSize)) << word;
    EXPECT_EQ(workSize, -1) << word;
  }
}

TEST(ParseScale, AcceptsOnlyWholeNumbersFromOne) {
  // 46340 is the largest accepted scale: its square, 2147395600, still fits a 32-bit int, while
  // 46341 squared is 2147488281 and exceeds 2147483647. The set-up stores squares of the scales as
  // areas. "0033" must give 33, so leading zeros do not switch to octal, which would give 27.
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

// Gives each test a fresh folder whose entries differ in one respect each: case, a leading dot,
// another extension, brackets in the name, and a directory that is named like a photo.
class ListImageFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"b.png", "a.png", ".hidden.png", "c.jpg", "A.PNG", "x[1].png"})
      folder_.Touch(name);
    fs::create_directory(folder_.Path() + "sub.png");
  }
  std::vector<std::string> List(const std::string& pattern) {
    // The leftover entry shows that ListImageFiles replaces the caller's list instead of appending
    // to it. Without that, the tests expecting an empty list would fail too.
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
  // Left out are ".hidden.png" for its dot, "A.PNG" for its case and "sub.png" because it is a
  // directory.
  EXPECT_EQ(List(dir + "*.png"), (Names{"a.png", "b.png", "x[1].png"}));
  // '?' stands for exactly one character, so "x[1].png" no longer matches.
  EXPECT_EQ(List(dir + "?.png"), (Names{"a.png", "b.png"}));
  // Byte order puts upper-case letters before lower-case ones: 'A' is 65 and 'a' is 97, hence
  // "A.PNG" comes first.
  EXPECT_EQ(List(dir + "*"), (Names{"A.PNG", "a.png", "b.png", "c.jpg", "x[1].png"}));
  EXPECT_EQ(List(dir + "c.jpg"), (Names{"c.jpg"}));
  EXPECT_EQ(List(dir + "x[1].png"), (Names{"x[1].png"}));  // brackets are plain characters
  // Only the last separator is exchanged, so the pattern mixes both kinds. On a POSIX system a
  // backslash is an ordinary name character, so finding the file proves that the listing itself
  // treats it as a separator.
  std::string backslashed = dir;
  backslashed.back() = '\\';
  EXPECT_EQ(List(backslashed + "*.jpg"), (Names{"c.jpg"}));
}

TEST_F(ListImageFilesTest, FindsNothingForDirectoriesMissingFoldersAndOtherCase) {
  EXPECT_TRUE(List(folder_.Path() + "sub.png").empty());
  EXPECT_TRUE(List(folder_.Path() + "missing/*.png").empty());
  EXPECT_TRUE(List(folder_.Path() + "*.JPG").empty());
  // Without its final '/' the path's last component is the folder's own name. The search then runs
  // in the parent, finds that folder and skips it as a directory.
  EXPECT_TRUE(List(folder_.Path().substr(0, folder_.Path().size() - 1)).empty());
}

TEST(PrepareRun, PrintsUsageForMissingArguments) {
  for (const auto& words :
       {std::vector<std::string>{"Vistrel"}, std::vector<std::string>{"Vistrel", "in.png"}}) {
    RunSetup run;
    // Both results start at the opposite of what is expected, here and in the tests below that
    // expect a refusal, so a call that forgot to set them would fail.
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
  // Only standard output is compared, so the warning about the lone scale word does not appear in
  // it.
  EXPECT_EQ(printed, "");
  ASSERT_TRUE(proceed);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(run.fileCount, 2);
  EXPECT_EQ(run.files, (std::vector<std::string>{"a.png", "b.png"}));
  EXPECT_EQ(run.directoryPart, in.Path());
  EXPECT_EQ(run.outDir, out.Path());
  // Compared with a default-constructed object rather than with numbers, so a change of the
  // defaults does not break this test.
  const SaliencyParams defaults;
  for (int s = 0; s < 3; ++s) {
    EXPECT_EQ(run.saliencyParams.scales[s], defaults.scales[s]);
    EXPECT_EQ(run.saliencyParams.areas[s], defaults.areas[s]);
  }
  // the date line, an empty line, then every word followed by a blank
  const std::string log = ReadFile(out.Path() + "param.txt");
  // Stops the test on a short or missing log, because substr(25) throws when the text has fewer
  // than 25 characters.
  ASSERT_GT(log.size(), 26u);
  EXPECT_TRUE(IsAsctimeText(log.substr(0, 25))) << log;
  // The log repeats the command line as given, including the scale that was ignored, and ends in a
  // blank without a newline.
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
  // Each area is the square of its scale: 3, 9 and 25 give 9, 81 and 625. The first scale is fixed
  // and cannot be given on the command line.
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
            "user selected scales (3,17,33)\nThe specified path is wrong.\nNo file matches \"" +
                in.Path() +
                "*.png\" (case-sensitive; names starting with a dot and folders are left out).\n");
  EXPECT_FALSE(proceed);
  EXPECT_EQ(status, 1);
  // The log is written only once the inputs are known to exist, so a failed run leaves nothing in
  // the output folder.
  EXPECT_FALSE(fs::exists(out.Path() + "param.txt"));
}

TEST(PrepareRun, RejectsBadScaleWordsByName) {
  TempFolder in, out;
  in.Touch("a.png");
  // The bad word stands second after a valid 17, so the message must name the right one of the
  // two. The search includes the quotes, since a bare "0" could also turn up in some other part of
  // the text.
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
  // A folder in the log's place makes the write fail even for root, whom permission bits would not
  // stop.
  fs::create_directory(in.Path() + "param.txt");  // the log's name is taken by a folder
  RunSetup run;
  bool proceed = false;
  int status = -1;
  EXPECT_EQ(Prepare({"prog", in.Path() + "a.png", in.Path()}, run, proceed, status),
            "Can't open file '" + in.Path() + "param.txt' for writing!\nThe run log '" + in.Path() +
                "param.txt' was not written: Is a directory; the photos are still " +
                "processed.\n");
  EXPECT_TRUE(proceed);
  // The failed write must not have removed or replaced what held the name.
  EXPECT_TRUE(fs::is_directory(in.Path() + "param.txt"));
}

TEST(PrepareRun, StopsBeforeAnyPhotoWhenTheOutputFolderIsMissing) {
  TempFolder in;
  in.Touch("a.png");
  in.Touch("file");
  // The output argument is a prefix, so the folder to check is its part up to the last separator:
  // for "missing/run1_" that is "missing/". The third case exists on disk but is a regular file,
  // which gets a message of its own.
  const std::pair<std::string, std::string> cases[] = {
      {in.Path() + "missing/", "The output folder '" + in.Path() + "missing/' does not exist"},
      {in.Path() + "missing/run1_", "The output folder '" + in.Path() + "missing/' does not exist"},
      {in.Path() + "file/", "The output folder '" + in.Path() + "file/' is not a folder"},
  };
  for (const auto& [outDir, message] : cases) {
    RunSetup run;
    bool proceed = true;
    int status = 0;
    EXPECT_EQ(Prepare({"prog", in.Path() + "a.png", outDir}, run, proceed, status),
              message + "; nothing was processed.\n");
    EXPECT_FALSE(proceed);
    EXPECT_EQ(status, 1);
  }
  // Checking the output folder must not create it.
  EXPECT_FALSE(fs::exists(in.Path() + "missing"));
}

TEST(PrepareRun, WarnsOnceWhenThePrefixNamesAFolderWithoutSeparator) {
  TempFolder in;
  in.Touch("a.png");
  fs::create_directory(in.Path() + "maps");
  // Only the first prefix is itself an existing folder and lacks the separator. "run1_" lacks one
  // too, but names no folder, so it is an ordinary prefix and draws no warning.
  for (const auto& [outDir, warned] : {std::pair<std::string, bool>{in.Path() + "maps", true},
                                       {in.Path() + "maps/", false},
                                       {in.Path() + "run1_", false}}) {
    RunSetup run;
    bool proceed = false;
    int status = -1;
    testing::internal::CaptureStderr();
    Prepare({"prog", in.Path() + "a.png", outDir}, run, proceed, status);
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(proceed) << outDir;
    if (warned) {
      EXPECT_EQ(warning, "Warning: '" + outDir + "' is a folder, but the maps go beside it as '" +
                             outDir + "<name>_res.png'; end it with '/' to write into it.\n");
    } else {
      EXPECT_EQ(warning, "") << outDir;
    }
  }
  // the log goes beside the folder too, as the prefix says
  EXPECT_TRUE(fs::exists(in.Path() + "mapsparam.txt"));
}

TEST(PrepareRun, HelpAndVersionEndTheRunWithSuccess) {
  for (const char* option : {"--help", "-h"}) {
    // The first form lacks both arguments and the second names an output folder that need not
    // exist; the success status shows that help is answered before either is judged.
    for (const auto& words : {std::vector<std::string>{"Vistrel", option},
                              std::vector<std::string>{"Vistrel", "in.png", "out/", option}}) {
      RunSetup run;
      bool proceed = true;
      int status = -1;
      const std::string printed = Prepare(words, run, proceed, status);
      // the form of this system first, then the usage text as the program has always shown it
      const std::string form = "Usage: Vistrel [options] in_img out_dir [scale2 scale3]\n";
      // rfind with start 0 can match only at the beginning, so this tests a prefix.
      EXPECT_EQ(printed.rfind(form, 0), 0u) << option;
      EXPECT_NE(printed.find(kUsage), std::string::npos) << option;
      for (const char* part : {"Options:", "--max-pixels N", "100000000", "--skip-existing",
                               "--work-size N", "Exit status:", "130", "143", "255"})
        EXPECT_NE(printed.find(part), std::string::npos) << part;
      EXPECT_FALSE(proceed);
      EXPECT_EQ(status, 0);
    }
  }
  RunSetup run;
  bool proceed = true;
  int status = -1;
  EXPECT_EQ(Prepare({"Vistrel", "--version"}, run, proceed, status),
            std::string("Vistrel ") + VISTREL_TEST_VERSION + "\n");
  EXPECT_FALSE(proceed);
  EXPECT_EQ(status, 0);
}

TEST(PrepareRun, ReadsOptionsAnywhereAndRejectsUnknownOnes) {
  TempFolder in, out;
  in.Touch("a.png");
  in.Touch("--b.png");
  struct Case {
    std::vector<std::string> words;
    int64_t limit;  // expected limit when the run proceeds
    int status;     // expected status when it does not (-1: it proceeds)
    std::string printed;
  };
  const std::string a = in.Path() + "a.png";
  // An option's value may follow as the next word or after '='. Options between the arguments must
  // not shift them: in the third case the 7 belongs to the limit, and 9 and 25 are still read as
  // scales. "--" ends the options and does not count as in_img. An option at the very end has no
  // value and is reported like a bad one, with empty quotes.
  const Case cases[] = {
      {{"prog", "--max-pixels", "5000", a, out.Path()}, 5000, -1, ""},
      {{"prog", a, out.Path(), "--max-pixels=7"}, 7, -1, ""},
      {{"prog", a, "--max-pixels", "7", out.Path(), "9", "25"},
       7,
       -1,
       "user selected scales (3,9,25)\n"},
      {{"prog", a, out.Path()}, kDefaultMaxPixels, -1, ""},
      {{"prog", "--", in.Path() + "--b.png", out.Path()}, kDefaultMaxPixels, -1, ""},
      {{"prog", "--max-pixels", "0", a, out.Path()},
       0,
       2,
       "The pixel limit '0' is not a whole number from 1 to 10^12.\n"},
      {{"prog", a, out.Path(), "--max-pixels"},
       0,
       2,
       "The pixel limit '' is not a whole number from 1 to 10^12.\n"},
      {{"prog", "--max-pixel=5", a, out.Path()},
       0,
       2,
       std::string("Unknown option '--max-pixel=5'.\n") + kUsage},
      // a dash and a letter is an option, never a file name
      {{"prog", "-x", a, out.Path()}, 0, 2, std::string("Unknown option '-x'.\n") + kUsage},
      {{"prog", a, out.Path(), "-skip"}, 0, 2, std::string("Unknown option '-skip'.\n") + kUsage},
      {{"prog", "--skip-existing", a, out.Path()}, kDefaultMaxPixels, -1, ""},
  };
  for (const Case& c : cases) {
    RunSetup run;
    bool proceed = false;
    int status = -1;
    EXPECT_EQ(Prepare(c.words, run, proceed, status), c.printed) << c.words[1];
    EXPECT_EQ(proceed, c.status == -1) << c.words[1];
    if (proceed) {
      EXPECT_EQ(run.maxPixels, c.limit);
      EXPECT_EQ(run.fileCount, 1);
      // True for just the case that starts with this option, so the others also check that it
      // stays off by default.
      EXPECT_EQ(run.skipExisting, c.words[1] == "--skip-existing");
    } else {
      EXPECT_EQ(status, c.status);
    }
  }
}

TEST(PrepareRun, WorkSizeOptionSetsTheParametersOrIsBadUse) {
  TempFolder in, out;
  in.Touch("a.png");
  const std::string a = in.Path() + "a.png";
  struct Case {
    std::vector<std::string> words;
    int workSize;  // expected when the run proceeds
    std::string printed;
  };
  const std::string bad = "is not a whole number from 1 to 100000.\n";
  // Without the option the working size stays 0, yet 0 is refused as a typed value, so 0 can only
  // mean that no size was given. An expected size of -1 marks the cases that must be refused.
  const Case cases[] = {
      {{"prog", a, out.Path()}, 0, ""},
      {{"prog", "--work-size", "512", a, out.Path()}, 512, ""},
      {{"prog", a, out.Path(), "--work-size=640", "9", "25"},
       640,
       "user selected scales (3,9,25)\n"},
      {{"prog", "--work-size", "0", a, out.Path()}, -1, "The --work-size value '0' " + bad},
      {{"prog", "--work-size=-4", a, out.Path()}, -1, "The --work-size value '-4' " + bad},
      {{"prog", "--work-size", "big", a, out.Path()}, -1, "The --work-size value 'big' " + bad},
      {{"prog", "--work-size=512x", a, out.Path()}, -1, "The --work-size value '512x' " + bad},
      {{"prog", a, out.Path(), "--work-size"}, -1, "The --work-size value '' " + bad},
  };
  for (const Case& c : cases) {
    RunSetup run;
    bool proceed = false;
    int status = -1;
    EXPECT_EQ(Prepare(c.words, run, proceed, status), c.printed) << c.words[1];
    EXPECT_EQ(proceed, c.workSize >= 0) << c.words[1];
    if (proceed) {
      EXPECT_EQ(run.saliencyParams.workSize, c.workSize);
    } else {
      EXPECT_EQ(status, 2);
    }
  }
  // the log records the option with the command line
  std::ifstream log(out.Path() + "param.txt");
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("--work-size=640 "), std::string::npos) << text;
}

TEST(PrepareRun, ALeadingSlashIsTheRootDirectory) {
  TempFolder in;
  // The process id makes it very unlikely that the root directory holds a file of this name.
  const std::string name = "vistrel_only_here_" + std::to_string(::getpid()) + ".png";
  in.Touch(name);
  const fs::path before = fs::current_path();
  fs::current_path(in.Path());
  RunSetup run;
  bool proceed = true;
  int status = 0;
  // the photo lies in the working directory, not in the root directory the pattern names
  const std::string printed = Prepare({"prog", "/" + name, "out/"}, run, proceed, status);
  std::vector<std::string> rootNames;
  const int rootCount = ListImageFiles("/*", rootNames);
  fs::current_path(before);
  EXPECT_EQ(printed.rfind("The specified path is wrong.\nNo file matches \"/" + name, 0), 0u)
      << printed;
  EXPECT_FALSE(proceed);
  // The root directory holds folders on practically any system, so this shows that they are
  // skipped there as well. A symbolic link is accepted whatever it points to.
  for (const std::string& rootName : rootNames) {
    EXPECT_TRUE(fs::is_regular_file(fs::path("/") / rootName) || fs::is_symlink("/" + rootName))
        << rootName;
  }
  EXPECT_EQ(std::count(rootNames.begin(), rootNames.end(), name), 0) << rootCount;
}

TEST(PrepareRun, WorksRelativeToTheWorkingDirectory) {
  TempFolder in;
  in.Touch("x.png");
  const fs::path before = fs::current_path();
  fs::current_path(in.Path());
  RunSetup run;
  bool proceed = false;
  int status = -1;
  // a pattern without separator, and an output "directory" without separator
  Prepare({"prog", "x.png", "out"}, run, proceed, status);
  // Restored before the assertion below, because a failing ASSERT leaves the test at once and the
  // process would stay in a folder that is about to be removed.
  fs::current_path(before);
  ASSERT_TRUE(proceed);
  EXPECT_EQ(run.directoryPart, "");
  EXPECT_EQ(run.files, std::vector<std::string>{"x.png"});
  // "out" is a plain prefix without a separator, so the log's name is simply joined to it.
  EXPECT_TRUE(fs::exists(in.Path() + "outparam.txt"));
}

// Every pattern that matches nothing gets a second line saying why, naming the pattern.
TEST(PrepareRun, SaysWhyAPatternMatchesNothing) {
  TempFolder in, out;
  in.Touch("a.png");
  fs::create_directory(in.Path() + "sub");
  const std::string p = in.Path();
  const std::pair<std::string, std::string> cases[] = {
      {p + "*.bmp", "No file matches \"" + p +
                        "*.bmp\" (case-sensitive; names starting with a "
                        "dot and folders are left out)."},
      {p + "sub", "\"" + p + "sub\" is a folder, not a photo; name the photos in it, as in \"" + p +
                      "sub/*.jpg\"."},
      {p + "s*/a.png", "The pattern \"" + p +
                           "s*/a.png\" holds a wildcard in a folder part; only its last part may "
                           "hold * and ?."},
      {p + "none/*.png",
       "The folder \"" + p + "none/\" of the pattern \"" + p + "none/*.png\" does not exist."},
  };
  for (const auto& [pattern, reason] : cases) {
    RunSetup run;
    bool proceed = true;
    int status = 0;
    EXPECT_EQ(Prepare({"prog", pattern, out.Path()}, run, proceed, status),
              "The specified path is wrong.\n" + reason + "\n");
    EXPECT_FALSE(proceed);
    EXPECT_EQ(status, 1);
  }
}

// Scale words the run leaves aside are named on standard error; the run goes on as specified.
TEST(PrepareRun, NamesTheScaleWordsItIgnores) {
  TempFolder in, out;
  in.Touch("a.png");
  const std::string a = in.Path() + "a.png";
  struct Case {
    std::vector<std::string> words;
    std::string printed;
    std::string warning;
    // Shows which scales took effect: 17, the default, when a lone word was ignored, and 9 when
    // both were given.
    int scale2;
  };
  const Case cases[] = {
      {{"prog", a, out.Path(), "9"},
       "",
       "Warning: the scale '9' is ignored: give both scale2 and scale3; the default scales 17 33 "
       "are used.\n",
       17},
      {{"prog", a, out.Path(), "9", "25", "40"},
       "user selected scales (3,9,25)\n",
       "Warning: the word '40' after scale2 and scale3 is ignored: only two scales can be given.\n",
       9},
      {{"prog", a, out.Path(), "9", "25", "40", "x"},
       "user selected scales (3,9,25)\n",
       "Warning: the words '40' 'x' after scale2 and scale3 are ignored: only two scales can be "
       "given.\n",
       9},
      {{"prog", a, out.Path(), "9", "25"}, "user selected scales (3,9,25)\n", "", 9},
  };
  for (const Case& c : cases) {
    RunSetup run;
    bool proceed = false;
    int status = -1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Prepare(c.words, run, proceed, status), c.printed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
    EXPECT_TRUE(proceed);
    EXPECT_EQ(run.saliencyParams.scales[1], c.scale2);
  }
}

// An output folder that takes no new file stops the run before any photo, with the reason.
TEST(PrepareRun, StopsBeforeAnyPhotoWhenTheOutputFolderIsNotWritable) {
  if (::geteuid() == 0)
    GTEST_SKIP() << "root writes into any folder; the program test drops to "
                    "another user for this case";
  TempFolder in, out;
  in.Touch("a.png");
  // The folder can still be listed and entered, but no file can be created in it.
  fs::permissions(out.Path(), fs::perms::owner_read | fs::perms::owner_exec);
  RunSetup run;
  bool proceed = true;
  int status = 0;
  EXPECT_EQ(Prepare({"prog", in.Path() + "a.png", out.Path()}, run, proceed, status),
            "The output folder '" + out.Path() +
                "' cannot be written: Permission denied; nothing was processed.\n");
  // Write permission comes back before the checks, so the folder can be emptied and removed at the
  // end of the test whatever the run left in it.
  fs::permissions(out.Path(), fs::perms::owner_all);
  EXPECT_FALSE(proceed);
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(fs::exists(out.Path() + "param.txt"));
}

}  // namespace vistrel
