#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "vistrel/saliency_pipeline.h"

namespace vistrel {

// The program: run set-up, then every listed photo in order. Returns the exit status
// (exit_status.h): 0 when every photo got its map, 1 when one did not or came from a damaged
// file (or there was nothing to do), 2 for bad use, -1 when the message passing failed, 128 + the
// signal when SIGINT or SIGTERM stopped the batch. A full disk stops the batch after the first map
// it failed. SIGXFSZ is ignored while it runs, so a file-size limit fails a write (EFBIG) instead
// of ending the process.
int RunVistrel(int argc, char** argv);

// What a batch did, for its summary.
struct BatchCounts {
  int mapsWritten = 0;      // maps written, those of damaged files included
  int damaged = 0;          // maps written from damaged files
  int failed = 0;           // photos without a map
  int kept = 0;             // photos left alone (--skip-existing) as their map was whole
  int notProcessed = 0;     // photos not reached, or abandoned, when the batch stopped early
  int interruptSignal = 0;  // SIGINT or SIGTERM when that stopped the batch; 0 otherwise
};

// The one-line summary that ends a batch (with its newline): "Vistrel: 3 maps written (1 from a
// damaged file), 2 photos failed, 4.1 s"; with ", 1 photo kept (its map was whole)" before the
// time when some were kept, and "; interrupted (SIGINT), 5 photos not processed" or "; 5 photos
// not processed" after it when the batch stopped early.
std::string BatchSummary(const BatchCounts& counts, double seconds);

// A stage line for a photo that has taken more than afterSeconds when a stage begins:
// "\r\033[K(3/10) segmenting... 12 s", rewritten in place on a terminal and cleared when the photo
// is done and before its map is written, so that a message about the writing starts on a clean
// line. Not shown when out is null.
class StageProgress {
 public:
  StageProgress(std::FILE* out, int index, int count, double afterSeconds = 0.5);
  ~StageProgress();
  StageProgress(const StageProgress&) = delete;
  StageProgress& operator=(const StageProgress&) = delete;
  // The observer to hand to ProcessImage (empty when nothing is shown).
  StageObserver Observer();
  // When the line first shows and *hinted is false, one line above it suggests --work-size (a
  // photo this slow at its own size is far larger than the method's scales) and sets *hinted.
  void HintWorkSize(bool* hinted) { workSizeHinted_ = hinted; }
  void Clear();

 private:
  std::FILE* out_;
  int index_;
  int count_;
  double afterSeconds_;
  std::chrono::steady_clock::time_point start_;
  bool shown_ = false;
  bool* workSizeHinted_ = nullptr;
};

}  // namespace vistrel
