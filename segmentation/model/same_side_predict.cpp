// Evaluates a same-side model on rows of features, to check a model's text form against the
// fitting that wrote it.
//   same_side_predict [MODEL] < rows
// MODEL: a model's text form; without it the model built into the library. Each input line holds
// the model's features as decimal numbers (read as float) parted by blanks or commas; each output
// line the probability (%.9g) and the log-odds (%.17g).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "model_text.h"
#include "same_side_model.h"

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: same_side_predict [MODEL] < rows\n");
    return 2;
  }
  vistrel::SameSideModelParse parse;
  std::vector<const char*> names;
  vistrel::SameSideForest model = vistrel::BuiltInSameSideModel();
  if (argc == 2) {
    std::ifstream file(argv[1], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    parse = vistrel::ParseSameSideModel(text);
    if (!file || !parse.ok) {
      std::fprintf(stderr, "%s:%d: %s\n", argv[1], parse.line,
                   file ? parse.error.c_str() : "cannot be read");
      return 1;
    }
    model = vistrel::ForestOf(parse.model, names);
  }
  std::vector<float> features(static_cast<std::size_t>(model.featureCount));
  std::string line;
  for (int row = 1; std::getline(std::cin, line); ++row) {
    const char* p = line.c_str();
    for (float& feature : features) {
      while (*p == ' ' || *p == '\t' || *p == ',') ++p;
      char* end = nullptr;
      feature = std::strtof(p, &end);
      if (end == p) {
        std::fprintf(stderr, "row %d: fewer than %d features\n", row, model.featureCount);
        return 1;
      }
      p = end;
    }
    while (*p == ' ' || *p == '\t' || *p == ',' || *p == '\r') ++p;
    if (*p != '\0') {
      std::fprintf(stderr, "row %d: more than %d features\n", row, model.featureCount);
      return 1;
    }
    std::printf("%.9g %.17g\n", vistrel::SameSideProbability(model, features.data()),
                vistrel::SameSideLogOdds(model, features.data()));
  }
  return 0;
}
