#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "folder_eval.h"
#include "safe_write.h"

namespace vistrel {

// The evaluation as a page to explore in a browser: DIR/index.html, which holds its own style,
// script and figures, and DIR/images/ with small thumbnails. It reads from file:// and asks
// for nothing on the network.

// Longest side of a thumbnail in pixels, and the quality of a photo's JPEG thumbnail: a row of
// a thousand-photo report stays a few kilobytes.
constexpr int kThumbnailWidth = 120, kThumbnailHeight = 90;
constexpr int kThumbnailJpegQuality = 82;

// image (any size, CV_8UC1 or CV_8UC3) scaled to fit kThumbnailWidth x kThumbnailHeight at its
// aspect ratio (area averaging, never enlarged beyond the box; at least 1 x 1).
cv::Mat Thumbnail(const cv::Mat& image);

// The outline of a binary mask (CV_8UC1, nonzero = object) as SVG path data: every boundary,
// outer and inner, through the centres of the boundary pixels of the mask doubled in size,
// in whole numbers of those half pixels (a first corner, then relative steps); point (X, Y) lies at
// ((X + 0.5) / 2, (Y + 0.5) / 2) of the mask, a quarter pixel inside the object's edge, so the
// viewBox "-0.5 -0.5 2w 2h" lays it over a w x h image. Staircases are straightened to within half
// a pixel, and past maxPoints corners to within up to 8 pixels; past that, for a mask of many
// specks, only the largest outlines that fit are kept. "" for a mask without object.
std::string MaskOutlinePath(const cv::Mat& binaryMask, int maxPoints = 600);

// text as a JSON string literal, quotes included. "<" and ">" are escaped too, so the literal
// can sit inside a <script> element of a page.
std::string JsonString(const std::string& text);

// A path as a URL relative to a page in folder pageDir (a file:// URL of its absolute path when
// there is no relative way, as across drives): segments percent-encoded, so spaces, "#" and
// "%" in file names survive.
std::string RelativeUrl(const std::string& path, const std::string& pageDir);

// Writes bytes to path whole or not at all (WriteWholeFile). Every file of the report goes
// through here.
FileWrite WriteReportFile(const std::string& path, const std::string& bytes);

// Makes the report's folder dir when only it is missing. Returns "", else why it cannot be
// used: "the output folder PARENT does not exist" or "cannot make the report folder DIR".
std::string MakeReportFolder(const std::string& dir);

// The page of the report in dir: dir/index.html.
std::string ReportIndexPath(const std::string& dir);

// Writes the report of results (results[m].images following items) into dir, which must exist;
// its images/ folder is made when missing. The figures are those of the CSV files (the same
// rounding); the full-size view shows the photo and map files where they were scored, from
// their paths relative to dir. Returns "" on success, else what could not be written: the
// images/ folder, or a file with the system's reason ("dir/index.html: No space left on device").
std::string WriteHtmlReport(const std::string& dir, const std::vector<EvalItem>& items,
                            const std::vector<MethodResult>& results);

}  // namespace vistrel
