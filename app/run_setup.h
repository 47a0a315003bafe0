#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vistrel/saliency_params.h"

namespace vistrel {

// Largest pixel count a photo's header may declare unless --max-pixels says otherwise: twice a
// 50-megapixel camera photo, which needs about 3.4 GB while its map is computed.
constexpr int64_t kDefaultMaxPixels = 100000000;

// The working size suggested for camera photos (--work-size): photos larger than it on their
// longest side are analysed at that size.
constexpr int kRecommendedWorkSize = 480;
// Largest --work-size accepted (a side of a 100-megapixel photo is at most 100000 pixels).
constexpr int kLargestWorkSize = 100000;

// What the run set-up hands to the batch loop.
struct RunSetup {
  std::vector<std::string> files;  // matched names, without directory, in byte order
  int fileCount = 0;
  std::string directoryPart;  // put in front of every name; may be empty
  std::string outDir;         // put unchanged in front of every output name
  SaliencyParams saliencyParams;
  int64_t maxPixels = kDefaultMaxPixels;  // photos declaring more pixels are refused unread
  bool skipExisting = false;              // leave a photo alone whose map is there and whole
  // set false before PrepareRun by a caller that writes a run log of its own (the Python runner)
  bool writeRunLog = true;
};

// Reads the command line (program, options, in_img, out_dir [, scale2, scale3]), lists the
// inputs, checks the output folder (it must exist and take new files), fills the parameters,
// writes the run log and returns true when the batch is to run. Options may stand anywhere before
// a "--": -h/--help, --version, --max-pixels N, --work-size N, --skip-existing; any other word of
// a dash and a letter is an unknown option. A lone scale word, and words after the second scale,
// are ignored with a warning on standard error. When it returns false, exitStatus is the
// program's exit status (exit_status.h): 0 after --help or --version, 2 for bad use, 1 when
// nothing matched (a second line says why), a scale word was bad or the output folder is missing
// or not writable.
bool PrepareRun(int argc, char** argv, RunSetup& run, int& exitStatus);

// Lists the names in the pattern's directory whose name matches its last component (wildcards
// '*' and '?', case-sensitive), skipping dot-names and directories; returns their count. The
// names are sorted in byte order. '\\' and '/' both separate directories.
int ListImageFiles(const std::string& pattern, std::vector<std::string>& names);

// The directory part of a path: up to and including its last '\\' or '/'; empty when there is
// none. A leading separator alone is the root directory.
std::string GetDirectoryPart(const std::string& path);

// The current local date and time in asctime format ("Fri Dec 18 10:56:54 2026\n").
std::string GetTimeString();

// The file name of path without directory and without its last extension.
std::string GetBaseName(const std::string& path);

// Writes "<outDir>param.txt" whole or not at all (WriteWholeFile): the date line, an empty line,
// then every command-line word followed by a blank. Prints a message and the reason and returns
// when the file cannot be written.
void WriteParamFile(char** argv, int argc, const std::string& outDir);

// Parses a working size: a whole decimal number from 1 to kLargestWorkSize. Returns false for
// anything else.
bool ParseWorkSize(const std::string& word, int& workSize);

// Parses a scale word: a whole decimal number of at least 1. Returns false for anything else.
bool ParseScale(const std::string& word, int& scale);

// Parses a pixel limit: a whole decimal number from 1 to 10^12. Returns false for anything else.
bool ParsePixelLimit(const std::string& word, int64_t& limit);

}  // namespace vistrel
