#pragma once

#include <stdexcept>

namespace vistrel {

// Thrown by the inference (and so by ComputeSaliencyMap) when a node needs more of the message
// buffer than its reserve (the tree has already been released). The caller reports it; allocatedKiB
// is the buffer's size.
class MessageLayoutError : public std::runtime_error {
 public:
  explicit MessageLayoutError(int allocatedKiB)
      : std::runtime_error("the message buffer cannot be laid out"), allocatedKiB(allocatedKiB) {}
  int allocatedKiB;
};

}  // namespace vistrel
