/*
 * Turns evaluated methods into output: an aligned table and notes on a stream, CSV files, and an
 * image of the curves. Nothing is scored here; the functions read finished summaries and per-image
 * results, share no changing state and can run in whatever order the caller likes. The CSV writers
 * build their text in memory first and pass it to WriteWholeFile in one call. A summary with
 * images equal to 0 holds no usable figures, so table, summary, curve file and plot test that
 * count, while the per-image file tests each image's status. The plot turns values into pixels
 * through Axes.
 */
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>

namespace vistrel {

namespace {

// The format must take exactly one double, since one is passed. snprintf stops at the buffer's
// size, so a result over 63 characters is cut short rather than written past the end.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Quotes a field that would otherwise break the row.
std::string CsvField(const std::string& text) {
  // A field without a comma, quote or line break goes out unchanged. Otherwise it is wrapped in
  // quotes and inner quotes are doubled: a"b becomes "a""b".
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string Fixed(double value) { return Format("%.6f", value); }

std::string SizeText(cv::Size size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// Text at or beyond width is returned uncut, so a long value pushes its row out instead of losing
// characters. The comparison also keeps the unsigned subtraction from wrapping round.
std::string PadRight(std::string text, size_t width) {
  return text.size() < width ? text + std::string(width - text.size(), ' ') : text;
}

std::string PadLeft(const std::string& text, size_t width) {
  return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

// Distinct colours (BGR) that stay apart on white and for common colour blindness.
cv::Scalar CurveColour(size_t index) {
  static const cv::Scalar kColours[] = {{178, 114, 0},   {0, 94, 213},   {115, 158, 0},
                                        {167, 121, 204}, {233, 180, 86}, {0, 159, 230},
                                        {66, 228, 240},  {60, 60, 60}};
  // The index wraps at the end of the palette of eight, so the ninth method (index 8) shares the
  // first one's colour.
  return kColours[index % (sizeof kColours / sizeof kColours[0])];
}

const int kFont = cv::FONT_HERSHEY_SIMPLEX;
const cv::Scalar kBlack(0, 0, 0), kGrid(225, 225, 225), kWhite(255, 255, 255);

// putText wants the left end of the text's baseline, so the measured size is halved to shift from
// the centre. Font, scale and thickness must be the same in both calls or the text ends up off
// centre.
void CentredText(cv::Mat& canvas, const std::string& text, cv::Point centre, double scale) {
  int baseline = 0;
  cv::Size size = cv::getTextSize(text, kFont, scale, 1, &baseline);
  cv::putText(canvas, text, {centre.x - size.width / 2, centre.y + size.height / 2}, kFont, scale,
              kBlack, 1, cv::LINE_AA);
}

// A plot area of the canvas: values x in [0, xMax] and y in [0, 1] map onto box.
struct Axes {
  cv::Rect box;
  // Must be above 0, because ToPixel divides by it.
  double xMax;
  // Rows grow downwards in an image, so y is flipped: 1 lands on the top of box and 0 on its
  // bottom. With a box at (90, 60) of 680 x 560 and xMax 1, the value (0.5, 0.25) becomes pixel
  // (430, 480). Unlike y, x is not clamped, so callers keep it within range.
  cv::Point ToPixel(double x, double y) const {
    y = std::clamp(y, 0.0, 1.0);  // E may exceed 1 by a hair
    return {box.x + static_cast<int>(std::lround(x / xMax * box.width)),
            box.y + static_cast<int>(std::lround((1.0 - y) * box.height))};
  }
};

// Grid, ticks, tick labels, frame, title and axis labels of axes: ticks every xStep across and
// every 0.1 up.
void DrawAxes(cv::Mat& canvas, const Axes& axes, double xStep, const char* xFormat,
              const std::string& title, const std::string& xLabel, const std::string& yLabel) {
  // xStep must be positive or the loop would not end. Multiplying by i avoids adding up rounding
  // errors, and 1e-9 admits a last tick that rounds a hair past xMax. With step 25 and xMax 255
  // the last tick is 250.
  for (int i = 0; i * xStep <= axes.xMax + 1e-9; ++i) {
    double x = i * xStep;
    cv::line(canvas, axes.ToPixel(x, 0), axes.ToPixel(x, 1), kGrid, 1);
    cv::line(canvas, axes.ToPixel(x, 0), axes.ToPixel(x, 0) + cv::Point(0, 6), kBlack, 1);
    CentredText(canvas, Format(xFormat, x), axes.ToPixel(x, 0) + cv::Point(0, 20), 0.5);
  }
  for (int i = 0; i <= 10; ++i) {
    double y = i / 10.0;
    cv::line(canvas, axes.ToPixel(0, y), axes.ToPixel(axes.xMax, y), kGrid, 1);
    cv::line(canvas, axes.ToPixel(0, y), axes.ToPixel(0, y) - cv::Point(6, 0), kBlack, 1);
    CentredText(canvas, Format("%.1f", y), axes.ToPixel(0, y) - cv::Point(28, 0), 0.5);
  }
  // Drawn after the grid, whose lines for x = 0 and y = 1 run along the left and top edges and
  // would otherwise cover the frame.
  cv::rectangle(canvas, axes.box, kBlack, 1);
  int centreX = axes.box.x + axes.box.width / 2;
  CentredText(canvas, title, {centreX, axes.box.y - 30}, 0.8);
  CentredText(canvas, xLabel, {centreX, axes.box.br().y + 50}, 0.7);
  // the vertical label is drawn level on its own strip, then turned
  int baseline = 0;
  cv::Size size = cv::getTextSize(yLabel, kFont, 0.7, 1, &baseline);
  // Two pixels of margin on each side, plus the baseline depth so that letters reaching below the
  // line are not cut.
  cv::Mat strip(size.height + baseline + 4, size.width + 4, CV_8UC3, kWhite);
  cv::putText(strip, yLabel, {2, size.height + 2}, kFont, 0.7, kBlack, 1, cv::LINE_AA);
  cv::Mat turned;
  cv::rotate(strip, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
  // Sized from turned, whose width is the strip's height after the quarter turn, and centred on
  // the box's height. The rectangle must lie inside the canvas, so box.x has to be at least 76;
  // OpenCV rejects a region that sticks out.
  cv::Rect where(axes.box.x - 76, axes.box.y + (axes.box.height - turned.rows) / 2, turned.cols,
                 turned.rows);
  // The region shares the canvas's pixels and matches turned in size and type, so copyTo writes
  // into the canvas instead of allocating a new image.
  turned.copyTo(canvas(where));
}

// A curve over the 256 levels, solid or in dashes of a few levels.
void DrawLevelCurve(cv::Mat& canvas, const Axes& axes, const std::array<double, kThresholds>& y,
                    cv::Scalar colour, bool dashed) {
  // Each step joins level t to t + 1, so the loop ends one short of the last level to stay inside
  // y.
  for (int t = 0; t + 1 < kThresholds; ++t) {
    // Segments go in groups of five: 0 to 4 are drawn, 5 to 9 skipped, 10 to 14 drawn, and so on.
    if (dashed && (t / 5) % 2 == 1) continue;
    cv::line(canvas, axes.ToPixel(t, y[t]), axes.ToPixel(t + 1, y[t + 1]), colour, 2, cv::LINE_AA);
  }
}

// Table cells of a figure; n/a when nothing was scored.
std::string TableFigure(const MethodSummary& s, double value) {
  return s.images > 0 ? Format("%.4f", value) : "n/a";
}

}  // namespace

void PrintSummaryTable(std::ostream& out, const std::vector<MethodResult>& results) {
  // Starts at the length of the heading "method", so the column fits its heading when the names
  // are shorter.
  size_t nameWidth = 6;
  for (const MethodResult& result : results) nameWidth = std::max(nameWidth, result.method.size());
  const int kColumn = 9;
  // The indent passes the name, two counts of 8 characters and the columns MAE, S and wF. Each
  // group heading is 18 characters, which spans the two F columns below it; changing kColumn
  // breaks that fit.
  out << std::string(nameWidth + 16 + 3 * kColumn, ' ') << "  ---- PR-avg ----  ---- F-avg -----\n";
  out << PadRight("method", nameWidth) << "  images  failed";
  for (const char* name : {"MAE", "S", "wF", "max F", "mean F", "max F", "mean F", "adapt F",
                           "max E", "mean E", "adapt E"}) {
    out << PadLeft(name, kColumn);
  }
  out << "\n";
  for (const MethodResult& result : results) {
    const MethodSummary& s = result.summary;
    out << PadRight(result.method, nameWidth) << PadLeft(std::to_string(s.images), 8)
        << PadLeft(std::to_string(result.failed), 8);
    // Must keep the order of the headings above, since nothing else ties a value to its column.
    for (double value :
         {s.mae, s.sMeasure, s.weightedF, s.prAveragedMaxF, s.prAveragedMeanF, s.fAveragedMaxF,
          s.fAveragedMeanF, s.adaptiveF, s.maxE, s.meanE, s.adaptiveE}) {
      out << PadLeft(TableFigure(s, value), kColumn);
    }
    out << "\n";
  }
  out << "S: S-measure; wF: weighted F; E: E-measure. PR-avg: F of the precision and recall\n"
         "averaged over the photos; F-avg: F per photo, averaged (as the Python toolkits do).\n";
}

void PrintImageNotes(std::ostream& out, const MethodResult& result) {
  for (const ImageResult& image : result.images) {
    if (image.status == ImageStatus::kScored) {
      // A scored image gets a line just when its map was resized; otherwise it is passed over
      // silently.
      if (image.resized) {
        out << result.method << ": " << image.name << ": map " << SizeText(image.mapSize)
            << " resized bilinearly to the mask's " << SizeText(image.maskSize) << "\n";
      }
      continue;
    }
    // The line is built in pieces: the status text, then a detail in brackets for the statuses
    // tested below, then the closing words. A status without a branch here still gets a complete
    // line.
    out << result.method << ": " << image.name << ": " << StatusText(image.status);
    if (image.status == ImageStatus::kUnreadableMap) {
      out << " (" << image.mapPath << ": " << image.problem << ")";
    }
    if (image.status == ImageStatus::kUnreadableMask) {
      out << " (" << image.maskPath << ": " << image.problem << ")";
    }
    if (image.status == ImageStatus::kScoringFailed) out << " (" << image.problem << ")";
    if (image.status == ImageStatus::kMissingMap) {
      out << " (no " << image.name << "_res.png or " << image.name << ".png in " << result.mapsDir
          << ")";
    }
    out << ", not scored\n";
  }
  for (const std::string& file : result.unpaired) {
    out << result.method << ": " << file << " matches no photo, ignored\n";
  }
}

FileWrite WriteSummaryCsv(const std::string& path, const std::vector<MethodResult>& results) {
  std::ostringstream file;
  file << "method,images,failed,resized,mae,s_measure,weighted_f,max_f_pr_avg,"
          "max_f_pr_avg_threshold,mean_f_pr_avg,max_f_f_avg,max_f_f_avg_threshold,mean_f_f_avg,"
          "adaptive_f,max_e,max_e_threshold,mean_e,adaptive_e\n";
  for (const MethodResult& result : results) {
    const MethodSummary& s = result.summary;
    file << CsvField(result.method) << "," << s.images << "," << result.failed << ","
         << result.resized;
    // nothing scored: empty cells, never figures of 0 that would read as a result
    bool any = s.images > 0;
    // Both helpers write the comma even when the cell stays empty, so a row keeps its 18 columns.
    // The calls below must follow the heading's order.
    auto figure = [&](double value) { file << "," << (any ? Fixed(value) : ""); };
    auto level = [&](int value) { file << "," << (any ? std::to_string(value) : ""); };
    figure(s.mae);
    figure(s.sMeasure);
    figure(s.weightedF);
    figure(s.prAveragedMaxF);
    level(s.prAveragedMaxFThreshold);
    figure(s.prAveragedMeanF);
    figure(s.fAveragedMaxF);
    level(s.fAveragedMaxFThreshold);
    figure(s.fAveragedMeanF);
    figure(s.adaptiveF);
    figure(s.maxE);
    level(s.maxEThreshold);
    figure(s.meanE);
    figure(s.adaptiveE);
    file << "\n";
  }
  return WriteWholeFile(path, file.str());
}

FileWrite WritePrCurveCsv(const std::string& path, const std::vector<MethodResult>& results) {
  std::ostringstream file;
  file << "method,threshold,precision,recall,f_pr_avg,f_f_avg,e\n";
  for (const MethodResult& result : results) {
    const MethodSummary& s = result.summary;
    // A method that scored nothing still gets its rows. Counting the heading as record 0, level t
    // of method m is therefore record 1 + m * kThresholds + t.
    for (int t = 0; t < kThresholds; ++t) {
      file << CsvField(result.method) << "," << t;
      for (double value :
           {s.precision[t], s.recall[t], s.prAveragedF[t], s.fAveragedF[t], s.e[t]}) {
        file << "," << (s.images > 0 ? Fixed(value) : "");  // nothing scored: empty cells
      }
      file << "\n";
    }
  }
  return WriteWholeFile(path, file.str());
}

FileWrite WriteImageCsv(const std::string& path, const std::vector<MethodResult>& results) {
  std::ostringstream file;
  file << "method,image,status,map,resized,mae,s_measure,weighted_f,max_f,mean_f,max_e,mean_e,"
          "adaptive_threshold,adaptive_precision,adaptive_recall,adaptive_f,adaptive_e\n";
  for (const MethodResult& result : results) {
    for (const ImageResult& image : result.images) {
      file << CsvField(result.method) << "," << CsvField(image.name) << ","
           << StatusText(image.status) << "," << CsvField(image.mapPath) << ","
           << (image.resized ? 1 : 0);
      const ImageScores& s = image.scores;
      for (double value :
           {s.mae, s.sMeasure, s.weightedF, s.maxF, s.meanF, s.maxE, s.meanE, s.adaptiveThreshold,
            s.adaptivePrecision, s.adaptiveRecall, s.adaptiveF, s.adaptiveE}) {
        // Decided per image, not per method: a failed image leaves twelve empty cells even if the
        // method's other images were scored.
        file << "," << (image.status == ImageStatus::kScored ? Fixed(value) : "");
      }
      file << "\n";
    }
  }
  return WriteWholeFile(path, file.str());
}

cv::Mat DrawPrPlot(const std::vector<MethodResult>& results) {
  const int panelWidth = 800, panelHeight = 700, rowHeight = 26;
  // One row per method, scored or not, plus 10 pixels above and below: three methods give 98.
  const int legendHeight = 20 + rowHeight * static_cast<int>(results.size());
  cv::Mat canvas(panelHeight + legendHeight, 2 * panelWidth, CV_8UC3, kWhite);
  // The margins of 90 left, 30 right, 60 above and 80 below hold what DrawAxes puts outside the
  // box.
  const cv::Rect box(90, 60, panelWidth - 120, panelHeight - 140);
  // The second panel is the same box moved right by one panel width. Its xMax is the last level,
  // 255, which thus falls on the right edge.
  const Axes pr{box, 1.0}, levels{box + cv::Point(panelWidth, 0), kThresholds - 1.0};
  DrawAxes(canvas, pr, 0.1, "%.1f", "Precision-recall curves (PR-avg)", "Recall", "Precision");
  DrawAxes(canvas, levels, 25, "%.0f", "F (F-avg, solid) and E (dashed) against threshold",
           "Threshold level", "F, E");

  for (size_t m = 0; m < results.size(); ++m) {
    const MethodSummary& s = results[m].summary;
    // Skipped without renumbering, so the remaining methods keep the colours that the legend gives
    // them by index.
    if (s.images == 0) continue;
    std::vector<cv::Point> curve;
    // Points are added in threshold order, so a point's index is its threshold; the ring marking
    // the maximum below relies on that.
    for (int t = 0; t < kThresholds; ++t) curve.push_back(pr.ToPixel(s.recall[t], s.precision[t]));
    cv::polylines(canvas, curve, false, CurveColour(m), 2, cv::LINE_AA);
    cv::circle(canvas, curve[s.prAveragedMaxFThreshold], 6, CurveColour(m), 2, cv::LINE_AA);
    DrawLevelCurve(canvas, levels, s.fAveragedF, CurveColour(m), false);
    cv::circle(canvas, levels.ToPixel(s.fAveragedMaxFThreshold, s.fAveragedMaxF), 6, CurveColour(m),
               2, cv::LINE_AA);
    DrawLevelCurve(canvas, levels, s.e, CurveColour(m), true);
  }

  // the legend below both panels, where it hides no curve
  for (size_t m = 0; m < results.size(); ++m) {
    const MethodSummary& s = results[m].summary;
    // Middle of row m: 723 for the first method, 749 for the second.
    int y = panelHeight + 10 + rowHeight * static_cast<int>(m) + rowHeight / 2;
    cv::line(canvas, {box.x, y}, {box.x + 34, y}, CurveColour(m), 2, cv::LINE_AA);
    std::string label = results[m].method;
    if (s.images == 0) {
      label += "  (nothing scored)";
    } else {
      // Format takes one number at a time, so the label is joined from five pieces.
      label += Format("   max F %.3f (PR-avg)", s.prAveragedMaxF) +
               Format(", %.3f (F-avg)", s.fAveragedMaxF) + Format("   max E %.3f", s.maxE) +
               Format("   S %.3f", s.sMeasure) + Format("   MAE %.3f", s.mae);
    }
    cv::putText(canvas, label, {box.x + 46, y + 6}, kFont, 0.55, kBlack, 1, cv::LINE_AA);
  }
  return canvas;
}

}  // namespace vistrel
