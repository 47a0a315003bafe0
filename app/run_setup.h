#pragma once

#include <string>
#include <vector>

#include "vistrel/saliency_params.h"

namespace vistrel {

// What the run set-up hands to the batch loop.
struct RunSetup {
  std::vector<std::string> files;  // matched names, without directory, in byte order
  int fileCount = 0;
  std::string directoryPart;  // put in front of every name; may be empty
  std::string outDir;         // put unchanged in front of every output name
  SaliencyParams saliencyParams;
};

// Reads the command line (program, in_img, out_dir [, scale2, scale3]), lists the inputs, fills
// the parameters, writes the run log and returns true when the batch is to run. When it returns
// false, exitStatus says why: 2 usage printed, 1 bad scale word or nothing matched.
bool PrepareRun(int argc, char** argv, RunSetup& run, int& exitStatus);

// Lists the names in the pattern's directory whose name matches its last component (wildcards
// '*' and '?', case-sensitive), skipping dot-names and directories; returns their count. The
// names are sorted in byte order. '\\' and '/' both separate directories.
int ListImageFiles(const std::string& pattern, std::vector<std::string>& names);

// The directory part of a path: up to and including its last '\\' or '/' at position 1 or
// later; empty when there is none.
std::string GetDirectoryPart(const std::string& path);

// The current local date and time in asctime format ("Fri Dec 18 10:56:54 2026\n").
std::string GetTimeString();

// The file name of path without directory and without its last extension.
std::string GetBaseName(const std::string& path);

// Writes "<outDir>param.txt": the date line, an empty line, then every command-line word
// followed by a blank. Prints a message and returns when the file cannot be opened.
void WriteParamFile(char** argv, int argc, const std::string& outDir);

// Parses a scale word: a whole decimal number of at least 1. Returns false for anything else.
bool ParseScale(const std::string& word, int& scale);

}  // namespace vistrel
