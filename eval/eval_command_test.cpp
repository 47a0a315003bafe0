/*
 * Checks the command line parser on argument lists, and whole runs on small datasets built in a
 * temporary folder. The run tests call RunEval with string streams and compare its status, its
 * text and the files it leaves. Most share a fixture in which one photo of two has no map, so
 * status 1 is their normal outcome and a test that wants status 0 first removes the second mask.
 * The expected table rows and messages are spelled out, so a change of wording, column width or
 * rounding in the program shows up here.
 */
#include "eval_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "metrics.h"
#include "test_support.h"

namespace vistrel {

namespace {

// Four command lines cover the separate and the inline form, the labels, the sheet and the report.
// The first one gives the least allowed, so it also serves to check the defaults.
TEST(ParseEvalArgs, AcceptsBothOptionFormsAndLabels) {
  ParsedArgs plain = ParseEvalArgs({"--masks", "gt", "--maps", "out/sr/"});
  ASSERT_EQ(plain.error, "");
  EXPECT_EQ(plain.options.masksDir, "gt");
  ASSERT_EQ(plain.options.maps.size(), 1u);
  EXPECT_EQ(plain.options.maps[0].name, "sr");
  // The label loses the path and the slash, but the folder itself is kept exactly as typed.
  EXPECT_EQ(plain.options.maps[0].dir, "out/sr/");
  EXPECT_EQ(plain.options.imagesDir, "");
  EXPECT_EQ(plain.options.outPrefix, "vistrel_eval");

  // Both forms are mixed in one command, and the first --maps value holds a second '=' that must
  // end up between label and folder.
  ParsedArgs full = ParseEvalArgs({"--masks=gt", "--maps=Ours=out/v", "--maps", "out/sr",
                                   "--images", "photos", "--out", "res/x"});
  ASSERT_EQ(full.error, "");
  ASSERT_EQ(full.options.maps.size(), 2u);
  EXPECT_EQ(full.options.maps[0].name, "Ours");
  EXPECT_EQ(full.options.maps[0].dir, "out/v");
  EXPECT_EQ(full.options.maps[1].name, "sr");
  EXPECT_EQ(full.options.imagesDir, "photos");
  EXPECT_EQ(full.options.outPrefix, "res/x");

  ParsedArgs sheet = ParseEvalArgs(
      {"--masks", "gt", "--maps", "m", "--images", "photos", "--sheet", "s.png", "--sheet-rows=3"});
  ASSERT_EQ(sheet.error, "");
  EXPECT_EQ(sheet.options.sheetPath, "s.png");
  EXPECT_EQ(sheet.options.sheetRows, 3);
  EXPECT_EQ(plain.options.sheetPath, "");
  EXPECT_EQ(plain.options.sheetRows, 6);

  ParsedArgs html = ParseEvalArgs({"--masks", "gt", "--maps", "m", "--html", "report/"});
  ASSERT_EQ(html.error, "");
  EXPECT_EQ(html.options.htmlDir, "report/");
  EXPECT_EQ(plain.options.htmlDir, "");

  // --maps is missing here, which would be an error without -h.
  EXPECT_TRUE(ParseEvalArgs({"--masks", "gt", "-h"}).options.help);
}

// The texts are compared whole. Several cases also fix which problem comes first: an empty command
// line names --masks before --maps, and a repeated --sheet without --images is reported as given
// twice, because that is found while the arguments are still being read.
TEST(ParseEvalArgs, RejectsWithAReason) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{}, "--masks DIR is required"},
      {{"--masks", "gt"}, "at least one --maps [NAME=]DIR is required"},
      {{"--masks", "gt", "--maps"}, "--maps needs a value"},
      {{"--masks=", "--maps", "a"}, "--masks needs a non-empty value"},
      {{"--masks", "gt", "--maps", "a", "stray"}, "unknown argument 'stray'"},
      {{"--mask", "gt"}, "unknown argument '--mask'"},
      {{"--masks", "gt", "--masks", "gt2", "--maps", "a"}, "--masks given twice"},
      {{"--masks", "gt", "--maps", "a", "--out", "x", "--out", "y"}, "--out given twice"},
      {{"--masks", "gt", "--maps", "x/a", "--maps", "y/a"},
       "two map folders are named 'a'; label them with NAME=DIR"},
      {{"--masks", "gt", "--maps", "=dir"}, "--maps '=dir': expected NAME=DIR or DIR"},
      {{"--masks", "gt", "--maps", "name="}, "--maps 'name=': expected NAME=DIR or DIR"},
      {{"--masks", "gt", "--maps", "a", "--sheet", "s.png"},
       "--sheet needs --images DIR (the photos it shows)"},
      {{"--masks", "gt", "--maps", "a", "--images", "p", "--sheet-rows", "3"},
       "--sheet-rows needs --sheet FILE"},
      {{"--masks", "gt", "--maps", "a", "--images", "p", "--sheet", "s", "--sheet-rows", "1"},
       "--sheet-rows '1': expected a whole number from 2 to 1000"},
      {{"--masks", "gt", "--maps", "a", "--images", "p", "--sheet", "s", "--sheet-rows", "4x"},
       "--sheet-rows '4x': expected a whole number from 2 to 1000"},
      {{"--masks", "gt", "--maps", "a", "--sheet", "s", "--sheet", "t"}, "--sheet given twice"},
      {{"--masks", "gt", "--maps", "a", "--html", "r", "--html", "s"}, "--html given twice"},
      {{"--masks", "gt", "--maps", "a", "--html"}, "--html needs a value"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& arg : c.args) joined += arg + " ";
    EXPECT_EQ(ParseEvalArgs(c.args).error, c.error) << joined;
  }
}

// A dataset of two photos, a and b, both with masks; the maps folder has only a's map.
struct RunFixture : ::testing::Test {
  // Must stay the first member: members are initialised in the order they are declared, and masks
  // and maps call root.Path.
  TempFolder root;
  std::string masks = root.Path("masks", true), maps = root.Path("maps", true);
  std::ostringstream out, err;
  EvalOptions options;

  void SetUp() override {
    // The object is the left half. The same picture is written as a's map, so a is a perfect match
    // and its figures can be worked out by hand.
    cv::Mat mask = Grey(2, 4, {255, 255, 0, 0, 255, 255, 0, 0});
    WriteImage(masks + "/a.png", mask);
    WriteImage(masks + "/b.png", mask);
    WriteImage(maps + "/a_res.png", mask);
    options.masksDir = masks;
    options.maps = {{"ours", maps}};
    options.outPrefix = root.Path("eval");
  }
};

TEST_F(RunFixture, AllScoredWritesEveryOutput) {
  // No images folder is set, so the photos are listed from the masks; without b's mask only a is
  // left and nothing is missing.
  std::filesystem::remove(masks + "/b.png");
  EXPECT_EQ(RunEval(options, out, err), kEvalAllScored) << err.str();
  EXPECT_EQ(err.str(), "");
  // Even a perfect map has one poor level: at K = 0 all 8 pixels are marked, so P = 0.5, R = 1 and
  // F = 0.65 / 1.15 = 0.5652. The mean F is then (255 + 0.5652) / 256 = 0.9983. The E-measure
  // divides the sum over the 8 pixels by 8 - 1, so its best value is 8 / 7 = 1.1429. At K = 0 it
  // is 0.25 x 8 / 7 = 0.2857, which brings the mean down to 1.1395.
  EXPECT_NE(
      out.str().find("ours         1       0   0.0000   1.0000   1.0000   1.0000   0.9983   1.0000"
                     "   0.9983   1.0000   1.1429   1.1395   1.1429"),
      std::string::npos)
      << out.str();
  for (const char* suffix : {"_summary.csv", "_pr.csv", "_images.csv", "_pr.png"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(options.outPrefix + suffix)) << suffix;
  }
}

TEST_F(RunFixture, MissingMapIsNamedAndSetsTheStatus) {
  EXPECT_EQ(RunEval(options, out, err), kEvalSomeNotScored);
  EXPECT_NE(err.str().find("ours: b: missing map"), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("ours: 1 of 2 photos not scored"), std::string::npos) << err.str();
  EXPECT_NE(out.str().find("ours         1       1"), std::string::npos) << out.str();
}

TEST_F(RunFixture, UnusableFoldersAreErrors) {
  // Works on a copy of options, so the second half starts again from the good settings. err is
  // shared by both runs, which is why the texts are searched for and not compared whole.
  EvalOptions badMaps = options;
  badMaps.maps.push_back({"other", root.Path("absent")});
  EXPECT_EQ(RunEval(badMaps, out, err), kEvalBadUse);
  EXPECT_NE(err.str().find(root.Path("absent") + " is not a folder"), std::string::npos);

  EvalOptions noMasks = options;
  // This folder exists, so it passes the folder check and fails only when no photo is listed.
  noMasks.masksDir = root.Path("empty", true);
  EXPECT_EQ(RunEval(noMasks, out, err), kEvalBadUse);
  EXPECT_NE(err.str().find("no masks (.png, .bmp, .jpg) in " + noMasks.masksDir),
            std::string::npos);
}

// The output folder is checked before any photo is scored, so a long run cannot end in a
// failed write; a prefix ending in "/" is a folder that gets plain file names.
TEST_F(RunFixture, OutputsAreCheckedBeforeScoringAndNamedSensibly) {
  EvalOptions badOut = options;
  badOut.outPrefix = root.Path("absent/eval");
  EXPECT_EQ(RunEval(badOut, out, err), kEvalBadUse);
  EXPECT_EQ(err.str(),
            "vistrel-eval: the output folder " + root.Path("absent") + " does not exist\n");
  EXPECT_EQ(out.str(), "");  // nothing scored, no table

  EXPECT_EQ(OutputFiles("res/x").summary, "res/x_summary.csv");
  EvalOutputs inFolder = OutputFiles("o/");
  EXPECT_EQ(inFolder.summary, "o/summary.csv");
  EXPECT_EQ(inFolder.curves, "o/pr.csv");
  EXPECT_EQ(inFolder.images, "o/images.csv");
  EXPECT_EQ(inFolder.plot, "o/pr.png");

  EvalOptions folder = options;
  // The slash is added by hand, since it alone makes the prefix mean "into this folder".
  folder.outPrefix = root.Path("results", true) + "/";
  std::ostringstream folderOut, folderErr;
  EXPECT_EQ(RunEval(folder, folderOut, folderErr), kEvalSomeNotScored);
  for (const char* name : {"summary.csv", "pr.csv", "images.csv", "pr.png"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.outPrefix + name)) << name;
  }

  // a prefix that names a folder without the "/": the files go beside it, and a warning says so
  EvalOptions beside = options;
  // The same folder as above, now without the slash, so the summary lands next to it as
  // results_summary.csv.
  beside.outPrefix = root.Path("results");
  std::ostringstream besideOut, besideErr;
  EXPECT_EQ(RunEval(beside, besideOut, besideErr), kEvalSomeNotScored);
  EXPECT_NE(besideErr.str().find("warning: " + beside.outPrefix +
                                 " is a folder; the results go "
                                 "beside it as " +
                                 beside.outPrefix + "_summary.csv"),
            std::string::npos)
      << besideErr.str();
  EXPECT_TRUE(std::filesystem::is_regular_file(beside.outPrefix + "_summary.csv"));
}

TEST_F(RunFixture, ContactSheetBesideTheTable) {
  std::string photos = root.Path("photos", true);
  for (const char* name : {"a", "b"}) {
    WriteImage(photos + "/" + name + ".jpg", cv::Mat(20, 30, CV_8UC3, cv::Scalar(9, 99, 199)));
  }
  options.imagesDir = photos;
  options.sheetPath = root.Path("sheet.png");
  EXPECT_EQ(RunEval(options, out, err), kEvalSomeNotScored);  // b has no map
  cv::Mat sheet = cv::imread(options.sheetPath);
  // Three columns (photo, mask, ours) and one row give 632 x 268. imread returns an empty picture
  // for a file it cannot read, so this also proves that the sheet was written.
  EXPECT_EQ(sheet.size(), cv::Size(8 + 3 * 208, 64 + 196 + 8));  // only a was scored
  // The sheet comes last in the list of files when no report is asked for, so " and " stands right
  // before it.
  EXPECT_NE(out.str().find(" and " + options.sheetPath + "\n"), std::string::npos) << out.str();

  // a sheet into a missing folder stops the run before scoring
  EvalOptions badSheet = options;
  badSheet.sheetPath = root.Path("absent/sheet.png");
  std::ostringstream badOut, badErr;
  EXPECT_EQ(RunEval(badSheet, badOut, badErr), kEvalBadUse);
  EXPECT_EQ(badErr.str(),
            "vistrel-eval: the output folder " + root.Path("absent") + " does not exist\n");
  EXPECT_EQ(badOut.str(), "");

  // nothing scored: no sheet, and no empty file left behind
  std::filesystem::remove(options.sheetPath);
  // With a's map gone as well, no image is left to pick for the sheet.
  std::filesystem::remove(maps + "/a_res.png");
  std::ostringstream noneOut, noneErr;
  // Status 1 and not 2: a sheet with nothing to show is no failed write.
  EXPECT_EQ(RunEval(options, noneOut, noneErr), kEvalSomeNotScored);
  EXPECT_NE(noneErr.str().find("no contact sheet, nothing was scored"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(options.sheetPath));
}

// The report's folder is made when only it is missing, named among the outputs, and checked
// with the other outputs before scoring.
TEST_F(RunFixture, HtmlReportInItsOwnFolder) {
  // The trailing slash is on purpose: the index path looked for in the output below has a single
  // slash.
  options.htmlDir = root.Path("report") + "/";
  EXPECT_EQ(RunEval(options, out, err), kEvalSomeNotScored);  // b has no map
  const std::string index = root.Path("report/index.html");
  EXPECT_TRUE(std::filesystem::is_regular_file(index));
  EXPECT_TRUE(std::filesystem::is_regular_file(root.Path("report/images/00001_m1.png")));
  EXPECT_NE(out.str().find("_pr.png and " + index + "\n"), std::string::npos) << out.str();

  EvalOptions nested = options;
  // Two levels are missing here. Only the last one may be made, so the run stops and "absent" must
  // not appear on the disk.
  nested.htmlDir = root.Path("absent/report");
  std::ostringstream badOut, badErr;
  EXPECT_EQ(RunEval(nested, badOut, badErr), kEvalBadUse);
  EXPECT_EQ(badErr.str(),
            "vistrel-eval: the output folder " + root.Path("absent") + " does not exist\n");
  EXPECT_EQ(badOut.str(), "");
  EXPECT_FALSE(std::filesystem::exists(root.Path("absent")));

  EvalOptions taken = options;
  // The run above has already written this file. Its parent folder is fine, so the first check of
  // the outputs passes and making the report folder is the step that fails.
  taken.htmlDir = root.Path("eval_summary.csv");  // a file, not a folder
  std::ofstream(taken.htmlDir) << "x";
  std::ostringstream takenOut, takenErr;
  EXPECT_EQ(RunEval(taken, takenOut, takenErr), kEvalBadUse);
  EXPECT_EQ(takenErr.str(), "vistrel-eval: cannot make the report folder " + taken.htmlDir + "\n");
  EXPECT_EQ(takenOut.str(), "");
}

TEST_F(RunFixture, NothingScoredIsNotAvailableNeverZero) {
  std::filesystem::remove(maps + "/a_res.png");
  EXPECT_EQ(RunEval(options, out, err), kEvalSomeNotScored);
  EXPECT_NE(out.str().find("ours         0       2      n/a      n/a      n/a"), std::string::npos)
      << out.str();
  // A 0.0000 in the table would read as a perfect MAE, so it may not appear anywhere.
  EXPECT_EQ(out.str().find("0.0000"), std::string::npos) << out.str();
  EXPECT_NE(err.str().find("ours: none of the 2 photos scored; its figures are n/a"),
            std::string::npos)
      << err.str();
  std::ifstream summary(options.outPrefix + "_summary.csv");
  std::string header, row;
  std::getline(summary, header);
  std::getline(summary, row);
  // The counts stay numbers, while the figures are empty fields, so a reader of the CSV cannot
  // take them for zeros.
  EXPECT_EQ(row, "ours,0,2,0,,,,,,,,,,,,,,");
  std::ifstream curves(options.outPrefix + "_pr.csv");
  std::vector<std::string> rows;
  for (std::string line; std::getline(curves, line);) rows.push_back(line);
  // One header line and one row per threshold: the curve keeps its full length with nothing
  // scored, and the row of level 0 has empty values.
  ASSERT_EQ(rows.size(), 1u + kThresholds);
  EXPECT_EQ(rows[1], "ours,0,,,,,");
}

// Checks the singular in both messages. The map is 2 x 1 pixels against a mask of 4 x 2, so it is
// resized, which must leave the status at 0.
TEST_F(RunFixture, OnePhotoIsOnePhoto) {
  std::filesystem::remove(masks + "/b.png");
  WriteImage(maps + "/a_res.png", Grey(1, 2, {0, 255}));
  EXPECT_EQ(RunEval(options, out, err), kEvalAllScored) << err.str();
  EXPECT_NE(out.str().find("Scoring 1 photo listed from"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("ours: 1 map resized"), std::string::npos) << out.str();
}

// Hostile masks and maps, one per run beside a good pair: each is named with its file and the
// reason, left out, and the good pair is still scored; the run ends with status 1.
TEST(RunEvalHostileFiles, EachIsNamedSkippedAndTheRestScored) {
  using Bytes = std::vector<unsigned char>;
  const cv::Mat mask = Grey(2, 4, {255, 255, 0, 0, 255, 255, 0, 0});
  const Bytes goodPng = Encode(".png", mask);
  struct Case {
    const char* what;
    bool isMask;       // the hostile file is the mask (else the map)
    const char* file;  // its name in the masks or maps folder
    Bytes bytes;
    std::string problem;
  };
  // 8000 x 8000 is 64,000,000 pixels, over the limit of 50,000,000 but under the 2^30 that OpenCV
  // accepts by default, so only the program's own check can refuse it. The JPEG data named bad.png
  // is reported by its JPEG header, so the content decides and not the name; that case also uses
  // the second map name, x.png instead of x_res.png. The limit is spelled out in the messages and
  // must change with kMaxImagePixels.
  const Case cases[] = {
      {"empty map", false, "bad_res.png", {}, "empty file"},
      {"text named as a map",
       false,
       "bad_res.png",
       {'n', 'o', 'p', 'e'},
       "not an image the decoders can read"},
      {"map PNG declaring 60000 x 60000", false, "bad_res.png", PngDeclaring(60000, 60000),
       "PNG header declares 60000x60000 pixels, more than the limit of 50000000"},
      {"map PNG declaring 8000 x 8000 (below the decoder's own limit)", false, "bad_res.png",
       PngDeclaring(8000, 8000),
       "PNG header declares 8000x8000 pixels, more than the limit of 50000000"},
      {"map PNG declaring no width", false, "bad_res.png", PngDeclaring(0, 2),
       "not an image the decoders can read"},
      {"truncated map", false, "bad_res.png", Truncated(Encode(".png", Noise(64, 64)), 0.5),
       "truncated PNG file"},
      {"JPEG bomb named as a PNG map", false, "bad.png", JpegDeclaring(65000, 65000),
       "JPEG header declares 65000x65000 pixels, more than the limit of 50000000"},
      {"truncated JPEG mask", true, "bad.jpg", Truncated(Encode(".jpg", Noise(64, 64)), 0.6),
       "truncated JPEG file"},
      {"mask PNG declaring 60000 x 60000", true, "bad.png", PngDeclaring(60000, 60000),
       "PNG header declares 60000x60000 pixels, more than the limit of 50000000"},
      {"mask BMP declaring 30000 x 30000", true, "bad.bmp", BmpDeclaring(30000, 30000),
       "BMP header declares 30000x30000 pixels, more than the limit of 50000000"},
      {"text named as a mask",
       true,
       "bad.png",
       {'n', 'o', 'p', 'e'},
       "not an image the decoders can read"},
  };
  for (const Case& c : cases) {
    // A fresh folder for each case, so a file from one case cannot stand in for a map or mask of
    // the next.
    TempFolder root;
    std::string masks = root.Path("masks", true), maps = root.Path("maps", true);
    WriteBytes(masks + "/good.png", goodPng);
    WriteBytes(maps + "/good_res.png", goodPng);
    std::string hostile = (c.isMask ? masks : maps) + "/" + c.file;
    WriteBytes(hostile, c.bytes);
    // The hostile file gets a good partner, so that "bad" is listed and has both files. The note
    // can then only come from the hostile one.
    if (c.isMask) WriteBytes(maps + "/bad_res.png", goodPng);
    if (!c.isMask) WriteBytes(masks + "/bad.png", goodPng);

    EvalOptions options;
    options.masksDir = masks;
    options.maps = {{"ours", maps}};
    options.outPrefix = root.Path("eval");
    std::ostringstream out, err;
    EXPECT_EQ(RunEval(options, out, err), kEvalSomeNotScored) << c.what << "\n" << err.str();
    std::string note = std::string("ours: bad: unreadable ") + (c.isMask ? "mask" : "map") + " (" +
                       hostile + ": " + c.problem + "), not scored\n";
    EXPECT_NE(err.str().find(note), std::string::npos) << c.what << "\n" << err.str();
    // One scored, one not, and an MAE of 0: the good pair, whose map equals its mask, was not
    // disturbed by its neighbour.
    EXPECT_NE(out.str().find("ours         1       1   0.0000"), std::string::npos)
        << c.what << "\n"
        << out.str();
  }
}

}  // namespace

}  // namespace vistrel
