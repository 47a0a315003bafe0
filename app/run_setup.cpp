/*
 * Reads the command line, checks it against the file system and fills a RunSetup that the batch
 * can work through. PrepareRun separates options from plain words, lists the matching photos,
 * checks scales and output folder, writes the run log and only then hands over the results, so a
 * refused run leaves the caller's RunSetup as it was. Paths may use either separator: they are
 * split at both, and backslashes become slashes before the file system is asked. The number
 * parsers leave their target alone when they refuse a word.
 */
#include "run_setup.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "exit_status.h"
#include "messages.h"
#include "safe_write.h"

#ifndef VISTREL_VERSION
// Used when the build defines no version; --version then prints "Vistrel unknown".
#define VISTREL_VERSION "unknown"
#endif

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

// The form of the command line on this system, which --help shows before the usage text.
void PrintCommandForm() {
  std::printf("Usage: Vistrel [options] in_img out_dir [scale2 scale3]\n");
  std::printf("  e.g. Vistrel \"photos/*.jpg\" maps/ 17 33\n\n");
}

// What --help adds to the usage text.
void PrintHelp() {
  std::printf(
      "\nVistrel writes a saliency map of every photo that in_img names or matches (quote a\n"
      "pattern with * and ?): out_dir<name>_res.png, one 8-bit channel of the photo's size, and\n"
      "the run log out_dir/param.txt. out_dir is put unchanged in front of every output name, so\n"
      "end it with '/'; its folder must exist and be writable. Give both scales or neither.\n"
      "Every file is written under a temporary name and renamed into place when it is whole,\n"
      "so a map is complete or absent, whatever happens to the run.\n"
      "\nOptions:\n"
      "\t-h, --help\t\tprint this text\n"
      "\t--version\t\tprint the version\n"
      "\t--max-pixels N\t\trefuse photos whose header declares more than N pixels\n"
      "\t\t\t\t(default %lld; a 50-megapixel photo needs about 3.4 GB)\n"
      "\t--skip-existing\t\tleave a photo alone when its map is there and whole (a PNG\n"
      "\t\t\t\tof the photo's size); a cut or damaged map is made again\n"
      "\t--work-size N\t\tanalyse photos larger than N pixels on their longest side at\n"
      "\t\t\t\tthat size and bring the map back along the photo's edges\n"
      "\t\t\t\t(default: every photo at its own size; %d suits camera photos)\n"
      "\t--\t\t\tend of options (a photo named \"-x\" goes after it)\n"
      "\nExit status:\n"
      "\t0\tevery photo got its map (with --skip-existing: or had a whole one)\n"
      "\t1\ta photo was unreadable, refused, damaged, failed, shared its map name with an\n"
      "\t\tearlier photo or its map could not be written (the others are processed; a\n"
      "\t\tfull disk stops the batch); or nothing matched, a scale was not a whole number\n"
      "\t\tfrom 1, or the output folder is missing or not writable (nothing is processed)\n"
      "\t2\tbad use: missing arguments, an unknown option or a bad option value\n"
      "\t130\tinterrupted by SIGINT (Ctrl-C), 143 by SIGTERM: the photo in progress is\n"
      "\t\tabandoned and leaves no file, the summary says \"interrupted\"\n"
      "\t255\tthe message passing could not lay out its buffer (the run stops)\n",
      static_cast<long long>(kDefaultMaxPixels), kRecommendedWorkSize);
}

// Position of the last '\\' or '/', or npos.
size_t LastSeparator(const std::string& path) { return path.find_last_of("\\/"); }

// On Linux a backslash in a directory is a separator the file system does not know.
std::string WithSlashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// Only '*' and '?' are wildcards; a '[' is taken literally.
std::string EscapeBrackets(const std::string& component) {
  std::string escaped;
  for (char c : component) {
    // fnmatch is called without flags, so a backslash quotes the next character: "img[1].jpg"
    // becomes "img\[1].jpg" and matches just that name. A "]" with no open bracket is literal
    // anyway.
    if (c == '[') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// Largest scale whose square (the scale's area) still fits a 32-bit int.
constexpr int kLargestScale = 46340;

}  // namespace

bool ParsePixelLimit(const std::string& word, int64_t& limit) {
  // 10^12 has 13 digits, so a longer word is out of range, unless padded with zeros, and is
  // refused before strtoll could overflow.
  if (word.empty() || word.size() > 13) return false;
  for (char c : word) {
    // strtoll would accept leading blanks, a sign and trailing text; allowing digits alone rules
    // out " 5", "+5" and "5k".
    if (c < '0' || c > '9') return false;
  }
  const long long value = std::strtoll(word.c_str(), nullptr, 10);
  if (value < 1 || value > 1000000000000LL) return false;
  limit = value;
  return true;
}

bool ParseWorkSize(const std::string& word, int& workSize) {
  // Six digits fit a long on any platform, so the conversion cannot overflow before the range is
  // checked.
  if (word.empty() || word.size() > 6) return false;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
  }
  const long value = std::strtol(word.c_str(), nullptr, 10);
  if (value < 1 || value > kLargestWorkSize) return false;
  workSize = static_cast<int>(value);
  return true;
}

bool ParseScale(const std::string& word, int& scale) {
  if (word.empty() || word.size() > 9) return false;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
  }
  const long value = std::strtol(word.c_str(), nullptr, 10);
  // The square is stored as an int: 46340 squared is 2147395600 and fits, while 46341 squared is
  // 2147488281 and exceeds 2147483647.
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
  // Without a separator find_last_of returns npos, and npos + 1 wraps to 0, so the whole pattern
  // is taken.
  const std::string component = EscapeBrackets(pattern.substr(pattern.find_last_of("\\/") + 1));
  namespace fs = std::filesystem;
  std::error_code error;
  fs::directory_iterator entries(directory.empty() ? fs::path(".") : fs::path(directory), error);
  // A folder that cannot be opened counts as no match; NoMatchReason later finds out why.
  if (error) return 0;
  for (const fs::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    // Hidden names are left out even when the pattern itself starts with a dot.
    if (name.empty() || name[0] == '.') continue;
    if (fnmatch(component.c_str(), name.c_str(), 0) != 0) continue;
    std::error_code typeError;
    // Links are followed, so a link to a folder is left out too. An entry whose type cannot be
    // determined stays in the list.
    if (entry.is_directory(typeError)) continue;
    names.push_back(name);
  }
  // A directory is read in no particular order. Sorting makes runs repeatable, including which of
  // two photos with the same base name keeps the map.
  std::sort(names.begin(), names.end());
  return static_cast<int>(names.size());
}

std::string GetTimeString() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  // The text of asctime_r ends in a newline of its own; the fallback is a bare newline, so the log
  // keeps its layout.
  if (asctime_r(&local, text) == nullptr) return "\n";
  return text;
}

std::string GetBaseName(const std::string& path) {
  std::string name = path;
  const size_t separator = LastSeparator(name);
  // The folder goes first, so that a dot in it is not taken for the extension: "my.photos/img"
  // gives "img". Only the last dot counts, so "a.b.jpg" gives "a.b".
  if (separator != std::string::npos) name = name.substr(separator + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

void WriteParamFile(char** argv, int argc, const std::string& outDir) {
  const std::string logPath = outDir + "param.txt";
  std::string log = GetTimeString() + "\n";
  // The arguments are joined by blanks without quoting, so one that contains a blank cannot be
  // told from two in the log.
  for (int i = 0; i < argc; ++i) log += std::string(argv[i]) + " ";
  // A failed log is reported but does not stop the run, since no map depends on it.
  const FileWrite written = WriteWholeFile(logPath, log);
  if (!written.Written()) {
    PrintProblem("Can't open file '%s' for writing!\n", logPath.c_str());
    PrintProblem("The run log '%s' was not written: %s; the photos are still processed.\n",
                 logPath.c_str(), written.reason.c_str());
  }
}

namespace {

// Checks the folder that out_dir's directory part names; prints why and returns false when it is
// missing or no file can be created in it. Warns (standard error) when out_dir names a folder
// without a trailing separator.
bool CheckOutputFolder(const std::string& outDir) {
  namespace fs = std::filesystem;
  std::error_code error;
  // Only the part up to the last separator is a folder; the rest is a prefix of the map names:
  // with "maps/run1_" the folder is "maps/".
  const std::string folder = WithSlashes(GetDirectoryPart(outDir));
  // An empty folder means the current one and needs no test for existence.
  if (!folder.empty() && !fs::is_directory(folder, error)) {
    // "file/" does not exist as such; "file" may
    const std::string named = folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder;
    PrintProblem("The output folder '%s' %s; nothing was processed.\n", folder.c_str(),
                 fs::exists(named, error) ? "is not a folder" : "does not exist");
    return false;
  }
  // found now rather than after the first map has been computed
  const std::string writeProblem = FolderWriteProblem(folder);
  if (!writeProblem.empty()) {
    PrintProblem("The output folder '%s' cannot be written: %s; nothing was processed.\n",
                 folder.empty() ? "." : folder.c_str(), writeProblem.c_str());
    return false;
  }
  // For a bare "maps" LastSeparator gives npos, which differs from the last index, so that form is
  // caught as well. The test for an empty string comes first because size() - 1 would wrap.
  if (!outDir.empty() && LastSeparator(outDir) != outDir.size() - 1 &&
      fs::is_directory(WithSlashes(outDir), error)) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "Warning: '%s' is a folder, but the maps go beside it as '%s<name>_res.png'; end "
                 "it with '/' to write into it.\n",
                 outDir.c_str(), outDir.c_str());
  }
  return true;
}

// Why a pattern matched nothing, for the line after "The specified path is wrong.".
std::string NoMatchReason(const std::string& pattern) {
  namespace fs = std::filesystem;
  std::error_code error;
  // Has to come first: the folder case below reads the pattern's last character, which an empty
  // string does not have.
  if (pattern.empty()) return "The pattern is empty.";
  const std::string directory = GetDirectoryPart(pattern);
  if (directory.find_first_of("*?") != std::string::npos) {
    return "The pattern \"" + pattern +
           "\" holds a wildcard in a folder part; only its last part may hold * and ?.";
  }
  const std::string path = WithSlashes(pattern);
  if (fs::is_directory(path, error)) {
    const std::string inside = pattern.back() == '/' || pattern.back() == '\\' ? "" : "/";
    return "\"" + pattern + "\" is a folder, not a photo; name the photos in it, as in \"" +
           pattern + inside + "*.jpg\".";
  }
  const std::string folder = WithSlashes(directory);
  if (!folder.empty() && !fs::is_directory(folder, error)) {
    return "The folder \"" + directory + "\" of the pattern \"" + pattern + "\" does not exist.";
  }
  // The folder exists at this point; opening it again serves to get the system's reason, such as a
  // missing permission.
  fs::directory_iterator entries(folder.empty() ? fs::path(".") : fs::path(folder), error);
  if (error) {
    return "The folder \"" + (directory.empty() ? std::string(".") : directory) +
           "\" cannot be listed: " + error.message() + ".";
  }
  return "No file matches \"" + pattern +
         "\" (case-sensitive; names starting with a dot and folders are left out).";
}

// A word that can only be meant as an option: a dash and a letter, and nothing a file name or a
// number would need ("-x", "-abc"; not "-5", "-a.jpg" or "-*").
bool LooksLikeAnOption(const std::string& word) {
  // The cast matters: isalpha is undefined for a negative char, which a non-ASCII byte can be.
  if (word.size() < 2 || word[0] != '-' || std::isalpha(static_cast<unsigned char>(word[1])) == 0)
    return false;
  return word.find_first_of("./\\*?") == std::string::npos;
}

// Says on standard error which scale words the run leaves aside, so that none is ignored
// without a word.
void WarnOfIgnoredWords(const std::vector<std::string>& words) {
  std::string text;
  // Words 0 and 1 are the pattern and the output name, so three words mean a lone scale and a
  // fifth is one too many.
  if (words.size() == 3) {
    text = "Warning: the scale '" + words[2] +
           "' is ignored: give both scale2 and scale3; the default scales 17 33 are used.\n";
  } else if (words.size() > 4) {
    std::string ignored;
    // Two surplus words are listed as 'a' 'b', with a blank before all but the first.
    for (size_t i = 4; i < words.size(); ++i) ignored += (i > 4 ? " '" : "'") + words[i] + "'";
    text = std::string("Warning: ") + (words.size() > 5 ? "the words " : "the word ") + ignored +
           " after scale2 and scale3 " + (words.size() > 5 ? "are" : "is") +
           " ignored: only two scales can be given.\n";
  }
  if (text.empty()) return;
  std::fflush(stdout);
  std::fputs(text.c_str(), stderr);
}

}  // namespace

bool PrepareRun(int argc, char** argv, RunSetup& run, int& exitStatus) {
  // Stays in force for --help and --version, which return false without being failures.
  exitStatus = kVistrelAllMapsWritten;
  // options first: they may stand anywhere, and every other word keeps its place
  std::vector<std::string> words;
  int64_t maxPixels = kDefaultMaxPixels;
  bool skipExisting = false;
  int workSize = 0;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    // Words shorter than two characters are never options, so a lone "-" and an empty argument
    // keep their place as plain words.
    if (optionsEnded || word.size() < 2 || word[0] != '-') {
      words.push_back(word);
    } else if (word == "--") {
      optionsEnded = true;
    } else if (word == "-h" || word == "--help") {
      PrintCommandForm();
      PrintUsage();
      PrintHelp();
      return false;
    } else if (word == "--version") {
      std::printf("Vistrel %s\n", VISTREL_VERSION);
      return false;
    } else if (word == "--max-pixels" || word.rfind("--max-pixels=", 0) == 0) {
      // "--max-pixels" is 12 characters long, so a longer word that got here has the "=" form, and
      // its value starts at index 13.
      const bool joined = word.size() > 12;
      // The separate form uses up the next argument, whatever it looks like. If there is none the
      // value is empty, which the parser refuses, as it does for "--max-pixels=".
      const char* value = joined ? argv[i] + 13 : (i + 1 < argc ? argv[++i] : "");
      if (!ParsePixelLimit(value, maxPixels)) {
        PrintProblem("The pixel limit '%s' is not a whole number from 1 to 10^12.\n", value);
        exitStatus = kVistrelBadUse;
        return false;
      }
    } else if (word == "--skip-existing") {
      skipExisting = true;
    } else if (word == "--work-size" || word.rfind("--work-size=", 0) == 0) {
      // The same scheme with an 11-character name: the value of "--work-size=800" starts at index
      // 12.
      const bool joined = word.size() > 11;
      const char* value = joined ? argv[i] + 12 : (i + 1 < argc ? argv[++i] : "");
      if (!ParseWorkSize(value, workSize)) {
        PrintProblem("The --work-size value '%s' is not a whole number from 1 to %d.\n", value,
                     kLargestWorkSize);
        exitStatus = kVistrelBadUse;
        return false;
      }
    } else if (word.rfind("--", 0) == 0 || LooksLikeAnOption(word)) {
      // Refusing such words keeps a mistyped option from being taken for the pattern or the output
      // name; a photo with a name like this can be given after "--".
      PrintProblem("Unknown option '%s'.\n", word.c_str());
      PrintUsage();
      exitStatus = kVistrelBadUse;
      return false;
    } else {
      words.push_back(word);  // a name such as "-a.jpg" or a scale such as "-5"
    }
  }
  if (words.size() < 2) {
    PrintUsage();
    exitStatus = kVistrelBadUse;
    return false;
  }
  std::vector<std::string> files;
  // The photos are listed now, but an empty list is reported after the scales are checked, so a
  // bad scale is named first.
  const int fileCount = ListImageFiles(words[0], files);

  SaliencyParams params;
  // Zero stands for no --work-size; the batch reads it that way when it decides whether to suggest
  // one.
  params.workSize = workSize;
  if (words.size() > 3) {
    // a scale that is not a whole number of at least 1 would divide by zero further on
    for (int word = 2; word <= 3; ++word) {
      int scale = 0;
      if (!ParseScale(words[word], scale)) {
        PrintProblem("Scale '%s' is not a whole number from 1 to %d; nothing was processed.\n",
                     words[word].c_str(), kLargestScale);
        exitStatus = kVistrelSomeFailed;
        return false;
      }
      // Scale 0 is not settable, so word 2 goes to index 1 and word 3 to index 2. The area is kept
      // in step with its scale: 17 gives 289.
      params.scales[word - 1] = scale;
      params.areas[word - 1] = scale * scale;
    }
    std::printf("user selected scales (%d,%d,%d)\n", params.scales[0], params.scales[1],
                params.scales[2]);
  }
  WarnOfIgnoredWords(words);
  if (fileCount == 0) {
    PrintProblem("The specified path is wrong.\n");
    PrintProblem("%s\n", NoMatchReason(words[0]).c_str());
    exitStatus = kVistrelSomeFailed;
    return false;
  }
  // Comes before the log is written, so a missing or read-only folder gives one clear message
  // instead of a failed log.
  if (!CheckOutputFolder(words[1])) {
    exitStatus = kVistrelSomeFailed;
    return false;
  }
  if (run.writeRunLog) WriteParamFile(argv, argc, words[1]);

  run.files = std::move(files);
  run.fileCount = fileCount;
  // Derived just as in ListImageFiles, so this part followed by a listed name leads to the file
  // that was matched.
  run.directoryPart = WithSlashes(GetDirectoryPart(words[0]));
  run.outDir = words[1];
  run.saliencyParams = params;
  run.maxPixels = maxPixels;
  run.skipExisting = skipExisting;
  return true;
}

}  // namespace vistrel
