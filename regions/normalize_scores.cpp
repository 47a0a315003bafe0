#include "normalize_scores.h"

#include <algorithm>
#include <vector>

#include "method_constants.h"

namespace vistrel {

namespace {

struct WeightedValue {
  float value;
  float weight;
};

// Value of the record at which the running weight sum, walked from `first` towards `last`,
// first reaches 1 % of the area; the walk stops on `last` if it never does.
template <typename It>
float CutValue(It first, It last) {
  const float cut = kNormalizeCutShare;
  float sum = 0.0f;
  for (It it = first;; ++it) {
    sum += it->weight;
    if (sum >= cut || it == last) return it->value;
  }
}

}  // namespace

void NormalizeScores(float* values, const float* weights, int n) {
  std::vector<WeightedValue> records(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) records[i] = {values[i], weights[i]};
  std::stable_sort(
      records.begin(), records.end(),
      [](const WeightedValue& a, const WeightedValue& b) { return a.value < b.value; });

  const float lo = CutValue(records.begin(), records.end() - 1);
  const float hi = CutValue(records.rbegin(), records.rend() - 1);

  for (int i = 0; i < n; ++i) {
    if (hi == lo) {
      values[i] = values[i] < lo ? 0.0f : kScoreRange;
      continue;
    }
    float t = (values[i] - lo) / (hi - lo);
    t = std::min(1.0f, std::max(0.0f, t));
    values[i] = kScoreRange * t;
  }
}

}  // namespace vistrel
