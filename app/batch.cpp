#include "batch.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <new>

#include "exit_status.h"
#include "messages.h"
#include "process_image.h"
#include "run_setup.h"
#include "vistrel/message_layout_error.h"

namespace vistrel {

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// An exception's text on one line.
std::string OneLine(const char* text) {
  std::string line;
  for (const char* c = text; *c != '\0'; ++c) line += (*c == '\n' || *c == '\r') ? ' ' : *c;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace

StageProgress::StageProgress(std::FILE* out, int index, int count, double afterSeconds)
    : out_(out), index_(index), count_(count), afterSeconds_(afterSeconds), start_(Clock::now()) {}

StageProgress::~StageProgress() { Clear(); }

StageObserver StageProgress::Observer() {
  if (out_ == nullptr) return {};
  return [this](const char* stage) {
    if (std::string(stage) == "writing") {
      Clear();
      return;
    }
    const double seconds = SecondsSince(start_);
    if (seconds < afterSeconds_) return;
    if (workSizeHinted_ != nullptr && !*workSizeHinted_) {
      std::fprintf(out_, "\r\033[KLarge photos: --work-size %d analyses them faster and better.\n",
                   kRecommendedWorkSize);
      *workSizeHinted_ = true;
    }
    std::fprintf(out_, "\r\033[K(%d/%d) %s... %.0f s", index_, count_, stage, seconds);
    std::fflush(out_);
    shown_ = true;
  };
}

void StageProgress::Clear() {
  if (!shown_) return;
  std::fprintf(out_, "\r\033[K");
  std::fflush(out_);
  shown_ = false;
}

std::string BatchSummary(const BatchCounts& counts, double seconds) {
  char text[256];
  char damaged[64] = "";
  if (counts.damaged > 0) {
    std::snprintf(damaged, sizeof damaged, " (%d from %s)", counts.damaged,
                  counts.damaged == 1 ? "a damaged file" : "damaged files");
  }
  std::snprintf(text, sizeof text, "Vistrel: %d map%s written%s, %d photo%s failed, %.1f s\n",
                counts.mapsWritten, counts.mapsWritten == 1 ? "" : "s", damaged, counts.failed,
                counts.failed == 1 ? "" : "s", seconds);
  return text;
}

int RunVistrel(int argc, char** argv) {
  RunSetup run;
  int status = kVistrelAllMapsWritten;
  if (!PrepareRun(argc, argv, run, status)) return status;
  const Clock::time_point start = Clock::now();
  // stage lines only where someone watches
  std::FILE* progressOut = isatty(STDERR_FILENO) == 1 ? stderr : nullptr;
  BatchCounts counts;
  // a slow photo suggests the working size once per run, unless one is given
  bool workSizeHinted = run.saliencyParams.workSize > 0;
  // map names are the base names in one folder: the first photo listed keeps its name
  std::map<std::string, std::string> mapOwners;
  for (int i = 0; i < run.fileCount; ++i) {
    const std::string path = run.directoryPart + run.files[i];
    std::printf("(%d/%d) %s\n", i + 1, run.fileCount, path.c_str());
    std::fflush(stdout);
    const auto [owner, firstOfName] = mapOwners.emplace(GetBaseName(path), path);
    if (!firstOfName) {
      PrintProblem("Skipped \"%s\": its map %s_res.png would replace the map of \"%s\".\n",
                   path.c_str(), owner->first.c_str(), owner->second.c_str());
      ++counts.failed;
      continue;
    }
    PhotoOutcome outcome = PhotoOutcome::kMapNotWritten;
    StageProgress progress(progressOut, i + 1, run.fileCount);
    progress.HintWorkSize(&workSizeHinted);
    try {
      outcome =
          ProcessImage(path, run.outDir, run.saliencyParams, run.maxPixels, progress.Observer());
    } catch (const MessageLayoutError& error) {
      progress.Clear();
      std::printf("Not enough memory for message passing!\n");
      std::printf("Current allocated is about %d K\n", error.allocatedKiB);
      return kVistrelMessageLayoutFailed;
    } catch (const std::bad_alloc&) {
      progress.Clear();
      PrintProblem("Failed on \"%s\": not enough memory.\n", path.c_str());
    } catch (const std::exception& error) {
      progress.Clear();
      PrintProblem("Failed on \"%s\": %s\n", path.c_str(), OneLine(error.what()).c_str());
    }
    progress.Clear();
    switch (outcome) {
      case PhotoOutcome::kMapWrittenFromDamagedFile:
        ++counts.damaged;
        [[fallthrough]];
      case PhotoOutcome::kMapWritten:
        ++counts.mapsWritten;
        break;
      default:
        ++counts.failed;
    }
  }
  std::fflush(stdout);
  std::fputs(BatchSummary(counts, SecondsSince(start)).c_str(), stderr);
  const bool allGood = counts.failed == 0 && counts.damaged == 0;
  return allGood ? kVistrelAllMapsWritten : kVistrelSomeFailed;
}

}  // namespace vistrel
