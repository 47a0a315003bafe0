#pragma once

#include <opencv2/core.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "folder_eval.h"
#include "safe_write.h"

namespace vistrel {

// Reports of evaluated methods: a table for people, CSV files for tools, a plot of the curves.

// One row per method: images scored and failed, then MAE, S, wF, max and mean F of both F
// protocols (PR-avg, F-avg), adaptive F, max and mean E, adaptive E; then one line naming the
// columns. A method that scored nothing shows "n/a" for every figure.
void PrintSummaryTable(std::ostream& out, const std::vector<MethodResult>& results);

// Every image that was not scored, by name and reason, every map that was resized, and the map
// files that matched no photo; one line each, prefixed with the method.
void PrintImageNotes(std::ostream& out, const MethodResult& result);

// CSV files, each written whole or not at all (WriteWholeFile); each returns how its write went,
// with the system's reason when it failed. Figures of a method that scored nothing, and of an
// image that was not scored, are empty cells.
// method,images,failed,resized,mae,s_measure,weighted_f,max_f_pr_avg,max_f_pr_avg_threshold,
// mean_f_pr_avg,max_f_f_avg,max_f_f_avg_threshold,mean_f_f_avg,adaptive_f,max_e,
// max_e_threshold,mean_e,adaptive_e
FileWrite WriteSummaryCsv(const std::string& path, const std::vector<MethodResult>& results);
// method,threshold,precision,recall,f_pr_avg,f_f_avg,e: the averaged curves, 256 rows per
// method (empty figure cells for a method that scored nothing).
FileWrite WritePrCurveCsv(const std::string& path, const std::vector<MethodResult>& results);
// method,image,status,map,resized,mae,s_measure,weighted_f,max_f,mean_f,max_e,mean_e,
// adaptive_threshold,adaptive_precision,adaptive_recall,adaptive_f,adaptive_e: one row per
// image and method.
FileWrite WriteImageCsv(const std::string& path, const std::vector<MethodResult>& results);

// Two panels, one coloured curve per method in each: precision against recall (PR-avg, its max
// F point marked), and F (F-avg, solid) and E (dashed) against the threshold level; axes with
// ticks and labels, and a legend. Returns CV_8UC3, 1600 x 720.
cv::Mat DrawPrPlot(const std::vector<MethodResult>& results);

}  // namespace vistrel
