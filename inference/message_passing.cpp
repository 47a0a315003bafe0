// Min-sum message passing over the region tree.
//
// Every node picks one of 100 score levels. Its unary cost pulls it towards its own score, and
// each edge pulls a region towards its parent's level with a quadratic cost; one upward and one
// downward pass give every node the exact minimum of its scale-2 subtree's energy. A message is
// the lower envelope of 100 parabolas (Felzenszwalb and Huttenlocher's distance transform), so
// it costs linear time in the number of labels. The root takes part only as a container: no
// message crosses its edges, so each scale-2 subtree is solved on its own.
#include "message_passing.h"

#include <cstdlib>
#include <limits>
#include <new>

#include "method_constants.h"

namespace vistrel {

namespace {

constexpr int kLabels = kLabelCount;
constexpr int kTopLabel = kLabelCount - 1;  // label of the largest value
constexpr float kHuge = std::numeric_limits<float>::max();
static_assert(kLabels == 100, "PatchNode's blocks hold 100 floats");

bool IsRoot(const PatchNode& node) { return node.parent == nullptr; }

// Size of the node's region relative to the scale-2 region above it. A scale-2 node is its own
// top and the root has none: both get exactly 1, which size * (1 / size) in single precision
// would miss for some sizes (41 is the first).
float AreaRatio(const PatchNode& node) {
  if (IsRoot(node) || IsRoot(*node.parent)) return 1.0f;
  const PatchNode* top = node.parent;
  while (!IsRoot(*top->parent)) top = top->parent;
  const float reciprocal = 1.0f / static_cast<float>(top->region->Size());
  return static_cast<float>(node.region->Size()) * reciprocal;
}

// Weight of the edge between child and its parent, both directions.
float EdgeWeight(const PatchNode& child, const float* pairWeights) {
  return AreaRatio(child) * pairWeights[child.level];
}

[[noreturn]] void FailLayout(PatchTree& tree) {
  const int allocatedKiB = tree.messageFloats * 4 / 1024;
  ReleasePatchTree(tree);
  throw MessageLayoutError(allocatedKiB);
}

void FillUnary(const PatchNode& node, float a, float b, const float* unaryWeights) {
  const int target = static_cast<int>(node.score * a + b + 0.5f);
  const float ratio = AreaRatio(node);
  for (int i = 0; i < kLabels; ++i) {
    float c = static_cast<float>((i - target) * (i - target));
    if (!(c < static_cast<float>(kLabelDistanceCap))) c = static_cast<float>(kLabelDistanceCap);
    node.unary[i] = ratio * (unaryWeights[node.level] * c);
  }
}

}  // namespace

void AllocMessages(PatchTree& tree, float maxValue, float minValue, const float* unaryWeights) {
  tree.messageBuffer.reset();
  tree.messageFloats = kFloatsPerNode * tree.nodeCount;
  // zeroed on allocation; pages never written (most of the reserve) stay untouched
  float* buffer =
      static_cast<float*>(std::calloc(static_cast<size_t>(tree.messageFloats), sizeof(float)));
  if (buffer == nullptr) throw std::bad_alloc();
  tree.messageBuffer.reset(buffer);

  const float a = static_cast<float>(kTopLabel) / (maxValue - minValue);
  const float b = -minValue * a;
  float* next = buffer;
  float* const end = buffer + tree.messageFloats;
  for (int k = 0; k < tree.nodeCount; ++k) {
    PatchNode& node = tree.nodes[k];
    node.unary = next;
    FillUnary(node, a, b, unaryWeights);
    node.belief = next + kLabels;
    next += 2 * kLabels;
    if (node.parent != nullptr) {
      node.fromParent = next;
      next += kLabels;
    }
    node.fromChildren = node.firstChild != nullptr ? next : nullptr;
    int slot = 0;
    for (PatchNode* child = node.firstChild; child != nullptr; child = child->nextSibling) {
      child->childSlot = slot++;
      next += kLabels;
    }
    if (next >= end) FailLayout(tree);
  }
}

void PassMessage(float* out, float* receiverBelief, const float* in, const float* senderBelief,
                 const float* senderUnary, float weight) {
  // the sender's costs without what the receiver told it; the old message leaves the receiver
  float h[kLabels];
  for (int i = 0; i < kLabels; ++i) {
    receiverBelief[i] = receiverBelief[i] - out[i];
    const float own = senderBelief[i] + senderUnary[i];
    h[i] = own - in[i];
  }

  // lower envelope of the parabolas weight * (q - p)^2 + h[p]; h[q] + weight q^2 and 2 weight
  // are the same floats for every pair of labels, so they are formed once
  float lifted[kLabels];
  for (int q = 0; q < kLabels; ++q) lifted[q] = h[q] + weight * static_cast<float>(q * q);
  const float twiceWeight = 2.0f * weight;
  int vertex[kLabels + 1];
  float bound[kLabels + 1];
  int k = 0;
  vertex[0] = 0;
  bound[0] = -kHuge;
  bound[1] = kHuge;
  for (int q = 1; q < kLabels; ++q) {
    for (;;) {
      const int p = vertex[k];
      const float s = (lifted[q] - lifted[p]) / (twiceWeight * static_cast<float>(q - p));
      if (s <= bound[k]) {
        --k;
        continue;
      }
      ++k;
      vertex[k] = q;
      bound[k] = s;
      bound[k + 1] = kHuge;
      break;
    }
  }

  // the cap applies to the minimiser's distance only
  k = 0;
  for (int q = 0; q < kLabels; ++q) {
    while (bound[k + 1] < static_cast<float>(q)) ++k;
    const int p = vertex[k];
    int d = (q - p) * (q - p);
    if (d >= kLabelDistanceCap) d = kLabelDistanceCap;
    const float m = static_cast<float>(d) * weight + h[p];
    out[q] = m;
    receiverBelief[q] = receiverBelief[q] + m;
  }
}

void TreeInference(PatchTree& tree, float* refinedScores, float maxValue, float minValue,
                   const float* pairWeights, const float* unaryWeights) {
  AllocMessages(tree, maxValue, minValue, unaryWeights);
  PatchNode* nodes = tree.nodes.data();
  const int count = tree.nodeCount;

  // upward: finest nodes first, so each parent has heard all its children before it sends
  for (int k = count - 1; k >= 0; --k) {
    PatchNode& c = nodes[k];
    if (IsRoot(c) || IsRoot(*c.parent)) continue;
    PatchNode& p = *c.parent;
    PassMessage(p.FromChild(c.childSlot), p.belief, c.fromParent, c.belief, c.unary,
                EdgeWeight(c, pairWeights));
  }

  // downward: coarsest nodes first, so each node has its parent's message before it sends
  for (int k = 1; k < count; ++k) {
    PatchNode& n = nodes[k];
    if (n.level > 2) continue;
    for (PatchNode* c = n.firstChild; c != nullptr; c = c->nextSibling) {
      PassMessage(c->fromParent, c->belief, n.FromChild(c->childSlot), n.belief, n.unary,
                  EdgeWeight(*c, pairWeights));
    }
  }

  // decision: the cheapest label, the lower one on a tie
  const float step = (maxValue - minValue) / static_cast<float>(kTopLabel);
  for (int k = 0; k < count; ++k) {
    PatchNode& node = nodes[k];
    float best = kHuge;
    int label = 0;
    for (int i = 0; i < kLabels; ++i) {
      const float cost = node.belief[i] + node.unary[i];
      if (cost < best) {
        best = cost;
        label = i;
      }
    }
    const float v = minValue + static_cast<float>(label) * step;
    node.refined = v < maxValue ? v : maxValue;
    if (node.level == 0) refinedScores[node.region->index] = node.refined;
  }

  ReleasePatchTree(tree);
}

}  // namespace vistrel
