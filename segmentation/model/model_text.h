#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "same_side_model.h"

namespace vistrel {

// The text form of a same-side model (written by training/export_model.py, read by the build's
// embed_model tool, by same_side_predict and by the tests), line by line, tokens parted by single
// spaces, every line ending in '\n':
//
//   vistrel-same-side-model 1
//   features <N> <name_1> ... <name_N>        names of letters, digits and '_', all different
//   base <log-odds before any tree>
//   trees <T>
//   tree <node count>                         T times, each followed by its nodes, root first:
//   split <feature> <threshold> <left> <right>   go left when (double)feature <= threshold;
//                                                children are node numbers within the tree, after
//                                                their parent's, each node a child of one split
//   leaf <value>                                 its part of the log-odds
//   checksum <16 hex digits>                  64-bit FNV-1a of every byte before this line
//
// Numbers are decimal (%.17g, read back exactly) and finite. Probability = 1 / (1 + exp(-(base +
// sum over the trees of the leaf reached))).

// A model read from its text form: the nodes of all trees in one array, each tree breadth first
// from its root (a split's right child just after its left one), children as indices into it.
struct SameSideModelText {
  std::vector<std::string> featureNames;
  double base = 0;
  std::vector<SameSideNode> nodes;
  std::vector<int> treeRoots;
  std::uint64_t checksum = 0;
};

// What reading a model's text gave: the model, or the 1-based line of the first fault (0 when the
// fault is the file's as a whole) and what is wrong.
struct SameSideModelParse {
  bool ok = false;
  int line = 0;
  std::string error;
  SameSideModelText model;
};

SameSideModelParse ParseSameSideModel(std::string_view text);

// 64-bit FNV-1a of the bytes, the checksum the last line holds.
std::uint64_t ModelChecksum(std::string_view bytes);

// The forest view of a parsed model; valid while model and names live.
// names: filled with pointers to model's feature names.
SameSideForest ForestOf(const SameSideModelText& model, std::vector<const char*>& names);

}  // namespace vistrel
