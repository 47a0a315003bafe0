#pragma once

namespace vistrel {

// Prints a problem of the run (printf format) on standard output, where every message of the
// program goes, and the same text on standard error when that is another file or terminal, so
// that a run whose output is kept in a file still shows its problems.
void PrintProblem(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Whether standard error is another file than standard output.
bool StandardErrorIsSeparate();

}  // namespace vistrel
