// The run set-up with made-up command lines over a folder of made-up file names. The input is
// split at zero bytes: the first field holds the file names (one per line; a leading '+' makes a
// folder), every further field is one command-line word, where '@' stands for the folder with
// its trailing separator (so that a prefix such as "@x" stays inside the folder). Words
// that could reach outside the folder (a leading separator, "..") are not tried, since the run
// log is written where out_dir says. Checks what the listing promises of every run that goes
// ahead.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run_setup.h"

namespace fs = std::filesystem;

namespace {

fs::path g_folder;
fs::path g_home;  // the working directory outside the runs

void Require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

std::vector<std::string> Split(const uint8_t* data, size_t size, char separator) {
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == static_cast<uint8_t>(separator)) {
      fields.emplace_back();
    } else {
      fields.back() += static_cast<char>(data[i]);
    }
  }
  return fields;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // folders of runs that were stopped in the middle of an input (libFuzzer's time limit ends the
  // process without exit handlers) are removed once their process is gone
  const std::string prefix = "vistrel_fuzz_setup_";
  std::error_code error;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(fs::temp_directory_path(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && !fs::exists("/proc/" + name.substr(prefix.size()), error))
      fs::remove_all(entry.path(), error);
  }
  g_folder = fs::temp_directory_path() / (prefix + std::to_string(::getpid()));
  fs::remove_all(g_folder);
  fs::create_directories(g_folder);
  g_home = fs::current_path();
  std::atexit([] {
    std::error_code error;
    fs::remove_all(g_folder, error);
  });
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::vector<std::string> fields = Split(data, size, '\0');
  if (fields.size() > 13) return 0;
  std::vector<std::string> words = {"Vistrel"};
  for (size_t i = 1; i < fields.size(); ++i) {
    std::string word;
    for (char c : fields[i]) word += c == '@' ? g_folder.string() + "/" : std::string(1, c);
    if (fields[i].find("..") != std::string::npos || fields[i][0] == '/' || fields[i][0] == '\\')
      return 0;
    words.push_back(word);
  }
  std::error_code error;
  for (const std::string& line :
       Split(reinterpret_cast<const uint8_t*>(fields[0].data()), fields[0].size(), '\n')) {
    const bool folder = !line.empty() && line[0] == '+';
    const std::string name = folder ? line.substr(1) : line;
    if (name.empty() || name == "." || name == ".." || name.size() > 100 ||
        name.find('/') != std::string::npos)
      continue;
    if (folder) {
      fs::create_directory(g_folder / name, error);
    } else {
      std::ofstream(g_folder / name) << "x";
    }
  }

  // relative words name the folder's files, and the run log lands there
  fs::current_path(g_folder);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  vistrel::RunSetup run;
  int status = -1;
  const bool proceed =
      vistrel::PrepareRun(static_cast<int>(words.size()), argv.data(), run, status);
  std::fflush(stdout);
  if (proceed) {
    Require(status == 0, "a run that goes ahead has status 0");
    Require(run.fileCount == static_cast<int>(run.files.size()) && run.fileCount > 0,
            "the count is the number of names, at least one");
    Require(std::is_sorted(run.files.begin(), run.files.end()), "names in byte order");
    Require(run.maxPixels >= 1, "a pixel limit of at least 1");
    for (int s = 1; s < 3; ++s) {
      Require(run.saliencyParams.scales[s] >= 1, "scales of at least 1");
      Require(run.saliencyParams.areas[s] ==
                  run.saliencyParams.scales[s] * run.saliencyParams.scales[s],
              "areas are the squares of the scales");
    }
    for (const std::string& name : run.files) {
      Require(!name.empty() && name[0] != '.', "no dot-names");
      Require(name.find('/') == std::string::npos, "names without directory");
      const fs::path full = run.directoryPart + name;
      Require(fs::exists(full, error) && !fs::is_directory(full, error),
              "every name is a file of the directory part");
      const std::string base = vistrel::GetBaseName(full.string());
      Require(base.find('/') == std::string::npos, "base names without directory");
    }
  } else {
    Require(status == 0 || status == 1 || status == 2, "a stopped run ends with 0, 1 or 2");
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(g_folder, error))
    fs::remove_all(entry.path(), error);
  fs::current_path(g_home);
  return 0;
}
