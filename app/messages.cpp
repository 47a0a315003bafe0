/*
 * Prints a problem on standard output and repeats it on standard error when the two streams lead
 * to different places.
 */
#include "messages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

namespace vistrel {

bool StandardErrorIsSeparate() {
  struct stat out {};
  struct stat err {};
  if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0) return true;
  return out.st_dev != err.st_dev || out.st_ino != err.st_ino;
}

void PrintProblem(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // vprintf uses up its argument list, so the second print needs its own copy.
  va_list copy;
  va_copy(copy, arguments);
  std::vprintf(format, arguments);
  std::fflush(stdout);
  if (StandardErrorIsSeparate()) {
    std::vfprintf(stderr, format, copy);
    std::fflush(stderr);
  }
  va_end(copy);
  va_end(arguments);
}

}  // namespace vistrel
