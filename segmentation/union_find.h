#pragma once

#include <vector>

namespace vistrel {

// Root of r in a forest stored as parent links (parent[root] == root). Halves the path on the way
// up, so repeated searches stay short. r must be an index of parent.
inline int FindRoot(std::vector<int>& parent, int r) {
  while (parent[r] != r) {
    parent[r] = parent[parent[r]];
    r = parent[r];
  }
  return r;
}

// The root of every index of parent, one search per index.
inline std::vector<int> RootsOfAll(std::vector<int>& parent) {
  std::vector<int> roots(parent.size());
  for (size_t r = 0; r < parent.size(); ++r) roots[r] = FindRoot(parent, static_cast<int>(r));
  return roots;
}

}  // namespace vistrel
