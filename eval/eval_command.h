#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace vistrel {

// The vistrel-eval program: its command line and its run.

struct MapFolder {
  std::string name;  // method label in reports
  std::string dir;
};

struct EvalOptions {
  std::string masksDir;
  std::string imagesDir;  // "" means the photo list comes from the masks
  std::vector<MapFolder> maps;
  std::string outPrefix = "vistrel_eval";
  std::string sheetPath;  // "" means no contact sheet
  int sheetRows = 6;      // photos on the contact sheet, at least 2
  std::string htmlDir;    // "" means no HTML report
  bool help = false;
};

struct ParsedArgs {
  EvalOptions options;
  std::string error;  // "" when args are valid
};

// Parses the arguments after the program name; see EvalUsage for the syntax.
ParsedArgs ParseEvalArgs(const std::vector<std::string>& args);

std::string EvalUsage();

// Exit status of RunEval.
constexpr int kEvalAllScored = 0;
constexpr int kEvalSomeNotScored = 1;
constexpr int kEvalBadUse = 2;

// Files a run writes for an output prefix: PREFIX_summary.csv, PREFIX_pr.csv, PREFIX_images.csv
// and PREFIX_pr.png; a prefix ending in "/" names a folder, which gets summary.csv, pr.csv,
// images.csv and pr.png.
struct EvalOutputs {
  std::string summary, curves, images, plot;
};
EvalOutputs OutputFiles(const std::string& prefix);

// Scores every map folder, prints the table to out and the per-image notes and errors to err,
// and writes the CSV files and the plot of OutputFiles(options.outPrefix), and the contact sheet
// and the HTML report when asked (the report's folder is made when only it is missing). Folders
// and the output folders are checked before anything is scored.
int RunEval(const EvalOptions& options, std::ostream& out, std::ostream& err);

}  // namespace vistrel
