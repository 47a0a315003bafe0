/*
 * Draws a grid comparing saliency maps: a row for each chosen photo, with columns for the photo,
 * its mask and one map per method. The first method with scored images ranks the photos, and an
 * even spread of its ranking gives indices that are then used for the items and for every method's
 * results alike, so these lists must run in parallel. Images are read only while their row is
 * drawn. A path that is empty or cannot be read turns into an empty matrix, which ends up as a
 * grey cell, so one bad file does not stop the sheet.
 */
#include "contact_sheet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "image_file.h"

namespace vistrel {

namespace {

const int kCellWidth = 200, kImageHeight = 150, kCaptionHeight = 38, kGap = 8;
const int kHeaderHeight = 64;
const int kFont = cv::FONT_HERSHEY_SIMPLEX;
const cv::Scalar kBlack(0, 0, 0), kWhite(255, 255, 255), kEmpty(200, 200, 200);

// format must take exactly one double; output beyond 63 characters is cut off.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// text at origin, shrunk until it fits width, cut with "..." when even the smallest size does not.
void FittedText(cv::Mat& canvas, std::string text, cv::Point origin, int width, double scale) {
  int baseline = 0;
  // From 0.6 the scale steps down to about 0.35 at the least, the first step below the limit.
  while (scale > 0.36 && cv::getTextSize(text, kFont, scale, 1, &baseline).width > width) {
    scale -= 0.05;
  }
  // Each pass drops four characters and adds three dots, so the text gets one shorter: "abcdefgh"
  // becomes "abcd...", then "abc...". The length test keeps size() - 4 from wrapping below zero
  // and ends the loop at a bare "...".
  while (text.size() > 3 && cv::getTextSize(text, kFont, scale, 1, &baseline).width > width) {
    text = text.substr(0, text.size() - 4) + "...";
  }
  cv::putText(canvas, text, origin, kFont, scale, kBlack, 1, cv::LINE_AA);
}

// image (CV_8UC3) scaled to fit the cell's image area at its aspect ratio, centred; a grey
// cell when image is empty.
void PlaceImage(cv::Mat& canvas, const cv::Mat& image, cv::Point corner) {
  cv::Rect area(corner.x, corner.y, kCellWidth, kImageHeight);
  if (image.empty()) {
    canvas(area).setTo(kEmpty);
    return;
  }
  // The tighter side decides: a 1000 x 200 image gets scale 0.2, becomes 200 x 40 and sits 55
  // pixels down. The floor of 1 below keeps a very thin image from rounding to a zero side, which
  // resize rejects.
  double scale = std::min(static_cast<double>(kCellWidth) / image.cols,
                          static_cast<double>(kImageHeight) / image.rows);
  cv::Size size(std::max(1, static_cast<int>(std::lround(image.cols * scale))),
                std::max(1, static_cast<int>(std::lround(image.rows * scale))));
  cv::Mat scaled;
  cv::resize(image, scaled, size, 0, 0, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
  cv::Point offset((kCellWidth - size.width) / 2, (kImageHeight - size.height) / 2);
  scaled.copyTo(canvas(cv::Rect(corner + offset, size)));
}

// Passes an empty matrix through, since cvtColor would throw on it and PlaceImage needs it to draw
// the grey cell.
cv::Mat AsColour(const cv::Mat& grey) {
  cv::Mat colour;
  if (!grey.empty()) cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
  return colour;
}

// The map as the figures see it: on the unit scale, stretched, then shown as 0-255.
cv::Mat MapForSheet(const std::string& path) {
  if (path.empty()) return {};
  ImageFile file = ReadImageFile(path, cv::IMREAD_GRAYSCALE | cv::IMREAD_ANYDEPTH);
  if (!file.problem.empty()) return {};
  cv::Mat shown;
  NormalizeMap(file.image).convertTo(shown, CV_8U, 255.0);
  return AsColour(shown);
}

cv::Mat ReadForSheet(const std::string& path, int flags) {
  if (path.empty()) return {};
  ImageFile file = ReadImageFile(path, flags);
  return file.problem.empty() ? file.image : cv::Mat();
}

}  // namespace

// Returns indices into result.images, not ranks. count must be at least 2 because the step divides
// by count - 1.
std::vector<size_t> PickSheetImages(const MethodResult& result, int count) {
  CV_Assert(count >= 2);
  std::vector<size_t> scored;
  for (size_t i = 0; i < result.images.size(); ++i) {
    if (result.images[i].status == ImageStatus::kScored) scored.push_back(i);
  }
  // best first; equal F in list order, so the pick does not depend on the sort
  std::stable_sort(scored.begin(), scored.end(), [&](size_t a, size_t b) {
    return result.images[a].scores.maxF > result.images[b].scores.maxF;
  });
  if (scored.size() <= static_cast<size_t>(count)) return scored;
  std::vector<size_t> picked;
  // The step exceeds 1 here, so no index repeats, and both the best and the worst image are
  // included: 11 scored images and a count of 4 give ranks 0, 3, 7 and 10.
  double step = static_cast<double>(scored.size() - 1) / (count - 1);
  for (int k = 0; k < count; ++k) picked.push_back(scored[std::lround(k * step)]);
  return picked;
}

cv::Mat DrawContactSheet(const std::vector<EvalItem>& items,
                         const std::vector<MethodResult>& results, int rows) {
  const MethodResult* ranking = nullptr;
  for (const MethodResult& result : results) {
    if (result.summary.images > 0) {
      ranking = &result;
      break;
    }
  }
  if (!ranking) return {};
  std::vector<size_t> picked = PickSheetImages(*ranking, rows);

  const int columns = 2 + static_cast<int>(results.size());
  const int rowHeight = kImageHeight + kCaptionHeight + kGap;
  // With two methods and five rows this is 840 x 1052 pixels.
  cv::Mat canvas(kHeaderHeight + rowHeight * static_cast<int>(picked.size()) + kGap,
                 kGap + columns * (kCellWidth + kGap), CV_8UC3, kWhite);
  auto cellCorner = [&](int row, int column) {
    return cv::Point(kGap + column * (kCellWidth + kGap), kHeaderHeight + row * rowHeight);
  };

  std::string title = std::to_string(picked.size()) + " of " +
                      std::to_string(ranking->summary.images) + " photos, spread over " +
                      ranking->method + "'s max F, best at the top";
  FittedText(canvas, title, {kGap, 24}, canvas.cols - 2 * kGap, 0.6);
  std::vector<std::string> headings = {"photo", "mask"};
  for (const MethodResult& result : results) headings.push_back(result.method);
  for (int c = 0; c < columns; ++c) {
    // Lifts the heading's baseline into the header band, to y = 52, below the title at 24.
    FittedText(canvas, headings[c], cellCorner(0, c) + cv::Point(0, -12), kCellWidth, 0.6);
  }

  for (size_t r = 0; r < picked.size(); ++r) {
    size_t i = picked[r];
    int row = static_cast<int>(r);
    const EvalItem& item = items[i];
    cv::Point caption(0, kImageHeight + 16);
    PlaceImage(canvas, ReadForSheet(item.photoPath, cv::IMREAD_COLOR), cellCorner(row, 0));
    FittedText(canvas, item.name, cellCorner(row, 0) + caption, kCellWidth, 0.5);
    // The grey mask is kept for the object share below; only the drawn copy is converted to
    // colour.
    cv::Mat mask = ReadForSheet(item.maskPath, cv::IMREAD_GRAYSCALE);
    PlaceImage(canvas, AsColour(mask), cellCorner(row, 1));
    if (!mask.empty()) {
      double share = cv::countNonZero(BinarizeMask(mask)) / static_cast<double>(mask.total());
      FittedText(canvas, Format("object %.1f %%", 100 * share), cellCorner(row, 1) + caption,
                 kCellWidth, 0.5);
    }
    for (size_t m = 0; m < results.size(); ++m) {
      const ImageResult& image = results[m].images[i];
      cv::Point corner = cellCorner(row, 2 + static_cast<int>(m));
      // A photo scored for the ranking method may be unscored for another; that cell turns grey
      // and its caption gives the status instead of figures.
      bool scored = image.status == ImageStatus::kScored;
      PlaceImage(canvas, scored ? MapForSheet(image.mapPath) : cv::Mat(), corner);
      std::string text =
          scored ? Format("max F %.3f", image.scores.maxF) + Format("  MAE %.3f", image.scores.mae)
                 : StatusText(image.status);
      FittedText(canvas, text, corner + caption, kCellWidth, 0.5);
    }
  }
  return canvas;
}

}  // namespace vistrel
