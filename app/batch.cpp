#include "batch.h"

#include <cstdio>

#include "run_setup.h"
#include "saliency_pipeline.h"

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
    if (!ProcessImage(path, run.outDir, run.saliencyParams, kSegmentationParam)) {
      everyImageDone = false;
    }
  }
  return everyImageDone ? 0 : 1;
}

}  // namespace vistrel
