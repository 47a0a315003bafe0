// The pipeline's label maps and saliency maps of the sample photos and the synthetic photos
// against the checked-in table tests/map_hashes.txt: work on speed must leave them bit for bit.
#include "map_hashes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <ostream>

namespace vistrel {

namespace {

struct HashCase {
  std::string name;   // as in the table: a sample's file name or a synthetic photo's name
  std::string photo;  // path of the sample photo; empty for a synthetic one
};

// Named by what it holds, so test names stay readable and stable.
void PrintTo(const HashCase& c, std::ostream* out) { *out << c.name; }

// Runs while gtest registers the parameterised tests, before any test body.
std::vector<HashCase> AllCases() {
  std::vector<HashCase> cases;
  std::vector<std::filesystem::path> photos;
  for (const auto& entry : std::filesystem::directory_iterator(VISTREL_SAMPLES_DIR)) {
    if (entry.is_regular_file() && entry.path().extension() == ".jpg") photos.push_back(entry);
  }
  // Directory iteration has no defined order; sorting keeps the order of the cases the same on
  // each machine.
  std::sort(photos.begin(), photos.end());
  for (const auto& photo : photos) cases.push_back({photo.filename().string(), photo.string()});
  for (const SyntheticPhoto& photo : SyntheticPhotos()) cases.push_back({photo.name, ""});
  return cases;
}

// A missing file gives an empty table, and each case then fails at its lookup with the line it
// needs. If a name occurs twice, the later line wins.
std::map<std::string, MapHashes> ReadTable() {
  std::map<std::string, MapHashes> table;
  std::ifstream file(VISTREL_HASH_TABLE);
  std::string line, name;
  MapHashes hashes;
  while (std::getline(file, line)) {
    if (ParseHashes(line, name, hashes)) table[name] = hashes;
  }
  return table;
}

// Synthetic photos are drawn again for each case and found by name. An unreadable sample or an
// unknown name gives an empty matrix, which the test checks before hashing.
cv::Mat CaseImage(const HashCase& c) {
  if (!c.photo.empty()) return cv::imread(c.photo, cv::IMREAD_COLOR);
  for (const SyntheticPhoto& photo : SyntheticPhotos()) {
    if (photo.name == c.name) return photo.image;
  }
  return cv::Mat();
}

class MapHashesTest : public ::testing::TestWithParam<HashCase> {};

}  // namespace

TEST_P(MapHashesTest, LabelMapsAndMapMatchTheTable) {
  const HashCase& c = GetParam();
  const std::map<std::string, MapHashes> table = ReadTable();
  const cv::Mat image = CaseImage(c);
  ASSERT_FALSE(image.empty()) << c.name;
  // Computed before the lookup, so that the message for a missing line can show the complete line
  // to add.
  const MapHashes actual = HashPipeline(image);
  const auto expected = table.find(c.name);
  // Must stop the test here, since expected is dereferenced below. The hash comparisons use EXPECT
  // instead, so one run shows which of the four differ.
  ASSERT_NE(expected, table.end())
      << "no line for " << c.name << " in " VISTREL_HASH_TABLE << "; it would read\n"
      << FormatHashes(c.name, actual);
  for (int s = 0; s < 3; ++s) {
    EXPECT_EQ(actual.labels[s], expected->second.labels[s]) << "label map of scale " << s;
  }
  EXPECT_EQ(actual.map, expected->second.map) << "saliency map";
  if (HasFailure()) ADD_FAILURE() << "now: " << FormatHashes(c.name, actual);
}

INSTANTIATE_TEST_SUITE_P(MapHashes, MapHashesTest, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<HashCase>& info) {
                           // gtest accepts only letters, digits and underscores in these names, so
                           // "a.jpg" becomes "a_jpg". Names that differ only in replaced
                           // characters would clash.
                           std::string name = info.param.name;
                           std::replace_if(
                               name.begin(), name.end(),
                               [](char ch) {
                                 return !std::isalnum(static_cast<unsigned char>(ch));
                               },
                               '_');
                           return name;
                         });

TEST(HashMatrix, SeesTypeSizeAndEveryByte) {
  const cv::Mat a(3, 4, CV_8UC1, cv::Scalar(7));
  cv::Mat b = a.clone();
  EXPECT_EQ(HashMatrix(a), HashMatrix(b));
  b.at<unsigned char>(2, 3) = 8;
  EXPECT_NE(HashMatrix(a), HashMatrix(b));
  // The same 12 bytes as 4 rows of 3 instead of 3 rows of 4: only the hashed header tells them
  // apart.
  EXPECT_NE(HashMatrix(a), HashMatrix(a.reshape(1, 4)));
  // Both hold 12 zero bytes in 3 rows, once as 4 single bytes a row and once as one 4-byte
  // integer.
  EXPECT_NE(HashMatrix(cv::Mat(3, 4, CV_8UC1, cv::Scalar(0))),
            HashMatrix(cv::Mat(3, 1, CV_32SC1, cv::Scalar(0))));
  // a view hashes like its copy
  const cv::Mat big(6, 6, CV_8UC1, cv::Scalar(7));
  // The view's rows start 6 bytes apart but hold 4 pixels each, so this fails if the gaps are
  // hashed.
  EXPECT_EQ(HashMatrix(big(cv::Rect(1, 1, 4, 3))), HashMatrix(a));
}

TEST(ParseHashes, ReadsWhatFormatWritesAndSkipsTheRest) {
  MapHashes hashes;
  hashes.labels[0] = 1;
  hashes.labels[1] = 0xfedcba9876543210ull;
  hashes.labels[2] = 3;
  hashes.map = 0xffffffffffffffffull;
  std::string name;
  MapHashes read;
  ASSERT_TRUE(ParseHashes(FormatHashes("a.jpg", hashes), name, read));
  EXPECT_EQ(name, "a.jpg");
  for (int s = 0; s < 3; ++s) EXPECT_EQ(read.labels[s], hashes.labels[s]);
  EXPECT_EQ(read.map, hashes.map);
  // In turn: a blank line, a comment, hashes that are not 16 digits long, and a line with one hash
  // instead of four.
  for (const char* line : {"", "# a.jpg 0 0 0 0", "a.jpg 12 34 56 78", "a.jpg 0000000000000001"}) {
    EXPECT_FALSE(ParseHashes(line, name, read)) << line;
  }
}

}  // namespace vistrel
