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

// Scores every map folder, prints the table to out and the per-image notes and errors to err,
// and writes the CSV files and the plot under options.outPrefix.
int RunEval(const EvalOptions& options, std::ostream& out, std::ostream& err);

}  // namespace vistrel
