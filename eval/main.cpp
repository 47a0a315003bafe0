#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "eval_command.h"

using namespace vistrel;

int main(int argc, char** argv) {
  // a file-size limit fails the write (EFBIG), which is then named, instead of ending the program
  std::signal(SIGXFSZ, SIG_IGN);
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
