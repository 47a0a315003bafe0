/*
 * Turns a command line into a finished batch: the set-up yields a list of photos, each one goes
 * through ProcessImage in order, and its outcome or exception ends up in the counts from which the
 * summary and the exit status are read. The signal handler merely records the signal; the loop
 * looks at that record before a photo, and the observer handed to ProcessImage looks at it when a
 * stage begins and throws to leave the photo. The stage line on standard error shares the terminal
 * with other messages, so it has to be cleared before one of them is printed.
 */
#include "batch.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <new>

#include "exit_status.h"
#include "messages.h"
#include "process_image.h"
#include "run_setup.h"
#include "safe_write.h"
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
  // Both line-break characters become blanks, so "a\r\nb\n" ends as "a  b" once the trailing blank
  // is dropped.
  for (const char* c = text; *c != '\0'; ++c) line += (*c == '\n' || *c == '\r') ? ' ' : *c;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// The signal (SIGINT, SIGTERM) that asked the batch to stop; 0 while none has. A signal handler
// can reach nothing but a variable of static storage, so this one flag lives outside the batch.
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void NoteStopSignal(int signal) { stopSignal = signal; }

// Catches SIGINT and SIGTERM (once: a second one ends the program at once) and ignores SIGXFSZ
// for its lifetime; the former handlers come back at its end.
class StopSignals {
 public:
  StopSignals() {
    // The flag outlives a run, so it is reset here, and before the handlers go in: the other order
    // could wipe out a signal that had just arrived.
    stopSignal = 0;
    struct sigaction note {};
    note.sa_handler = NoteStopSignal;
    sigemptyset(&note.sa_mask);
    // The default action is back as soon as the handler is entered, so a second Ctrl-C works even
    // inside a long stage that never looks at the flag.
    note.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &note, &previousInt_);
    sigaction(SIGTERM, &note, &previousTerm_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &previousXfsz_);
  }
  ~StopSignals() {
    sigaction(SIGINT, &previousInt_, nullptr);
    sigaction(SIGTERM, &previousTerm_, nullptr);
    sigaction(SIGXFSZ, &previousXfsz_, nullptr);
  }
  // A copy would restore the former handlers a second time, possibly over ones installed since.
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction previousInt_ {};
  struct sigaction previousTerm_ {};
  struct sigaction previousXfsz_ {};
};

// Thrown between two stages of a photo when a stop signal came: the photo is abandoned.
struct PhotoAbandoned {};

const char* SignalName(int signal) { return signal == SIGTERM ? "SIGTERM" : "SIGINT"; }

std::string Photos(int count) {
  return std::to_string(count) + (count == 1 ? " photo" : " photos");
}

}  // namespace

StageProgress::StageProgress(std::FILE* out, int index, int count, double afterSeconds)
    : out_(out), index_(index), count_(count), afterSeconds_(afterSeconds), start_(Clock::now()) {}

// Covers the ways out of a photo that do not call Clear themselves, such as an exception nobody
// here catches.
StageProgress::~StageProgress() { Clear(); }

// The observer holds a pointer to this object and must not be called after its end.
StageObserver StageProgress::Observer() {
  if (out_ == nullptr) return {};
  return [this](const char* stage) {
    if (std::string(stage) == "writing") {
      Clear();
      return;
    }
    const double seconds = SecondsSince(start_);
    // Time is looked at only when a stage begins: with the default of 0.5 s, a stage begun at 0.3
    // s stays unseen, and if the next begins at 10.3 s the line reads "10 s".
    if (seconds < afterSeconds_) return;
    if (workSizeHinted_ != nullptr && !*workSizeHinted_) {
      // This text ends in a newline, so the stage line is written below it and later erasures
      // leave the hint standing.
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
  // Makes repeated calls harmless: the batch clears after a photo and the destructor clears again.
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
  std::snprintf(text, sizeof text, "Vistrel: %d map%s written%s, %d photo%s failed",
                counts.mapsWritten, counts.mapsWritten == 1 ? "" : "s", damaged, counts.failed,
                counts.failed == 1 ? "" : "s");
  std::string summary = text;
  if (counts.kept > 0) {
    summary += ", " + Photos(counts.kept) +
               (counts.kept == 1 ? " kept (its map was whole)" : " kept (their maps were whole)");
  }
  std::snprintf(text, sizeof text, ", %.1f s", seconds);
  summary += text;
  if (counts.interruptSignal != 0) {
    summary += std::string("; interrupted (") + SignalName(counts.interruptSignal) + "), " +
               Photos(counts.notProcessed) + " not processed";
  } else if (counts.notProcessed > 0) {
    summary += "; " + Photos(counts.notProcessed) + " not processed";
  }
  return summary + "\n";
}

int RunVistrel(int argc, char** argv) {
  // Installed before the set-up, so a signal that comes during it is noted and stops the loop at
  // its first check; being local, it restores the handlers on each return.
  const StopSignals signals;
  RunSetup run;
  int status = kVistrelAllMapsWritten;
  // False is not always a failure: --help and --version also end here, with status 0.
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
    if (stopSignal != 0) {
      counts.interruptSignal = stopSignal;
      counts.notProcessed = run.fileCount - i;
      break;
    }
    const std::string path = run.directoryPart + run.files[i];
    std::printf("(%d/%d) %s\n", i + 1, run.fileCount, path.c_str());
    std::fflush(stdout);
    // emplace leaves an existing entry alone and returns it, so for "a.jpg" and then "a.png"
    // owner->second is still the path of "a.jpg". The name stays taken even if its first photo
    // fails.
    const auto [owner, firstOfName] = mapOwners.emplace(GetBaseName(path), path);
    if (!firstOfName) {
      PrintProblem("Skipped \"%s\": its map %s_res.png would replace the map of \"%s\".\n",
                   path.c_str(), owner->first.c_str(), owner->second.c_str());
      ++counts.failed;
      continue;
    }
    if (run.skipExisting) {
      const std::string mapName = MapNameFor(path, run.outDir);
      if (HasWholeMap(path, mapName)) {
        std::printf("Kept '%s': the map of this photo is there and whole.\n", mapName.c_str());
        ++counts.kept;
        continue;
      }
      if (access(mapName.c_str(), F_OK) == 0) {
        PrintProblem(
            "The map '%s' is there but cut, damaged or of another size; it is made again.\n",
            mapName.c_str());
      }
    }
    // Counted as a failure by the switch below, so the handlers that only print a message need not
    // touch the counts.
    PhotoOutcome outcome = PhotoOutcome::kMapNotWritten;
    FileWrite mapWrite;
    StageProgress progress(progressOut, i + 1, run.fileCount);
    progress.HintWorkSize(&workSizeHinted);
    const StageObserver showStage = progress.Observer();
    // a stop signal abandons the photo at its next stage, before its map is written
    const StageObserver onStage = [&showStage](const char* stage) {
      // The test comes before the stage line, and "writing" is a stage too, so a signal during the
      // computation still prevents the map. One that arrives during the writing lets that map
      // finish and is seen before the next photo.
      if (stopSignal != 0) throw PhotoAbandoned();
      if (showStage) showStage(stage);
    };
    try {
      outcome =
          ProcessImage(path, run.outDir, run.saliencyParams, run.maxPixels, mapWrite, onStage);
    } catch (const PhotoAbandoned&) {
      progress.Clear();
      counts.interruptSignal = stopSignal;
      // The abandoned photo is included: with 10 photos and i = 3, 7 are not processed.
      counts.notProcessed = run.fileCount - i;
      break;
    } catch (const MessageLayoutError& error) {
      progress.Clear();
      std::printf("Not enough memory for message passing!\n");
      std::printf("Current allocated is about %d K\n", error.allocatedKiB);
      return kVistrelMessageLayoutFailed;
    } catch (const std::bad_alloc&) {
      // std::bad_alloc is itself a std::exception, so this handler has to stand before the general
      // one.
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
    // On the last photo there is nothing left to stop, so a full disk there is just one more
    // failure.
    if (IsFileSystemFull(mapWrite.error) && i + 1 < run.fileCount) {
      // every further map would fail the same way
      counts.notProcessed = run.fileCount - i - 1;
      PrintProblem("The disk that holds '%s' is full (%s); the batch stops, %s not processed.\n",
                   MapNameFor(path, run.outDir).c_str(), mapWrite.reason.c_str(),
                   Photos(counts.notProcessed).c_str());
      break;
    }
  }
  // Standard output is buffered and standard error is not; without the flush the summary could
  // appear above the last messages.
  std::fflush(stdout);
  std::fputs(BatchSummary(counts, SecondsSince(start)).c_str(), stderr);
  // A signal outranks failures in the status: SIGINT gives 128 + 2 = 130 even when photos failed
  // before it.
  if (counts.interruptSignal != 0) return kVistrelInterrupted + counts.interruptSignal;
  const bool allGood = counts.failed == 0 && counts.damaged == 0 && counts.notProcessed == 0;
  return allGood ? kVistrelAllMapsWritten : kVistrelSomeFailed;
}

}  // namespace vistrel
