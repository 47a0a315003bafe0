#pragma once

#include <opencv2/core.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "folder_eval.h"

// Reports of evaluated methods: a table for people, CSV files for tools, a PR-curve plot.

// One row per method: images scored, images failed, MAE, max F, mean F, adaptive F.
void PrintSummaryTable(std::ostream& out, const std::vector<MethodResult>& results);

// Every image that was not scored, by name and reason, every map that was resized, and the map
// files that matched no photo; one line each, prefixed with the method.
void PrintImageNotes(std::ostream& out, const MethodResult& result);

// CSV files; each returns false when the file cannot be written.
// method,images,failed,resized,mae,max_f,max_f_threshold,mean_f,adaptive_f
bool WriteSummaryCsv(const std::string& path, const std::vector<MethodResult>& results);
// method,threshold,precision,recall,f: the averaged curve, 256 rows per method.
bool WritePrCurveCsv(const std::string& path, const std::vector<MethodResult>& results);
// method,image,status,map,resized,mae,adaptive_threshold,adaptive_precision,adaptive_recall,
// adaptive_f: one row per image and method; the figures are empty when the image was not scored.
bool WriteImageCsv(const std::string& path, const std::vector<MethodResult>& results);

// Precision (vertical) against recall (horizontal), one coloured curve per method with its max F
// point marked, axes with ticks and labels, and a legend. Returns CV_8UC3.
cv::Mat DrawPrPlot(const std::vector<MethodResult>& results);
