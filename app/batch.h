#pragma once

namespace vistrel {

// The program: run set-up, then every listed photo in order. Returns the exit status: 0 when
// every photo got its map, 1 when one could not be read or written (or nothing matched, or a
// scale word was bad), 2 for missing arguments.
int RunVistrel(int argc, char** argv);

}  // namespace vistrel
