#pragma once

#include <cstdio>
#include <string>

#include "model_text.h"

namespace vistrel {

// A forest small enough to follow by hand, over features a and b. Tree 1: a <= 1.5 gives -1;
// else b <= 0.25 gives 0.75, else 2. Tree 2: b <= 0.1 (the double nearest 0.1, below the float
// 0.1f) gives 0.125, else -0.5. Every value is a sum of powers of two, so the log-odds are exact.
inline std::string WorkedForestBody() {
  return "vistrel-same-side-model 1\n"
         "features 2 a b\n"
         "base 0.5\n"
         "trees 2\n"
         "tree 5\n"
         "split 0 1.5 1 2\n"
         "leaf -1\n"
         "split 1 0.25 3 4\n"
         "leaf 0.75\n"
         "leaf 2\n"
         "tree 3\n"
         "split 1 0.10000000000000001 1 2\n"
         "leaf 0.125\n"
         "leaf -0.5\n";
}

// body followed by its checksum line
inline std::string Sealed(const std::string& body) {
  char line[40];
  std::snprintf(line, sizeof line, "checksum %016llx\n",
                static_cast<unsigned long long>(ModelChecksum(body)));
  return body + line;
}

}  // namespace vistrel
