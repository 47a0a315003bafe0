#include "run_setup.h"

#include <fnmatch.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace vistrel {

namespace {

void PrintUsage() {
  std::printf("You must specify the input image and output dir\n");
  std::printf("\nUsage:\n");
  std::printf("\tVistrel.exe in_img out_dir scale2 scale3\n");
  std::printf(
      "\tThe minimum scale is fixed to 3. Default parameters for the other two scales are 17 "
      "33.\n");
  std::printf("\nExample:\n");
  std::printf("Use default parameters:\n\tVistrel.exe .\\in.png .\\out_dir\\ \n");
  std::printf("Use your specified scales:\n\tVistrel.exe .\\in.png .\\out_dir\\ 17 33 \n");
}

// Position of the last '\\' or '/' at position 1 or later, or npos.
size_t LastSeparator(const std::string& path) {
  const size_t at = path.find_last_of("\\/");
  return (at == std::string::npos || at == 0) ? std::string::npos : at;
}

// On Linux a backslash in a directory is a separator the file system does not know.
std::string WithSlashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// Only '*' and '?' are wildcards; a '[' is taken literally.
std::string EscapeBrackets(const std::string& component) {
  std::string escaped;
  for (char c : component) {
    if (c == '[') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// Largest scale whose square (the scale's area) still fits a 32-bit int.
constexpr int kLargestScale = 46340;

}  // namespace

bool ParseScale(const std::string& word, int& scale) {
  if (word.empty() || word.size() > 9) return false;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
  }
  const long value = std::strtol(word.c_str(), nullptr, 10);
  if (value < 1 || value > kLargestScale) return false;
  scale = static_cast<int>(value);
  return true;
}

std::string GetDirectoryPart(const std::string& path) {
  const size_t at = LastSeparator(path);
  return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

int ListImageFiles(const std::string& pattern, std::vector<std::string>& names) {
  names.clear();
  const std::string directory = WithSlashes(GetDirectoryPart(pattern));
  // a separator in the very first position still ends the directory, which stays empty
  const std::string component = EscapeBrackets(pattern.substr(pattern.find_last_of("\\/") + 1));
  namespace fs = std::filesystem;
  std::error_code error;
  fs::directory_iterator entries(directory.empty() ? fs::path(".") : fs::path(directory), error);
  if (error) return 0;
  for (const fs::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    if (fnmatch(component.c_str(), name.c_str(), 0) != 0) continue;
    std::error_code typeError;
    if (entry.is_directory(typeError)) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return static_cast<int>(names.size());
}

std::string GetTimeString() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  if (asctime_r(&local, text) == nullptr) return "\n";
  return text;
}

std::string GetBaseName(const std::string& path) {
  std::string name = path;
  const size_t separator = LastSeparator(name);
  if (separator != std::string::npos) name = name.substr(separator + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

void WriteParamFile(char** argv, int argc, const std::string& outDir) {
  const std::string logPath = outDir + "param.txt";
  std::FILE* log = std::fopen(logPath.c_str(), "w");
  if (log == nullptr) {
    std::printf("Can't open file '%s' for writing!\n", logPath.c_str());
    return;
  }
  std::fprintf(log, "%s\n", GetTimeString().c_str());
  for (int i = 0; i < argc; ++i) std::fprintf(log, "%s ", argv[i]);
  std::fclose(log);
}

bool PrepareRun(int argc, char** argv, RunSetup& run, int& exitStatus) {
  exitStatus = 0;
  if (argc < 3) {
    PrintUsage();
    exitStatus = 2;
    return false;
  }
  std::vector<std::string> files;
  const int fileCount = ListImageFiles(argv[1], files);

  SaliencyParams params;
  if (argc > 4) {
    // a scale that is not a whole number of at least 1 would divide by zero further on
    for (int word = 3; word <= 4; ++word) {
      int scale = 0;
      if (!ParseScale(argv[word], scale)) {
        std::printf("Scale '%s' is not a whole number from 1 to %d; nothing was processed.\n",
                    argv[word], kLargestScale);
        exitStatus = 1;
        return false;
      }
      params.scales[word - 2] = scale;
      params.areas[word - 2] = scale * scale;
    }
    std::printf("user selected scales (%d,%d,%d)\n", params.scales[0], params.scales[1],
                params.scales[2]);
  }
  if (fileCount == 0) {
    std::printf("The specified path is wrong.\n");
    exitStatus = 1;
    return false;
  }
  WriteParamFile(argv, argc, argv[2]);

  run.files = std::move(files);
  run.fileCount = fileCount;
  run.directoryPart = WithSlashes(GetDirectoryPart(argv[1]));
  run.outDir = argv[2];
  run.saliencyParams = params;
  return true;
}

}  // namespace vistrel
