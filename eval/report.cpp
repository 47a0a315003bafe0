#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <string>

namespace {

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Quotes a field that would otherwise break the row.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string Fixed(double value) { return Format("%.6f", value); }

std::string SizeText(cv::Size size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// Distinct colours (BGR) that stay apart on white and for common colour blindness.
cv::Scalar CurveColour(size_t index) {
  static const cv::Scalar kColours[] = {{178, 114, 0},   {0, 94, 213},   {115, 158, 0},
                                        {167, 121, 204}, {233, 180, 86}, {0, 159, 230},
                                        {66, 228, 240},  {60, 60, 60}};
  return kColours[index % (sizeof kColours / sizeof kColours[0])];
}

}  // namespace

void PrintSummaryTable(std::ostream& out, const std::vector<MethodResult>& results) {
  size_t nameWidth = 6;
  for (const MethodResult& result : results) nameWidth = std::max(nameWidth, result.method.size());
  auto pad = [](std::string text, size_t width) {
    return text.size() < width ? text + std::string(width - text.size(), ' ') : text;
  };
  out << pad("method", nameWidth) << "  images  failed     MAE   max F  mean F  adapt F\n";
  for (const MethodResult& result : results) {
    const MethodSummary& s = result.summary;
    char row[160];
    std::snprintf(row, sizeof row, "  %6d  %6d  %6.4f  %6.4f  %6.4f   %6.4f\n", s.images,
                  result.failed, s.mae, s.maxF, s.meanF, s.adaptiveF);
    out << pad(result.method, nameWidth) << row;
  }
}

void PrintImageNotes(std::ostream& out, const MethodResult& result) {
  for (const ImageResult& image : result.images) {
    if (image.status == ImageStatus::kScored) {
      if (image.resized) {
        out << result.method << ": " << image.name << ": map " << SizeText(image.mapSize)
            << " resized bilinearly to the mask's " << SizeText(image.maskSize) << "\n";
      }
      continue;
    }
    out << result.method << ": " << image.name << ": " << StatusText(image.status);
    if (!image.mapPath.empty() && image.status == ImageStatus::kUnreadableMap) {
      out << " (" << image.mapPath << ")";
    }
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

bool WriteSummaryCsv(const std::string& path, const std::vector<MethodResult>& results) {
  std::ofstream file(path);
  file << "method,images,failed,resized,mae,max_f,max_f_threshold,mean_f,adaptive_f\n";
  for (const MethodResult& result : results) {
    const MethodSummary& s = result.summary;
    file << CsvField(result.method) << "," << s.images << "," << result.failed << ","
         << result.resized << "," << Fixed(s.mae) << "," << Fixed(s.maxF) << "," << s.maxFThreshold
         << "," << Fixed(s.meanF) << "," << Fixed(s.adaptiveF) << "\n";
  }
  return static_cast<bool>(file.flush());
}

bool WritePrCurveCsv(const std::string& path, const std::vector<MethodResult>& results) {
  std::ofstream file(path);
  file << "method,threshold,precision,recall,f\n";
  for (const MethodResult& result : results) {
    const MethodSummary& s = result.summary;
    for (int t = 0; t < kThresholds; ++t) {
      file << CsvField(result.method) << "," << t << "," << Fixed(s.precision[t]) << ","
           << Fixed(s.recall[t]) << "," << Fixed(s.f[t]) << "\n";
    }
  }
  return static_cast<bool>(file.flush());
}

bool WriteImageCsv(const std::string& path, const std::vector<MethodResult>& results) {
  std::ofstream file(path);
  file << "method,image,status,map,resized,mae,adaptive_threshold,adaptive_precision,"
          "adaptive_recall,adaptive_f\n";
  for (const MethodResult& result : results) {
    for (const ImageResult& image : result.images) {
      file << CsvField(result.method) << "," << CsvField(image.name) << ","
           << StatusText(image.status) << "," << CsvField(image.mapPath) << ","
           << (image.resized ? 1 : 0);
      if (image.status == ImageStatus::kScored) {
        const ImageScores& s = image.scores;
        file << "," << Fixed(s.mae) << "," << Fixed(s.adaptiveThreshold) << ","
             << Fixed(s.adaptivePrecision) << "," << Fixed(s.adaptiveRecall) << ","
             << Fixed(s.adaptiveF) << "\n";
      } else {
        file << ",,,,,\n";
      }
    }
  }
  return static_cast<bool>(file.flush());
}

cv::Mat DrawPrPlot(const std::vector<MethodResult>& results) {
  const int width = 860, height = 720;
  const int left = 90, right = 30, top = 60, bottom = 80;
  const cv::Scalar black(0, 0, 0), grid(225, 225, 225), white(255, 255, 255);
  const int font = cv::FONT_HERSHEY_SIMPLEX;
  cv::Mat canvas(height, width, CV_8UC3, white);
  int plotWidth = width - left - right, plotHeight = height - top - bottom;
  auto toPixel = [&](double recall, double precision) {
    return cv::Point(left + static_cast<int>(std::lround(recall * plotWidth)),
                     top + static_cast<int>(std::lround((1.0 - precision) * plotHeight)));
  };
  auto centredText = [&](const std::string& text, cv::Point centre, double scale) {
    int baseline = 0;
    cv::Size size = cv::getTextSize(text, font, scale, 1, &baseline);
    cv::putText(canvas, text, {centre.x - size.width / 2, centre.y + size.height / 2}, font, scale,
                black, 1, cv::LINE_AA);
  };

  // grid, ticks and tick labels every 0.1 on both axes
  for (int i = 0; i <= 10; ++i) {
    double v = i / 10.0;
    cv::line(canvas, toPixel(v, 0), toPixel(v, 1), grid, 1);
    cv::line(canvas, toPixel(0, v), toPixel(1, v), grid, 1);
    cv::line(canvas, toPixel(v, 0), toPixel(v, 0) + cv::Point(0, 6), black, 1);
    cv::line(canvas, toPixel(0, v), toPixel(0, v) - cv::Point(6, 0), black, 1);
    centredText(Format("%.1f", v), toPixel(v, 0) + cv::Point(0, 20), 0.5);
    centredText(Format("%.1f", v), toPixel(0, v) - cv::Point(28, 0), 0.5);
  }
  cv::rectangle(canvas, toPixel(0, 1), toPixel(1, 0), black, 1);

  centredText("Precision-recall curves", {left + plotWidth / 2, top / 2}, 0.8);
  centredText("Recall", {left + plotWidth / 2, height - bottom / 3}, 0.7);
  // the vertical label is drawn level on its own strip, then turned
  {
    int baseline = 0;
    cv::Size size = cv::getTextSize("Precision", font, 0.7, 1, &baseline);
    cv::Mat strip(size.height + baseline + 4, size.width + 4, CV_8UC3, white);
    cv::putText(strip, "Precision", {2, size.height + 2}, font, 0.7, black, 1, cv::LINE_AA);
    cv::Mat turned;
    cv::rotate(strip, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
    cv::Rect where(14, top + (plotHeight - turned.rows) / 2, turned.cols, turned.rows);
    turned.copyTo(canvas(where));
  }

  for (size_t m = 0; m < results.size(); ++m) {
    const MethodSummary& s = results[m].summary;
    if (s.images == 0) continue;
    std::vector<cv::Point> curve;
    for (int t = 0; t < kThresholds; ++t) curve.push_back(toPixel(s.recall[t], s.precision[t]));
    cv::polylines(canvas, curve, false, CurveColour(m), 2, cv::LINE_AA);
    cv::circle(canvas, curve[s.maxFThreshold], 6, CurveColour(m), 2, cv::LINE_AA);
  }

  // legend in the lower left, where PR curves rarely pass
  int rowHeight = 24;
  int legendHeight = rowHeight * static_cast<int>(results.size()) + 12;
  cv::Point corner = toPixel(0, 0) + cv::Point(14, -14 - legendHeight);
  corner.y = std::max(corner.y, top + 4);
  int legendWidth = 0;
  std::vector<std::string> labels;
  for (const MethodResult& result : results) {
    labels.push_back(result.summary.images == 0
                         ? result.method + " (nothing scored)"
                         : result.method + Format("  (max F %.3f)", result.summary.maxF));
    int baseline = 0;
    legendWidth =
        std::max(legendWidth, cv::getTextSize(labels.back(), font, 0.55, 1, &baseline).width);
  }
  cv::Rect box(corner.x, corner.y, legendWidth + 64, legendHeight);
  cv::rectangle(canvas, box, white, cv::FILLED);
  cv::rectangle(canvas, box, black, 1);
  for (size_t m = 0; m < results.size(); ++m) {
    int y = corner.y + 6 + rowHeight * static_cast<int>(m) + rowHeight / 2;
    cv::line(canvas, {corner.x + 10, y}, {corner.x + 44, y}, CurveColour(m), 2, cv::LINE_AA);
    cv::putText(canvas, labels[m], {corner.x + 54, y + 6}, font, 0.55, black, 1, cv::LINE_AA);
  }
  return canvas;
}
