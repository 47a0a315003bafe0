#include "batch.h"

#include <cstdio>

#include "process_image.h"
#include "run_setup.h"
#include "vistrel/message_layout_error.h"

namespace vistrel {

int RunVistrel(int argc, char** argv) {
  RunSetup run;
  int status = 0;
  if (!PrepareRun(argc, argv, run, status)) return status;
  bool everyImageDone = true;
  for (int i = 0; i < run.fileCount; ++i) {
    const std::string path = run.directoryPart + run.files[i];
    std::printf("(%d/%d) %s\n", i + 1, run.fileCount, path.c_str());
    std::fflush(stdout);
    try {
      if (!ProcessImage(path, run.outDir, run.saliencyParams)) everyImageDone = false;
    } catch (const MessageLayoutError& error) {
      std::printf("Not enough memory for message passing!\n");
      std::printf("Current allocated is about %d K\n", error.allocatedKiB);
      return -1;
    }
  }
  return everyImageDone ? 0 : 1;
}

}  // namespace vistrel
