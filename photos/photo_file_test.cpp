#include "photo_file.h"

#include <gtest/gtest.h>

#include "hostile_files.h"

namespace vistrel {

namespace {

using hostile::Bytes;

// the program's default limit of pixels a photo may declare
constexpr int64_t kProgramLimit = 100000000;

PhotoCheck Check(const Bytes& bytes, int64_t maxPixels) {
  return CheckPhotoBytes(bytes.data(), bytes.size(), maxPixels);
}

TEST(CheckPhotoBytes, RefusesAboveTheLimitOnly) {
  const Bytes photo = hostile::Encode(hostile::SmallPhoto(40, 50), ".jpg");
  EXPECT_FALSE(Check(photo, 2000).refused);  // exactly at the limit
  EXPECT_TRUE(Check(photo, 1999).refused);
  const PhotoCheck bomb = Check(hostile::PngDeclaring(60000, 60000), kProgramLimit);
  EXPECT_TRUE(bomb.refused);
  EXPECT_EQ(bomb.header.width, 60000u);
  // a camera photo of 50 megapixels passes the default limit
  EXPECT_FALSE(Check(hostile::JpegDeclaring(8660, 5774), kProgramLimit).refused);
  EXPECT_TRUE(Check(hostile::JpegDeclaring(12000, 12000), kProgramLimit).refused);
}

TEST(CheckPhotoBytes, FindsDamageOfPhotosItDoesNotRefuse) {
  const Bytes photo = hostile::Encode(hostile::SmallPhoto(), ".jpg");
  EXPECT_EQ(Check(photo, kProgramLimit).damage, "");
  EXPECT_NE(Check(hostile::Cut(photo, photo.size() / 2), kProgramLimit).damage, "");
}

}  // namespace

}  // namespace vistrel
