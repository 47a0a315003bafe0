/*
 * Turns evaluation results into a folder holding index.html and an images subfolder of thumbnails.
 * WriteHtmlReport builds one JSON object, with WriteMethods adding the figures of the methods and
 * WritePhoto those of a photo while it writes its thumbnails, and then embeds it in the page as
 * window.VISTREL_REPORT. The first thumbnail that cannot be written sets a shared failure string,
 * which stops further thumbnails and keeps the page from being written. The report folder must
 * exist beforehand, which MakeReportFolder sees to, and results[m].images must follow the order of
 * items.
 */
#include "html_report.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "html_report_assets.h"
#include "image_file.h"
#include "safe_write.h"

namespace vistrel {

namespace fs = std::filesystem;

namespace {

// format must take exactly one double. Text beyond 63 characters is cut, not written past the
// buffer.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// A figure as the CSV files write it, so the page sorts and shows the same numbers.
std::string CsvNumber(double value) {
  // JSON has no notation for NaN or infinity, so those become null; 0.5 becomes 0.500000.
  return std::isfinite(value) ? Format("%.6f", value) : "null";
}

// Thumbnail file names are numbered by photo, so odd characters in photo names never reach a
// file name.
std::string ThumbnailName(size_t photo, const std::string& what) {
  char number[16];
  // Numbers start at 1, so photo 0 gives "00001_photo.jpg". The padding is a minimum: from 100000
  // photos on the number grows to six digits, which IsThumbnailName accepts.
  std::snprintf(number, sizeof number, "%05zu", photo + 1);
  return std::string(number) + "_" + what;
}

// Only the report's own thumbnails ("00012_photo.jpg", "00012_mask.png", "00012_m3.png": five or
// more digits), so nothing else a user keeps in the folder is touched.
bool IsThumbnailName(const std::string& name) {
  // Counts the digits in a row from position at; it gives 0 at or past the end of the name.
  const auto digitsFrom = [&name](size_t at) {
    size_t end = at;
    while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end]))) ++end;
    return end - at;
  };
  const size_t number = digitsFrom(0);
  // A name of digits alone has no character at index number, so the length is checked before the
  // underscore.
  if (number < 5 || number >= name.size() || name[number] != '_') return false;
  const std::string what = name.substr(number + 1);
  if (what == "photo.jpg" || what == "mask.png") return true;
  // number + 2 skips the "_" and the "m". In "00012_m3.png" number is 5, the digits start at index
  // 7 and there is one, so what is left after "m3" must be ".png". The test for at least one digit
  // comes first and keeps substr within the text.
  const size_t methodDigits = what.empty() || what[0] != 'm' ? 0 : digitsFrom(number + 2);
  return methodDigits > 0 && what.substr(1 + methodDigits) == ".png";
}

// Thumbnails of an earlier, larger report would stay on disk and count in its size.
void RemoveOldThumbnails(const fs::path& imagesDir) {
  std::error_code error;
  for (fs::directory_iterator it(imagesDir, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file() && IsThumbnailName(it->path().filename().string())) {
      // Removal has its own error code: sharing the iterator's would end the loop at the first
      // file that cannot be deleted.
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

// The map as the figures see it: on the unit scale, stretched by its own range, as 0-255.
cv::Mat MapAsScored(const std::string& path) {
  if (path.empty()) return {};
  // IMREAD_ANYDEPTH keeps a 16-bit map at full depth until it is normalised; reading it as 8 bits
  // would lose levels before the stretch.
  ImageFile file = ReadImageFile(path, cv::IMREAD_GRAYSCALE | cv::IMREAD_ANYDEPTH);
  if (!file.problem.empty()) return {};
  cv::Mat shown;
  NormalizeMap(file.image).convertTo(shown, CV_8U, 255.0);
  return shown;
}

// No path and a refused file both give an empty image, which the page data shows as null instead
// of failing the report.
cv::Mat ReadOrEmpty(const std::string& path, int flags) {
  if (path.empty()) return {};
  ImageFile file = ReadImageFile(path, flags);
  return file.problem.empty() ? file.image : cv::Mat();
}

// Writes image's thumbnail as dir/images/name; returns its URL from the page ("" when image is
// empty), or sets failure when the file cannot be written.
std::string WriteThumbnail(const fs::path& dir, const std::string& name, const cv::Mat& image,
                           std::string& failure) {
  // Once failure is set nothing more is written, so it keeps naming the first file that failed.
  if (image.empty() || !failure.empty()) return "";
  bool jpeg = name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0;
  // Photos go out as JPEG; masks and maps as PNG, which is lossless and keeps their grey levels
  // exact.
  std::vector<int> parameters =
      jpeg ? std::vector<int>{cv::IMWRITE_JPEG_QUALITY, kThumbnailJpegQuality}
           : std::vector<int>{cv::IMWRITE_PNG_COMPRESSION, 9};
  std::vector<unsigned char> bytes;
  fs::path path = dir / "images" / name;
  // imencode reports failure by returning false or by throwing, and both end in the same way: the
  // bare path, with no system reason to add.
  try {
    if (!cv::imencode(jpeg ? ".jpg" : ".png", Thumbnail(image), bytes, parameters)) {
      failure = path.string();
      return "";
    }
  } catch (const cv::Exception&) {
    failure = path.string();
    return "";
  }
  const FileWrite write = WriteReportFile(path.string(), std::string(bytes.begin(), bytes.end()));
  // A URL is returned even after a failed write; it reaches no page, since WriteHtmlReport gives
  // up once failure is set.
  if (!write.Written()) failure = path.string() + ": " + write.reason;
  return "images/" + name;
}

std::string JsonUrl(const std::string& url) { return url.empty() ? "null" : JsonString(url); }

// The columns of the summary, as the table printed by the tool: label, protocol group, whether
// less is better.
struct SummaryColumn {
  const char* label;
  const char* group;
  bool lowerIsBetter;
  // A pointer to member lets one table drive both the headings and the values.
  double MethodSummary::*figure;
};
// The page data links a heading to its value by position alone: "summaryColumns" and each method's
// "summary" are both written by looping over this table. A column added here appears in both.
const SummaryColumn kSummaryColumns[] = {
    {"MAE", "", true, &MethodSummary::mae},
    {"S", "", false, &MethodSummary::sMeasure},
    {"wF", "", false, &MethodSummary::weightedF},
    {"max F", "PR-avg", false, &MethodSummary::prAveragedMaxF},
    {"mean F", "PR-avg", false, &MethodSummary::prAveragedMeanF},
    {"max F", "F-avg", false, &MethodSummary::fAveragedMaxF},
    {"mean F", "F-avg", false, &MethodSummary::fAveragedMeanF},
    {"adapt F", "", false, &MethodSummary::adaptiveF},
    {"max E", "", false, &MethodSummary::maxE},
    {"mean E", "", false, &MethodSummary::meanE},
    {"adapt E", "", false, &MethodSummary::adaptiveE},
};

// The per-photo figures, in the order of the per-image CSV.
struct PhotoFigure {
  const char* label;
  bool lowerIsBetter;
  double ImageScores::*figure;
};
// As with the summary, the order here is the order of "photoFigures" and of the "f" array of each
// scored map.
const PhotoFigure kPhotoFigures[] = {
    {"max F", false, &ImageScores::maxF},        {"MAE", true, &ImageScores::mae},
    {"S", false, &ImageScores::sMeasure},        {"wF", false, &ImageScores::weightedF},
    {"mean F", false, &ImageScores::meanF},      {"max E", false, &ImageScores::maxE},
    {"mean E", false, &ImageScores::meanE},      {"adapt F", false, &ImageScores::adaptiveF},
    {"adapt E", false, &ImageScores::adaptiveE},
};

// Writes one key with its array; the index in the array is the threshold level.
void WriteCurve(std::ostream& out, const char* name, const std::array<double, kThresholds>& curve) {
  out << JsonString(name) << ":[";
  for (int t = 0; t < kThresholds; ++t) out << (t ? "," : "") << CsvNumber(curve[t]);
  out << "]";
}

// Writes three keys without the outer braces, which WriteHtmlReport supplies.
void WriteMethods(std::ostream& out, const std::vector<MethodResult>& results) {
  out << "\"summaryColumns\":[";
  for (const SummaryColumn& column : kSummaryColumns) {
    // Comparing addresses tells the first element of the table, the one that gets no comma before
    // it.
    out << (&column == kSummaryColumns ? "" : ",") << "{\"label\":" << JsonString(column.label)
        << ",\"group\":" << JsonString(column.group)
        << ",\"lowerIsBetter\":" << (column.lowerIsBetter ? "true" : "false") << "}";
  }
  out << "],\n\"photoFigures\":[";
  for (const PhotoFigure& figure : kPhotoFigures) {
    out << (&figure == kPhotoFigures ? "" : ",") << "{\"label\":" << JsonString(figure.label)
        << ",\"lowerIsBetter\":" << (figure.lowerIsBetter ? "true" : "false") << "}";
  }
  out << "],\n\"methods\":[";
  for (size_t m = 0; m < results.size(); ++m) {
    const MethodResult& result = results[m];
    const MethodSummary& s = result.summary;
    out << (m ? ",\n" : "\n") << "{\"name\":" << JsonString(result.method)
        << ",\"images\":" << s.images << ",\"failed\":" << result.failed
        << ",\"resized\":" << result.resized;
    // With no photo scored there is nothing to average, so null stands for the summary and the
    // curves, and the thresholds are left out.
    if (s.images == 0) {
      out << ",\"summary\":null,\"curves\":null}";
      continue;
    }
    // each figure as the CSV writes it and as the printed table shows it
    out << ",\"summary\":[";
    for (const SummaryColumn& column : kSummaryColumns) {
      double value = s.*column.figure;
      // A figure of 0.565217 goes out as the pair "0.565217" and "0.5652", both as strings, so the
      // digits stay as formatted here.
      out << (&column == kSummaryColumns ? "" : ",") << "[" << JsonString(CsvNumber(value)) << ","
          << JsonString(Format("%.4f", value)) << "]";
    }
    out << "],\"maxFPrAt\":" << s.prAveragedMaxFThreshold
        << ",\"maxFFAt\":" << s.fAveragedMaxFThreshold << ",\"maxEAt\":" << s.maxEThreshold
        << ",\"curves\":{";
    WriteCurve(out, "precision", s.precision);
    out << ",";
    WriteCurve(out, "recall", s.recall);
    out << ",";
    WriteCurve(out, "fPr", s.prAveragedF);
    out << ",";
    WriteCurve(out, "fF", s.fAveragedF);
    out << ",";
    WriteCurve(out, "e", s.e);
    out << "}}";
  }
  out << "]";
}

// One photo's entry: thumbnails (written here), full-size URLs, outline and every method's
// figures. Sets failure when a thumbnail cannot be written.
void WritePhoto(std::ostream& out, const fs::path& dir, size_t i, const EvalItem& item,
                const std::vector<MethodResult>& results, std::string& failure) {
  // A full-size link is written only for an image that could be read, so the link and the
  // thumbnail are null together.
  const std::string pageDir = dir.string();
  cv::Mat photo = ReadOrEmpty(item.photoPath, cv::IMREAD_COLOR);
  cv::Mat mask = ReadOrEmpty(item.maskPath, cv::IMREAD_GRAYSCALE);
  out << "{\"name\":" << JsonString(item.name) << ",\"photo\":"
      << JsonUrl(WriteThumbnail(dir, ThumbnailName(i, "photo.jpg"), photo, failure))
      << ",\"mask\":" << JsonUrl(WriteThumbnail(dir, ThumbnailName(i, "mask.png"), mask, failure))
      << ",\"photoFull\":" << JsonUrl(photo.empty() ? "" : RelativeUrl(item.photoPath, pageDir))
      << ",\"maskFull\":" << JsonUrl(mask.empty() ? "" : RelativeUrl(item.maskPath, pageDir));
  if (mask.empty()) {
    out << ",\"size\":null,\"outline\":\"\"";
  } else {
    // size counts mask pixels, but the outline is in the doubled grid of MaskOutlinePath: for a
    // mask 4 pixels wide its x runs from 0 to 7. Whoever draws it over the photo has to halve it.
    out << ",\"size\":[" << mask.cols << "," << mask.rows
        << "],\"outline\":" << JsonString(MaskOutlinePath(BinarizeMask(mask)));
  }
  out << ",\"maps\":[";
  for (size_t m = 0; m < results.size(); ++m) {
    // Photo i of every method is found by index, not by name.
    const ImageResult& image = results[m].images[i];
    bool scored = image.status == ImageStatus::kScored;
    // Methods are numbered from 1 in file names, so odd characters in a method's name stay out of
    // them as well.
    std::string thumbnail =
        scored ? WriteThumbnail(dir, ThumbnailName(i, "m" + std::to_string(m + 1) + ".png"),
                                MapAsScored(image.mapPath), failure)
               : "";
    out << (m ? "," : "") << "{\"status\":" << JsonString(StatusText(image.status))
        << ",\"thumb\":" << JsonUrl(thumbnail)
        << ",\"full\":" << JsonUrl(thumbnail.empty() ? "" : RelativeUrl(image.mapPath, pageDir))
        << ",\"f\":";
    if (scored) {
      out << "[";
      for (const PhotoFigure& figure : kPhotoFigures) {
        out << (&figure == kPhotoFigures ? "" : ",") << CsvNumber(image.scores.*figure.figure);
      }
      out << "]}";
    } else {
      out << "null}";
    }
  }
  out << "]}";
}

std::string PageTitle(const std::vector<EvalItem>& items,
                      const std::vector<MethodResult>& results) {
  std::string title = "Evaluation of ";
  for (size_t m = 0; m < results.size(); ++m) {
    // Gives "A", "A and B" or "A, B and C": the last name follows " and ", those between follow a
    // comma.
    title += (m == 0 ? "" : m + 1 == results.size() ? " and " : ", ") + results[m].method;
  }
  return title + " on " + std::to_string(items.size()) + (items.size() == 1 ? " photo" : " photos");
}

// text with the characters of HTML markup escaped.
std::string HtmlText(const std::string& text) {
  // Bytes above 127 are copied unchanged, so UTF-8 names stay intact.
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace

// Fits the image into the thumbnail box with its proportions kept; the 1.0 in the minimum means a
// small image is not enlarged.
cv::Mat Thumbnail(const cv::Mat& image) {
  CV_Assert(!image.empty());
  double scale = std::min({1.0, static_cast<double>(kThumbnailWidth) / image.cols,
                           static_cast<double>(kThumbnailHeight) / image.rows});
  // A clone, so the result does not share pixels with the caller's image.
  if (scale >= 1.0) return image.clone();
  // A very long, thin image could round to 0 on its short side, which resize cannot produce, so
  // each side stays at least 1.
  cv::Size size(std::max(1, static_cast<int>(std::lround(image.cols * scale))),
                std::max(1, static_cast<int>(std::lround(image.rows * scale))));
  cv::Mat small;
  // INTER_AREA averages the pixels each new one covers, which avoids moire patterns when
  // shrinking.
  cv::resize(image, small, size, 0, 0, cv::INTER_AREA);
  return small;
}

// Gives the outlines as SVG path data in doubled pixel coordinates, or "" for a mask without
// object pixels.
std::string MaskOutlinePath(const cv::Mat& binaryMask, int maxPoints) {
  CV_Assert(binaryMask.type() == CV_8UC1);
  // each object pixel becomes a 2 x 2 block of a mask twice the size, so an object one pixel
  // wide still has an inside and its boundary runs close to the pixels' edges
  cv::Mat object = binaryMask != 0, doubled;
  cv::resize(object, doubled, object.size() * 2, 0, 0, cv::INTER_NEAREST);
  std::vector<std::vector<cv::Point>> contours;
  // RETR_LIST returns holes as outlines of their own beside the outer ones, and
  // CHAIN_APPROX_SIMPLE keeps only the ends of straight runs, so a rectangle has 4 points.
  cv::findContours(doubled, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
  if (contours.empty()) return "";
  auto pointCount = [](const std::vector<std::vector<cv::Point>>& outlines) {
    size_t points = 0;
    for (const std::vector<cv::Point>& outline : outlines) points += outline.size();
    return points;
  };
  // At least 4, so that even the smallest limit leaves room for one rectangle.
  const size_t limit = static_cast<size_t>(std::max(maxPoints, 4));
  // staircases become straight lines within half a pixel (tolerance in doubled pixels), more
  // while the outline is too long; outlines of a few corners stay exact, lest a speck vanish
  std::vector<std::vector<cv::Point>> simplified = contours;
  // Tries tolerances 1, 2, 4, 8 and 16 until the outlines fit. Each try starts from the original
  // contours, so the errors of earlier tries do not add up.
  for (double tolerance = 1.0; tolerance <= 16; tolerance *= 2) {
    for (size_t c = 0; c < contours.size(); ++c) {
      if (contours[c].size() > 8) cv::approxPolyDP(contours[c], simplified[c], tolerance, true);
    }
    if (pointCount(simplified) <= limit) break;
  }
  if (pointCount(simplified) > limit) {
    // specks that no straightening shortens: the largest outlines are kept while they fit
    std::vector<size_t> bySize(simplified.size());
    std::iota(bySize.begin(), bySize.end(), 0);
    std::vector<double> areas(simplified.size());
    // Areas come from the original contours, so straightening does not change the ranking.
    for (size_t c = 0; c < contours.size(); ++c) areas[c] = std::abs(cv::contourArea(contours[c]));
    std::stable_sort(bySize.begin(), bySize.end(),
                     [&](size_t a, size_t b) { return areas[a] > areas[b]; });
    std::vector<std::vector<cv::Point>> kept;
    size_t points = 0;
    for (size_t c : bySize) {
      // An outline that does not fit is passed over, not the end of the search: with a limit of 10
      // and sizes 6, 6 and 4, the first and the third are kept.
      if (points + simplified[c].size() > limit) continue;
      points += simplified[c].size();
      kept.push_back(simplified[c]);
    }
    simplified.swap(kept);
  }
  std::ostringstream path;
  for (const std::vector<cv::Point>& contour : simplified) {
    // the first corner, then steps to the next ones: short whole numbers, the shortest text
    path << "M" << contour[0].x << " " << contour[0].y << "l";
    for (size_t k = 1; k < contour.size(); ++k) {
      cv::Point step = contour[k] - contour[k - 1];
      // A minus sign separates numbers by itself, so a space is written only before a number that
      // has none, and not right after the "l". A 2 x 2 object in the top left corner gives "M0 0l0
      // 3 3 0 0-3z".
      path << (k > 1 && step.x >= 0 ? " " : "") << step.x << (step.y >= 0 ? " " : "") << step.y;
    }
    path << "z";
  }
  return path.str();
}

std::string JsonString(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20 || c == '<' || c == '>' || c == '&') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      quoted += escaped;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// Both paths are made absolute and canonical first, since lexically_relative compares text and
// would be misled by links or "..". For /data/images/a b.jpg and a page in /data/report the result
// is ../images/a%20b.jpg.
std::string RelativeUrl(const std::string& path, const std::string& pageDir) {
  std::error_code error;
  fs::path target = fs::weakly_canonical(fs::absolute(path, error), error);
  fs::path base = fs::weakly_canonical(fs::absolute(pageDir, error), error);
  fs::path relative = target.lexically_relative(base);
  // No relative path exists between different roots, such as two drives; the link is then an
  // absolute file URL.
  bool absolute = relative.empty();
  const std::string text = (absolute ? target : relative).generic_string();
  std::string url = absolute ? "file://" : "";
  // Works byte by byte, so a UTF-8 letter of two bytes becomes two escapes. unsigned char keeps
  // isalnum and %02X correct for bytes above 127.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      url += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      url += escaped;
    }
  }
  return url;
}

// Thumbnails and the page both go to disk through here.
FileWrite WriteReportFile(const std::string& path, const std::string& bytes) {
  return WriteWholeFile(path, bytes);
}

// Returns "" on success, else the problem as text. Only the last folder of dir is made; a missing
// parent is reported, so a mistyped path does not create a whole tree.
std::string MakeReportFolder(const std::string& dir) {
  fs::path folder = fs::path(dir).lexically_normal();
  if (!folder.has_filename()) folder = folder.parent_path();  // "report/"
  std::error_code error;
  fs::path parent = folder.parent_path();
  // A plain name such as "report" has an empty parent, meaning the current folder, and needs no
  // check.
  if (!parent.empty() && !fs::is_directory(parent, error)) {
    return "the output folder " + parent.string() + " does not exist";
  }
  // The outcome is judged by is_directory afterwards: an existing folder is fine, while a file of
  // that name is an error.
  fs::create_directory(folder, error);
  if (!fs::is_directory(folder, error)) return "cannot make the report folder " + dir;
  return "";
}

// Normalised, so "./report/" gives report/index.html, the same path that failure messages name.
std::string ReportIndexPath(const std::string& dir) {
  return (fs::path(dir) / "index.html").lexically_normal().string();
}

// Returns "" on success, else the path that failed, followed by the reason when the write gave
// one.
std::string WriteHtmlReport(const std::string& dir, const std::vector<EvalItem>& items,
                            const std::vector<MethodResult>& results) {
  const fs::path root(dir);
  std::error_code error;
  fs::create_directory(root / "images", error);
  if (!fs::is_directory(root / "images", error)) return (root / "images").string();
  // Must come before the photo loop, because the new thumbnails match the same name pattern and
  // would be deleted too.
  RemoveOldThumbnails(root / "images");

  std::ostringstream data;
  data << "{\"title\":" << JsonString(PageTitle(items, results)) << ",\n";
  WriteMethods(data, results);
  data << ",\n\"photos\":[";
  std::string failure;
  for (size_t i = 0; i < items.size() && failure.empty(); ++i) {
    data << (i ? ",\n" : "\n");
    WritePhoto(data, root, i, items[i], results, failure);
  }
  data << "]}";
  // The page is written last, once the thumbnails it links to are on disk.
  if (!failure.empty()) return failure;

  // The data has a script element of its own ahead of the report's script, so
  // window.VISTREL_REPORT is set by the time that script runs.
  std::string page = std::string("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n") +
                     "<meta charset=\"utf-8\">\n"
                     "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                     "<title>" +
                     HtmlText(PageTitle(items, results)) + "</title>\n<style>\n" + ReportStyle() +
                     "</style>\n</head>\n<body>\n" + ReportBody() +
                     "<script>\nwindow.VISTREL_REPORT = " + data.str() +
                     ";\n</script>\n<script>\n" + ReportScript() + "</script>\n</body>\n</html>\n";
  const std::string index = ReportIndexPath(dir);
  const FileWrite write = WriteReportFile(index, page);
  return write.Written() ? "" : index + ": " + write.reason;
}

}  // namespace vistrel
