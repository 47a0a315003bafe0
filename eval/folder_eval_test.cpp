/*
 * Builds small folders of masks, photos and maps, and checks how they are paired, which status
 * each image gets and which figures result. The images have so few pixels that the expected scores
 * can be worked out by hand. ListItems is tested alone first; the later tests feed its list to
 * EvaluateMethod, as a real run would, so they depend on both.
 */
#include "folder_eval.h"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support.h"

namespace vistrel {

namespace {

constexpr double kTight = 1e-12;
// F for precision 0.5 and recall 1, which is what marking every pixel of a half-object mask gives:
// 0.65 / 1.15, about 0.5652.
const double kFHalfPrecision = 1.3 * 0.5 / (0.3 * 0.5 + 1.0);

cv::Mat HalfMask() { return Grey(2, 4, {255, 255, 0, 0, 255, 255, 0, 0}); }

// The temporary stream is closed at the end of the statement, so the text is on disk before
// anything reads it.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::vector<std::string> Names(const std::vector<EvalItem>& items) {
  std::vector<std::string> names;
  for (const EvalItem& item : items) names.push_back(item.name);
  return names;
}

// Between the two lists, c drops out because it has a mask but no photo, and d appears because it
// has a photo but no mask. The .BMP and .JPG names check that letter case is ignored.
TEST(ListItems, FromMasksOrFromPhotos) {
  TempFolder root;
  std::string masks = root.Path("masks", true), photos = root.Path("photos", true);
  WriteImage(masks + "/a.png", HalfMask());
  WriteImage(masks + "/b.jpg", HalfMask());
  WriteImage(masks + "/b.BMP", HalfMask());  // preferred to b.jpg
  WriteImage(masks + "/c.jpg", HalfMask());
  WriteText(masks + "/notes.txt", "not a mask");
  WriteImage(photos + "/a.jpg", HalfMask());
  WriteImage(photos + "/d.JPG", HalfMask());
  WriteText(photos + "/readme.txt", "not a photo");

  std::vector<EvalItem> fromMasks = ListItems(masks, "");
  EXPECT_EQ(Names(fromMasks), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(fromMasks[1].maskPath, masks + "/b.BMP");

  std::vector<EvalItem> fromPhotos = ListItems(masks, photos);
  EXPECT_EQ(Names(fromPhotos), (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ(fromPhotos[0].maskPath, masks + "/a.png");
  EXPECT_EQ(fromPhotos[1].maskPath, "");
  EXPECT_EQ(fromPhotos[1].photoPath, photos + "/d.JPG");
  EXPECT_EQ(fromMasks[0].photoPath, "");

  EXPECT_THROW(ListItems(root.Path("absent"), ""), std::runtime_error);
}

// One folder holding every case: each image keeps its own status and only the scored ones make
// the figures.
TEST(EvaluateMethod, ScoresWhatPairsAndNamesTheRest) {
  TempFolder root;
  std::string masks = root.Path("masks", true), maps = root.Path("maps", true);
  for (const char* name : {"a", "b", "c", "d"}) WriteImage(masks + "/" + name + ".png", HalfMask());
  // The extension alone makes e an item; that it is no image shows only when it is read for
  // scoring.
  WriteText(masks + "/e.png", "not an image");
  WriteImage(maps + "/a_res.png", HalfMask());     // perfect, our naming
  WriteImage(maps + "/a.png", 255 - HalfMask());   // stale: a_res.png wins
  WriteImage(maps + "/b.png", 255 - HalfMask());   // inverted, plain naming
  WriteText(maps + "/d_res.png", "not an image");  // unreadable
  WriteImage(maps + "/e_res.png", HalfMask());     // its mask is unreadable
  WriteImage(maps + "/z_res.png", HalfMask());     // no photo z
  WriteText(maps + "/param.txt", "run log");

  MethodResult result = EvaluateMethod("m", maps, ListItems(masks, ""));
  // ASSERT stops the test here, since the loop below indexes five entries.
  ASSERT_EQ(result.images.size(), 5u);
  struct Expected {
    const char* name;
    ImageStatus status;
    const char* map;
  };
  const Expected expected[] = {{"a", ImageStatus::kScored, "a_res.png"},
                               {"b", ImageStatus::kScored, "b.png"},
                               {"c", ImageStatus::kMissingMap, ""},
                               {"d", ImageStatus::kUnreadableMap, "d_res.png"},
                               {"e", ImageStatus::kUnreadableMask, "e_res.png"}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(result.images[i].name, expected[i].name);
    EXPECT_EQ(result.images[i].status, expected[i].status) << expected[i].name;
    std::string map = expected[i].map;
    // A missing map must give an empty path, not the folder's path with a slash.
    EXPECT_EQ(result.images[i].mapPath, map.empty() ? map : maps + "/" + map) << expected[i].name;
  }
  // The failures are c, d and e.
  EXPECT_EQ(result.failed, 3);
  // d_res.png and e_res.png are absent because a map found for an item counts as paired even when
  // scoring fails. param.txt is absent because only .png files are listed.
  EXPECT_EQ(result.unpaired, (std::vector<std::string>{"a.png", "z_res.png"}));
  EXPECT_EQ(result.summary.images, 2);
  // The perfect map has an error of 0 and the inverted one 1. From level 1 up, their precision and
  // recall average 0.5 each, so F is 0.5. At level 0 both maps are fully marked, with precision
  // 0.5 and recall 1, and that gives the larger F.
  EXPECT_NEAR(result.summary.mae, 0.5, kTight);
  EXPECT_NEAR(result.summary.prAveragedMaxF, kFHalfPrecision, kTight);

  EXPECT_THROW(EvaluateMethod("m", root.Path("absent"), ListItems(masks, "")), std::runtime_error);
}

// The map exists, yet the status names the mask, because the mask is checked first.
TEST(EvaluateMethod, PhotoWithoutMaskIsReported) {
  TempFolder root;
  std::string masks = root.Path("masks", true), photos = root.Path("photos", true),
              maps = root.Path("maps", true);
  WriteImage(photos + "/a.jpg", HalfMask());
  WriteImage(maps + "/a_res.png", HalfMask());
  MethodResult result = EvaluateMethod("m", maps, ListItems(masks, photos));
  ASSERT_EQ(result.images.size(), 1u);
  EXPECT_EQ(result.images[0].status, ImageStatus::kMissingMask);
  EXPECT_EQ(result.failed, 1);
  EXPECT_EQ(result.summary.images, 0);
}

// A half-size map of the mask's edge: resized first, then normalised, so the two columns beside
// the edge keep 3/4 and 1/4 and cost 1/4 each.
TEST(EvaluateMethod, ResizesMapsToTheirMask) {
  TempFolder root;
  std::string masks = root.Path("masks", true), maps = root.Path("maps", true);
  WriteImage(masks + "/a.png", Grey(2, 8,
                                    {255, 255, 255, 255, 0, 0, 0, 0,  //
                                     255, 255, 255, 255, 0, 0, 0, 0}));
  WriteImage(maps + "/a_res.png", Grey(1, 4, {255, 255, 0, 0}));
  MethodResult result = EvaluateMethod("m", maps, ListItems(masks, ""));
  ASSERT_EQ(result.images.size(), 1u);
  const ImageResult& image = result.images[0];
  EXPECT_EQ(image.status, ImageStatus::kScored);
  EXPECT_TRUE(image.resized);
  // cv::Size takes width first, whereas Grey takes rows first.
  EXPECT_EQ(image.mapSize, cv::Size(4, 1));
  EXPECT_EQ(image.maskSize, cv::Size(8, 2));
  EXPECT_EQ(result.resized, 1);
  // Each row of 8 pixels has two errors of 1/4, so the mean is 0.5 / 8 = 0.0625.
  EXPECT_NEAR(image.scores.mae, 0.0625, kTight);
  // At level 63 each row has 5 marked pixels, 4 of them object, so precision is 4/5. At level 64
  // the extra pixel drops out and F reaches 1; later levels only equal it, so 64 is the threshold
  // reported.
  EXPECT_NEAR(image.scores.precision[63], 0.8, kTight);  // 63.75 is still salient
  EXPECT_NEAR(result.summary.prAveragedMaxF, 1.0, kTight);
  EXPECT_EQ(result.summary.prAveragedMaxFThreshold, 64);
}

}  // namespace

}  // namespace vistrel
