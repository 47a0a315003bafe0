/*
 * Tests the pixel limit and the damage search of CheckPhotoBytes, the wording of the batch summary
 * and the bytes that StageProgress writes. The photos are byte strings built in memory, and the
 * progress output goes to a temporary file that is read back and compared as a whole.
 */
#include "process_image.h"

#include <gtest/gtest.h>

#include "batch.h"
#include "hostile_files.h"
#include "run_setup.h"

namespace vistrel {

namespace {

using hostile::Bytes;

PhotoCheck Check(const Bytes& bytes, int64_t maxPixels) {
  return CheckPhotoBytes(bytes.data(), bytes.size(), maxPixels);
}

TEST(CheckPhotoBytes, RefusesAboveTheLimitOnly) {
  // 40 x 50 is 2000 pixels, so the limits 2000 and 1999 lie on both sides of the boundary.
  const Bytes photo = hostile::Encode(hostile::SmallPhoto(40, 50), ".jpg");
  EXPECT_FALSE(Check(photo, 2000).refused);  // exactly at the limit
  EXPECT_TRUE(Check(photo, 1999).refused);
  const PhotoCheck bomb = Check(hostile::PngDeclaring(60000, 60000), kDefaultMaxPixels);
  EXPECT_TRUE(bomb.refused);
  EXPECT_EQ(bomb.header.width, 60000u);
  // a camera photo of 50 megapixels passes the default limit
  EXPECT_FALSE(Check(hostile::JpegDeclaring(8660, 5774), kDefaultMaxPixels).refused);
  // 144 million pixels, against a default limit of 100 million.
  EXPECT_TRUE(Check(hostile::JpegDeclaring(12000, 12000), kDefaultMaxPixels).refused);
}

TEST(CheckPhotoBytes, FindsDamageOfPhotosItDoesNotRefuse) {
  const Bytes photo = hostile::Encode(hostile::SmallPhoto(), ".jpg");
  EXPECT_EQ(Check(photo, kDefaultMaxPixels).damage, "");
  EXPECT_NE(Check(hostile::Cut(photo, photo.size() / 2), kDefaultMaxPixels).damage, "");
}

TEST(BatchSummary, CountsMapsDamagedFilesFailuresAndSeconds) {
  EXPECT_EQ(BatchSummary({3, 0, 0}, 4.06), "Vistrel: 3 maps written, 0 photos failed, 4.1 s\n");
  // Maps from damaged files are part of the maps written, not added to them.
  EXPECT_EQ(BatchSummary({1, 1, 1}, 0.0),
            "Vistrel: 1 map written (1 from a damaged file), 1 photo failed, 0.0 s\n");
  EXPECT_EQ(BatchSummary({5, 2, 4}, 12.0),
            "Vistrel: 5 maps written (2 from damaged files), 4 photos failed, 12.0 s\n");
}

TEST(StageProgress, ShowsStagesInPlaceAndClearsBeforeWriting) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    StageProgress progress(out, 3, 10, 0.0);
    const StageObserver observer = progress.Observer();
    ASSERT_TRUE(observer);
    observer("segmenting");
    observer("message passing");
    observer("writing");
    observer("writing");  // nothing left to clear
  }
  {
    StageProgress quick(out, 4, 10, 1000.0);  // a photo done before the line would show
    quick.Observer()("segmenting");
  }
  // Without a stream the observer is empty, which makes the "if (onStage)" tests in the pipeline
  // skip it.
  EXPECT_FALSE(StageProgress(nullptr, 1, 1).Observer());
  std::rewind(out);
  std::string text;
  for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) text += static_cast<char>(c);
  std::fclose(out);
  // The single clear at the end shows that neither the second "writing" nor the quick photo wrote
  // anything.
  EXPECT_EQ(text,
            "\r\033[K(3/10) segmenting... 0 s"
            "\r\033[K(3/10) message passing... 0 s"
            "\r\033[K");
}

}  // namespace

}  // namespace vistrel
