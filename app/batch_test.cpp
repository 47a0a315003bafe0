/*
 * Pins down the exact text that a batch shows its user. The summary tests feed hand-made counts to
 * BatchSummary and compare whole strings; the stage-line tests let StageProgress write to a
 * temporary file and read it back, so that the terminal escapes and their order are compared as
 * well.
 */
#include "batch.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "run_setup.h"

namespace vistrel {

namespace {

TEST(BatchSummary, CountsMapsDamagedFilesFailuresAndSeconds) {
  // The values are maps written, damaged and failed, in the order of the struct's fields; those
  // left out stay 0. The time is rounded, 4.06 to 4.1.
  EXPECT_EQ(BatchSummary({3, 0, 0}, 4.06), "Vistrel: 3 maps written, 0 photos failed, 4.1 s\n");
  EXPECT_EQ(BatchSummary({1, 1, 1}, 0.0),
            "Vistrel: 1 map written (1 from a damaged file), 1 photo failed, 0.0 s\n");
  EXPECT_EQ(BatchSummary({5, 2, 4}, 12.0),
            "Vistrel: 5 maps written (2 from damaged files), 4 photos failed, 12.0 s\n");
}

TEST(BatchSummary, SaysWhatWasKeptAndWhyTheBatchStoppedEarly) {
  // The last three values of a row are kept, not processed and the signal; a signal of 0 with
  // photos left over is the full-disk case.
  const std::pair<BatchCounts, const char*> rows[] = {
      {{2, 0, 0, 1, 0, 0},
       "Vistrel: 2 maps written, 0 photos failed, 1 photo kept (its map was "
       "whole), 1.0 s\n"},
      {{2, 0, 1, 0, 7, SIGINT},
       "Vistrel: 2 maps written, 1 photo failed, 1.0 s; interrupted (SIGINT), 7 photos not "
       "processed\n"},
      {{0, 0, 0, 3, 1, SIGTERM},
       "Vistrel: 0 maps written, 0 photos failed, 3 photos kept (their maps "
       "were whole), 1.0 s; interrupted (SIGTERM), 1 photo not "
       "processed\n"},
      {{4, 0, 1, 0, 5, 0},
       "Vistrel: 4 maps written, 1 photo failed, 1.0 s; 5 photos not processed\n"},
  };
  for (const auto& [counts, summary] : rows) EXPECT_EQ(BatchSummary(counts, 1.0), summary);
}

TEST(StageProgress, ShowsStagesInPlaceAndClearsBeforeWriting) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    // A limit of 0 seconds shows the line from the first stage on, however fast the machine is.
    StageProgress progress(out, 3, 10, 0.0);
    const StageObserver observer = progress.Observer();
    ASSERT_TRUE(observer);
    observer("segmenting");
    observer("message passing");
    observer("writing");
    observer("writing");  // nothing left to clear
  }
  {
    // Below its limit the observer prints nothing, and the destructor then has nothing to erase,
    // so this object adds no byte to the file.
    StageProgress quick(out, 4, 10, 1000.0);  // a photo done before the line would show
    quick.Observer()("segmenting");
  }
  EXPECT_FALSE(StageProgress(nullptr, 1, 1).Observer());
  std::rewind(out);
  std::string text;
  for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) text += static_cast<char>(c);
  std::fclose(out);
  EXPECT_EQ(text,
            "\r\033[K(3/10) segmenting... 0 s"
            "\r\033[K(3/10) message passing... 0 s"
            "\r\033[K");
}

TEST(StageProgress, SuggestsTheWorkingSizeOncePerRun) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  bool hinted = false;
  for (int photo = 1; photo <= 2; ++photo) {
    // The object ends with each pass, which gives the erasure after each line, while the flag
    // outside the loop carries over and keeps the second photo from repeating the hint.
    StageProgress progress(out, photo, 2, 0.0);
    progress.HintWorkSize(&hinted);
    progress.Observer()("segmenting");
  }
  bool given = true;  // a run with --work-size hears nothing of it
  StageProgress withWorkSize(out, 1, 1, 0.0);
  withWorkSize.HintWorkSize(&given);
  withWorkSize.Observer()("segmenting");
  // This object lives until the end of the test, after the file is closed; clearing now puts the
  // erasure in the text and leaves its destructor nothing to write.
  withWorkSize.Clear();
  std::rewind(out);
  std::string text;
  for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) text += static_cast<char>(c);
  std::fclose(out);
  EXPECT_TRUE(hinted);
  EXPECT_EQ(text, "\r\033[KLarge photos: --work-size " + std::to_string(kRecommendedWorkSize) +
                      " analyses them faster and better.\n"
                      "\r\033[K(1/2) segmenting... 0 s\r\033[K"
                      "\r\033[K(2/2) segmenting... 0 s\r\033[K"
                      "\r\033[K(1/1) segmenting... 0 s\r\033[K");
}

}  // namespace

}  // namespace vistrel
