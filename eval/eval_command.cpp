/*
 * Turns a vistrel-eval command line into options and carries out the run they describe. Parsing
 * looks only at the text of the arguments and gives back a message when something is wrong, while
 * the run works on the disk and reports through two streams and an exit status. A run goes
 * strictly forward: input folders, photo list, output places, scoring, table, files. A failure up
 * to and including the scoring ends it with status 2 before a result file is written. The results
 * keep the order of the --maps options and feed the table, the CSV files, the plot, the sheet and
 * the HTML report.
 */
#include "eval_command.h"

#include <cstdlib>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <set>
#include <stdexcept>

#include "contact_sheet.h"
#include "folder_eval.h"
#include "html_report.h"
#include "image_file.h"
#include "report.h"
#include "safe_write.h"

namespace vistrel {

namespace fs = std::filesystem;

namespace {

// The folder's own name, so "--maps out/sr/" is labelled "sr".
std::string FolderName(const std::string& dir) {
  // Works on the text alone, so the folder need not exist. "out/sr/" has no file name after its
  // last slash, so its parent "out/sr" is taken, which gives "sr". "." and "/" leave no usable
  // name and keep the text as typed.
  fs::path path = fs::path(dir).lexically_normal();
  if (!path.has_filename()) path = path.parent_path();
  std::string name = path.filename().string();
  return name.empty() || name == "." ? dir : name;
}

bool IsDirectory(const std::string& dir) {
  // The error_code overload does not throw: a missing or unreadable path simply counts as no
  // folder.
  std::error_code error;
  return fs::is_directory(dir, error);
}

FileWrite WritePicture(const std::string& path, const cv::Mat& picture) {
  // pictures are small, so the smallest file is worth the time
  return WriteWholePng(path, picture, {cv::IMWRITE_PNG_COMPRESSION, 9});
}

// "a", "a and b", "a, b and c".
std::string JoinedList(const std::vector<std::string>& parts) {
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) {
    // The parentheses are needed because + binds tighter than ?:. A single part gets no separator,
    // and with two the second is already the last, so it gets " and ".
    text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
  }
  return text;
}

// "1 photo", "2 photos".
std::string Count(size_t count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace

std::string EvalUsage() {
  // The first piece is made a std::string so that + can join literals and the number. The pixel
  // limit follows kMaxImagePixels, but the default prefix and the sheet's default and lowest rows
  // are typed into the text and must be changed along with EvalOptions and ParseEvalArgs.
  return std::string(
             "Usage: vistrel-eval --masks DIR --maps [NAME=]DIR [--maps [NAME=]DIR ...]\n"
             "                    [--images DIR] [--out PREFIX] [--sheet FILE.png [--sheet-rows "
             "N]]\n"
             "                    [--html DIR]\n") +
         "\n"
         "Compares saliency maps with ground-truth masks and prints, for each folder of maps,\n"
         "MAE, S-measure, weighted F, max and mean F by two protocols, adaptive F, max and mean\n"
         "E-measure and adaptive E, computed as the public salient-object toolkits do.\n"
         "\n"
         "  --masks DIR         ground-truth masks x.png, x.bmp or x.jpg; object above 128\n"
         "  --maps [NAME=]DIR   maps of one method: x_res.png or else x.png for photo x; NAME\n"
         "                      labels the method (default: the folder's name); repeat the\n"
         "                      option to compare several methods\n"
         "  --images DIR        photos x.jpg, .jpeg, .png or .bmp: the photos to score are\n"
         "                      listed from here, so a photo without a mask is reported;\n"
         "                      by default they are listed from the masks\n"
         "  --out PREFIX        writes PREFIX_summary.csv, PREFIX_pr.csv (curves per\n"
         "                      threshold), PREFIX_images.csv (per-image figures) and\n"
         "                      PREFIX_pr.png (PR, F and E curves); a PREFIX ending in /\n"
         "                      is a folder that gets summary.csv, pr.csv, images.csv and\n"
         "                      pr.png; default: vistrel_eval in the current folder\n"
         "  --sheet FILE.png    also draws a contact sheet: N photos spread over the first\n"
         "                      method's per-image max F (worst and best included), each row\n"
         "                      the photo, its mask and every method's map with its max F and\n"
         "                      MAE; needs --images\n"
         "  --sheet-rows N      photos on the contact sheet (default 6, at least 2)\n"
         "  --html DIR          also writes a report to open in a browser, DIR/index.html with\n"
         "                      thumbnails in DIR/images/: the table sortable by any column,\n"
         "                      the curves with the values under the pointer, and every photo\n"
         "                      with its mask and maps, sortable by any figure of a method or\n"
         "                      by the difference of two, filtered by name, shown full size on\n"
         "                      a click; DIR is made if missing (its parent must exist)\n"
         "  -h, --help          prints this text\n"
         "\n"
         "A map of another size than its mask is resized bilinearly to the mask's size. Each\n"
         "map p is divided by its full scale (255 for 8 bits) and stretched to [0, 1] by its own\n"
         "minimum and maximum; a constant map keeps its value. F and E are taken at the levels\n"
         "K = 0..255 (marked where the truncated 255 p >= K). F = 1.3 P R / (0.3 P + R), 0 when\n"
         "no marked pixel is object. Two F protocols: PR-avg takes F of the precision and\n"
         "recall averaged over the images; F-avg averages the per-image F values (as the public\n"
         "Python toolkits do); max and mean are over the levels of the averaged curve. Adaptive\n"
         "F and E: per image at p >= twice the map's mean (at most 1), averaged. S-measure with\n"
         "alpha = 0.5; weighted F with beta^2 = 1. An image whose map or mask is missing, or\n"
         "unreadable (broken, truncated, or declaring more than " +
         std::to_string(kMaxImagePixels) +
         " pixels), is named on\n"
         "standard error and left out of the figures; a method that scored nothing shows n/a.\n"
         "\n"
         "Exit status: 0 when every image was scored; 1 when some were not (the figures cover\n"
         "the others); 2 on a bad command line, or a folder or output that cannot be used\n"
         "(checked before scoring).\n";
}

// Walks the arguments once, then checks what the options need of each other. The first problem
// ends the parse, and options then holds only what was read before it, so a caller must look at
// error first. No folder or file is looked up here.
ParsedArgs ParseEvalArgs(const std::vector<std::string>& args) {
  ParsedArgs parsed;
  EvalOptions& options = parsed.options;
  auto fail = [&](const std::string& message) {
    parsed.error = message;
    return parsed;
  };
  std::set<std::string> given;  // options that may appear once
  for (size_t i = 0; i < args.size(); ++i) {
    std::string option = args[i], value;
    bool inlineValue = false;
    // The split is at the first '=' only: "--maps=Ours=out/v" becomes the option "--maps" with the
    // value "Ours=out/v", which is split again further down.
    if (option.rfind("--", 0) == 0 && option.find('=') != std::string::npos) {
      value = option.substr(option.find('=') + 1);
      option = option.substr(0, option.find('='));
      inlineValue = true;
    }
    // Help skips the checks for required options, so "--masks gt -h" is valid, but a problem in an
    // earlier argument is still reported first.
    if (option == "-h" || option == "--help") {
      options.help = true;
      return parsed;
    }
    const std::set<std::string> known = {"--masks", "--maps",       "--images", "--out",
                                         "--sheet", "--sheet-rows", "--html"};
    if (!known.count(option)) return fail("unknown argument '" + args[i] + "'");
    if (!inlineValue) {
      if (i + 1 >= args.size()) return fail(option + " needs a value");
      // The next argument is taken whatever it looks like, so a folder name may start with a dash.
      // Moving i keeps the loop from reading it again as an option.
      value = args[++i];
    }
    // Empty text is how EvalOptions says "not given", so an empty value may not get through.
    // RunEval also relies on outPrefix having a last character.
    if (value.empty()) return fail(option + " needs a non-empty value");
    if (option == "--maps") {
      MapFolder folder;
      // A folder with '=' in its path needs a label: "x=a=b" is folder "a=b" labelled x, while
      // "a=b" alone is folder b labelled a.
      size_t equals = value.find('=');
      if (equals == std::string::npos) {
        folder = {FolderName(value), value};
      } else {
        folder = {value.substr(0, equals), value.substr(equals + 1)};
        if (folder.name.empty() || folder.dir.empty()) {
          return fail("--maps '" + value + "': expected NAME=DIR or DIR");
        }
      }
      options.maps.push_back(folder);
      continue;
    }
    if (!given.insert(option).second) return fail(option + " given twice");
    if (option == "--sheet-rows") {
      char* end = nullptr;
      long rows = std::strtol(value.c_str(), &end, 10);
      // strtol stops at the first character it cannot use, so "4x" leaves end on the x and is
      // refused. A number too big for long comes back as the largest or smallest long and fails
      // the range check, so the cast below loses nothing.
      if (*end != '\0' || rows < 2 || rows > 1000) {
        return fail("--sheet-rows '" + value + "': expected a whole number from 2 to 1000");
      }
      options.sheetRows = static_cast<int>(rows);
      continue;
    }
    // Other names were ruled out by the known list, so the last branch can only be --out. A new
    // option without a branch here would overwrite the output prefix.
    std::string& target = option == "--masks"    ? options.masksDir
                          : option == "--images" ? options.imagesDir
                          : option == "--sheet"  ? options.sheetPath
                          : option == "--html"   ? options.htmlDir
                                                 : options.outPrefix;
    target = value;
  }
  // These checks wait for the end of the loop because options may come in any order.
  if (options.masksDir.empty()) return fail("--masks DIR is required");
  if (options.maps.empty()) return fail("at least one --maps [NAME=]DIR is required");
  if (!options.sheetPath.empty() && options.imagesDir.empty()) {
    return fail("--sheet needs --images DIR (the photos it shows)");
  }
  // sheetRows has a default, so its value cannot tell whether the option was typed; given can.
  if (given.count("--sheet-rows") && options.sheetPath.empty()) {
    return fail("--sheet-rows needs --sheet FILE");
  }
  // The name tells the methods apart in the reports, and default labels can clash: x/a and y/a are
  // both called a.
  std::set<std::string> names;
  for (const MapFolder& folder : options.maps) {
    if (!names.insert(folder.name).second) {
      return fail("two map folders are named '" + folder.name + "'; label them with NAME=DIR");
    }
  }
  return parsed;
}

// "o/" gives "o/pr.csv" and "res/x" gives "res/x_pr.csv". The braces fill EvalOutputs by position,
// so the order must stay that of its members.
EvalOutputs OutputFiles(const std::string& prefix) {
  bool folder = !prefix.empty() && prefix.back() == '/';
  std::string stem = folder ? prefix : prefix + "_";
  return {stem + "summary.csv", stem + "pr.csv", stem + "images.csv", stem + "pr.png"};
}

// Returns at the first step that cannot go on. Up to the "Scoring" line nothing goes to out, so a
// run refused by the checks leaves it empty. options.outPrefix must not be empty.
int RunEval(const EvalOptions& options, std::ostream& out, std::ostream& err) {
  std::vector<std::string> folders = {options.masksDir};
  if (!options.imagesDir.empty()) folders.push_back(options.imagesDir);
  for (const MapFolder& folder : options.maps) folders.push_back(folder.dir);
  for (const std::string& dir : folders) {
    if (!IsDirectory(dir)) {
      err << "vistrel-eval: " << dir << " is not a folder\n";
      return kEvalBadUse;
    }
  }

  std::vector<EvalItem> items;
  try {
    items = ListItems(options.masksDir, options.imagesDir);
  } catch (const std::exception& error) {
    err << "vistrel-eval: " << error.what() << "\n";
    return kEvalBadUse;
  }
  if (items.empty()) {
    err << "vistrel-eval: no "
        << (options.imagesDir.empty() ? "masks (.png, .bmp, .jpg) in " + options.masksDir
                                      : "photos (.jpg, .jpeg, .png, .bmp) in " + options.imagesDir)
        << "\n";
    return kEvalBadUse;
  }

  // the outputs are checked before any scoring, so a long run does not end in a failed write
  const EvalOutputs outputs = OutputFiles(options.outPrefix);
  std::vector<std::string> outputPaths = {outputs.summary, outputs.curves, outputs.images,
                                          outputs.plot};
  if (!options.sheetPath.empty()) outputPaths.push_back(options.sheetPath);
  for (const std::string& path : outputPaths) {
    // A bare file name has no parent part and goes to the current folder, so there is nothing to
    // look up.
    std::string outputFolder = fs::path(path).parent_path().string();
    if (!outputFolder.empty() && !IsDirectory(outputFolder)) {
      err << "vistrel-eval: the output folder " << outputFolder << " does not exist\n";
      return kEvalBadUse;
    }
  }
  // Only a warning: beside an existing folder results, the prefix "results" still gives
  // results_summary.csv, and the run goes on. back() needs the non-empty prefix that the parser
  // ensures.
  if (options.outPrefix.back() != '/' && IsDirectory(options.outPrefix)) {
    err << "vistrel-eval: warning: " << options.outPrefix << " is a folder; the results go beside "
        << "it as " << outputs.summary << " and so on (end --out with / to write into it)\n";
  }
  // Done after the other output folders have been found, so a mistyped --out leaves no new report
  // folder behind. The index joins the list only now because its folder may not have existed
  // during the loop above.
  if (!options.htmlDir.empty()) {
    std::string problem = MakeReportFolder(options.htmlDir);
    if (!problem.empty()) {
      err << "vistrel-eval: " << problem << "\n";
      return kEvalBadUse;
    }
    outputPaths.push_back(ReportIndexPath(options.htmlDir));
  }
  for (const std::string& path : outputPaths) {
    // nothing is created under an output's name before the run has its results
    const std::string folder = fs::path(path).parent_path().string();
    // Second round, with the report folder in place. For a bare file name the empty folder is
    // passed on here instead of being skipped.
    std::string problem = FolderWriteProblem(folder);
    if (problem.empty() && IsDirectory(path)) problem = "it is a folder";
    if (!problem.empty()) {
      err << "vistrel-eval: cannot write " << path << ": " << problem << "\n";
      return kEvalBadUse;
    }
  }

  std::vector<MethodResult> results;
  out << "Scoring " << Count(items.size(), "photo") << " listed from "
      << (options.imagesDir.empty() ? options.masksDir : options.imagesDir) << "\n";
  // An exception from one method ends the whole run and drops the methods already scored. An image
  // that merely cannot be scored does not come this way: it is counted in the result and noted.
  try {
    for (const MapFolder& folder : options.maps) {
      results.push_back(EvaluateMethod(folder.name, folder.dir, items));
      PrintImageNotes(err, results.back());
    }
  } catch (const std::exception& error) {
    err << "vistrel-eval: " << error.what() << "\n";
    return kEvalBadUse;
  }

  PrintSummaryTable(out, results);
  bool someNotScored = false;
  for (const MethodResult& result : results) {
    // No figures at all and figures for part of the photos get different wording, but both raise
    // the status through failed.
    if (result.summary.images == 0) {
      err << "vistrel-eval: " << result.method << ": none of the "
          << Count(result.images.size(), "photo") << " scored; its figures are n/a\n";
    } else if (result.failed > 0) {
      err << "vistrel-eval: " << result.method << ": " << result.failed << " of "
          << Count(result.images.size(), "photo") << " not scored\n";
    }
    someNotScored = someNotScored || result.failed > 0;
    if (result.resized > 0) {
      out << result.method << ": " << Count(result.resized, "map")
          << " resized bilinearly to their mask's size\n";
    }
  }

  // each file appears whole or not at all; a failed one is named with the system's reason
  std::vector<std::pair<std::string, FileWrite>> writes = {
      {outputs.summary, WriteSummaryCsv(outputs.summary, results)},
      {outputs.curves, WritePrCurveCsv(outputs.curves, results)},
      {outputs.images, WriteImageCsv(outputs.images, results)},
      {outputs.plot, WritePicture(outputs.plot, DrawPrPlot(results))}};
  // An empty sheet is reported but is not a failed write, and it must not be named as written
  // either, hence a flag of its own.
  bool sheetWritten = false;
  if (!options.sheetPath.empty()) {
    cv::Mat sheet = DrawContactSheet(items, results, options.sheetRows);
    if (sheet.empty()) {
      err << "vistrel-eval: no contact sheet, nothing was scored\n";
    } else {
      writes.emplace_back(options.sheetPath, WritePicture(options.sheetPath, sheet));
      sheetWritten = writes.back().second.Written();
    }
  }
  std::vector<std::string> failed;
  // Goes through the whole list before returning, so a second failure is named too, and the HTML
  // report is still tried afterwards.
  for (const auto& [path, write] : writes) {
    if (write.Written()) continue;
    failed.push_back(path);
    err << "vistrel-eval: cannot write " << path << ": " << write.reason << "\n";
  }
  std::string reportIndex;
  if (!options.htmlDir.empty()) {
    // An empty text means success; otherwise it says what could not be written.
    const std::string notWritten = WriteHtmlReport(options.htmlDir, items, results);
    if (notWritten.empty()) {
      reportIndex = ReportIndexPath(options.htmlDir);
    } else {
      failed.push_back(notWritten);
      err << "vistrel-eval: cannot write " << notWritten << "\n";
    }
  }
  // A failed write outranks images not scored: the status is 2 and the "Wrote" line is left out,
  // even if some files are in place.
  if (!failed.empty()) return kEvalBadUse;
  std::vector<std::string> written = {outputs.summary, outputs.curves, outputs.images,
                                      outputs.plot};
  if (sheetWritten) written.push_back(options.sheetPath);
  if (!reportIndex.empty()) written.push_back(reportIndex);
  out << "Wrote " << JoinedList(written) << "\n";
  return someNotScored ? kEvalSomeNotScored : kEvalAllScored;
}

}  // namespace vistrel
