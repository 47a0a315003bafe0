#include <csignal>
#include <iostream>
#include <opencv2/core/utility.hpp>
#include <string>
#include <vector>

#include "eval_command.h"

using namespace vistrel;

int main(int argc, char** argv) {
  // a file-size limit fails the write (EFBIG), which is then named, instead of ending the program
  std::signal(SIGXFSZ, SIG_IGN);
  // The image library's work on one thread: an interrupt, held back while an output is written,
  // then has no other thread to end the program on halfway through the write.
  cv::setNumThreads(0);
  ParsedArgs parsed = ParseEvalArgs(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.options.help) {
    std::cout << EvalUsage();
    return kEvalAllScored;
  }
  if (!parsed.error.empty()) {
    std::cerr << "vistrel-eval: " << parsed.error << "\n\n" << EvalUsage();
    return kEvalBadUse;
  }
  return RunEval(parsed.options, std::cout, std::cerr);
}
