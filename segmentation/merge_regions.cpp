// The merge rules of the segmentation, on a region graph.
//
// Similar colours. Every adjacent pair is queued by the distance of its mean colours; a pair taken
// from the queue is looked up through the union-find, and if its current distance has grown since
// it was queued it goes back with the new one, so pairs join in order of their current distance
// while the queue holds each adjacency once. The first pairs are sorted once, into buckets of
// cost, and only the pairs queued again go into a min-heap, each when the bucket of its cost is
// reached: taking the cheaper front of the two gives the order of one heap at a fraction of its
// work.
//
// Weak borders. The same lazy heap, keyed by border strength (the mean gradient along the border,
// or half the mean-colour difference when larger), dissolves every border weaker than a limit;
// borders of merged regions add up, so a border is judged as a whole, not at its weakest pixel.
//
// Scale. A region too small for the scale (its largest square narrower than the side, or fewer
// pixels than the area) joins the neighbour that minimises the mean-colour difference plus the
// mean gradient along their shared border, both in Delta E. Mean colours alone let a small region
// whose mean sits between two neighbours cross a sharp edge to the slightly nearer one, and at the
// coarse scales such a leak joins object and background; the border term makes it cost what the
// edge is worth, so the region goes to the side it blends into. Equal costs keep the neighbour of
// smallest label. A min-heap by (side, size, label) holds the regions still to merge, smallest
// square first; stale entries are recognised by their size, which grows with every merge. Square
// sides come from one scan of the map and are then kept up to date join by join
// (inscribed_square.cpp).

#include "merge_regions.h"

#include <algorithm>
#include <cmath>
#include <queue>
#include <tuple>

#include "inscribed_square.h"
#include "union_find.h"

namespace vistrel {

namespace {

struct PairEntry {
  double distance;
  int a;
  int b;
};

struct FarthestFirst {
  bool operator()(const PairEntry& x, const PairEntry& y) const {
    return std::tie(x.distance, x.a, x.b) > std::tie(y.distance, y.a, y.b);
  }
};

struct SideEntry {
  int side;
  int size;
  int id;
};

struct LargestFirst {
  bool operator()(const SideEntry& x, const SideEntry& y) const {
    return std::tie(x.side, x.size, x.id) > std::tie(y.side, y.size, y.id);
  }
};

// The mean colour of every current region of the graph (other entries unset).
std::vector<MeanColour> MeansOfRegions(const RegionGraph& graph) {
  std::vector<MeanColour> means(graph.regions.size());
  for (size_t r = 0; r < means.size(); ++r) {
    if (graph.parent[r] == static_cast<int>(r) && graph.regions[r].size > 0)
      means[r] = MeanOf(graph.regions[r]);
  }
  return means;
}

// The adjacent region that id joins most naturally (means: those of the current regions): the one
// for which the difference of the mean colours plus the mean gradient along the shared border is
// smallest (both Delta E). The border term keeps a region from leaking across a sharp edge to a
// neighbour whose mean happens to be close, and prefers the side it blends into.
int NearestNeighbour(RegionGraph& graph, const std::vector<MeanColour>& means, int id) {
  TidyNeighbours(graph, id);
  int nearest = -1;
  double nearestCost = 0.0;
  for (const Border& border : BordersOf(graph, id)) {
    const double cost = std::sqrt(MeanDistanceSquared(means[id], means[border.label])) +
                        border.gradientSum / border.length;
    if (nearest < 0 || cost < nearestCost) {
      nearest = border.label;
      nearestCost = cost;
    }
  }
  return nearest;
}

bool IsSmall(const RegionSummary& region, int minArea, int side) {
  return region.size < minArea || region.side < side;
}

// BorderStrength between the current regions a and b, or -1 when they are not adjacent.
double CurrentBorderStrength(RegionGraph& graph, int a, int b) {
  TidyNeighbours(graph, a);
  for (const Border& border : BordersOf(graph, a)) {
    if (border.label == b) return BorderStrength(graph, a, border);
  }
  return -1.0;
}

// Buckets of pair costs: a monotone map from cost to bucket, so every pair of a bucket comes
// before every pair of a later one. Scale 0 puts every cost in one bucket.
struct CostBuckets {
  double scale = 0.0;
  size_t count = 1;
  size_t Of(double cost) const {
    const double scaled = cost * scale;
    if (!(scaled > 0.0)) return 0;
    return scaled < static_cast<double>(count) ? static_cast<size_t>(scaled) : count - 1;
  }
};

// Sorts pairs whose costs lie in [0, limit) by FarthestFirst, nearest first: a counting sort into
// as many buckets as pairs by cost, then each bucket, mostly of a pair or two, sorted by the full
// order. Costs cluster little, so this does a fraction of the comparisons of a sort by
// comparisons, and fewer mispredicted branches. Returns the buckets; ends[k] is where bucket k's
// pairs end.
CostBuckets SortNearestFirst(std::vector<PairEntry>& pairs, double limit,
                             std::vector<PairEntry>& spare, std::vector<int>& ends) {
  const FarthestFirst later;
  const auto earlier = [&later](const PairEntry& x, const PairEntry& y) { return later(y, x); };
  CostBuckets buckets;
  buckets.scale = static_cast<double>(pairs.size()) / limit;
  if (pairs.size() < 2 || !(buckets.scale > 0.0) || !std::isfinite(buckets.scale)) {
    std::sort(pairs.begin(), pairs.end(), earlier);
    ends.assign(1, static_cast<int>(pairs.size()));
    return CostBuckets{};
  }
  buckets.count = pairs.size();
  std::vector<int>& starts = ends;
  starts.assign(buckets.count + 1, 0);
  for (const PairEntry& pair : pairs) ++starts[buckets.Of(pair.distance) + 1];
  for (size_t k = 1; k <= buckets.count; ++k) starts[k] += starts[k - 1];
  spare.resize(pairs.size());
  for (const PairEntry& pair : pairs) spare[starts[buckets.Of(pair.distance)]++] = pair;
  // starts[k] is now the end of bucket k
  starts.pop_back();
  size_t from = 0;
  for (size_t k = 0; k < buckets.count; ++k) {
    const size_t to = ends[k];
    if (to - from > 16) {
      std::sort(spare.begin() + from, spare.begin() + to, earlier);
    } else {
      for (size_t i = from + 1; i < to; ++i) {
        const PairEntry moving = spare[i];
        size_t j = i;
        for (; j > from && earlier(moving, spare[j - 1]); --j) spare[j] = spare[j - 1];
        spare[j] = moving;
      }
    }
    from = to;
  }
  pairs.swap(spare);
  return buckets;
}

// Joins adjacent regions in order of a pair cost, cheapest first, while it stays below limit.
// Every adjacent pair is queued once with startCost(a, border); a popped pair is looked up through
// the union-find, and if its currentCost(a, b) has grown since it was queued it goes back with
// the new one. A negative current cost means the two are no longer adjacent. afterJoin(root)
// follows every join.
template <typename StartCost, typename CurrentCost, typename AfterJoin>
void JoinCheapestPairs(RegionGraph& graph, double limit, StartCost startCost,
                       CurrentCost currentCost, AfterJoin afterJoin) {
  // the pairs as first queued, sorted once and read in order, bucket by bucket of cost; the pairs
  // queued again wait in a list of their bucket until it is read, then go into a heap, so each
  // step takes the cheaper of the two fronts of one bucket and pairs come in the order one heap
  // of all would give, from a heap of a few
  // the map of regions is planar, so there are at most 3 n - 6 adjacent pairs of n regions; every
  // pair is written and only those below the limit are kept (whether one is, no branch could
  // learn), so the list grows further should a map ever have more
  std::vector<PairEntry> sorted(3 * static_cast<size_t>(graph.alive) + 6);
  size_t queued = 0;
  // before the first join every label is its own region, and a list as long as at its last
  // tidying is still tidy: TidyNeighbours would leave it as it is
  bool noJoins = true;
  for (int r = 0; r < static_cast<int>(graph.parent.size()); ++r) noJoins &= graph.parent[r] == r;
  for (int a = 0; a < static_cast<int>(graph.regions.size()); ++a) {
    if (graph.parent[a] != a || graph.regions[a].size == 0) continue;
    if (!noJoins || graph.regions[a].borderCount != graph.regions[a].tidyLength)
      TidyNeighbours(graph, a);
    const BorderList borders = BordersOf(graph, a);
    if (queued + borders.size() > sorted.size()) sorted.resize(2 * (queued + borders.size()));
    for (const Border& border : borders) {
      if (a >= border.label) continue;
      const double cost = startCost(a, border);
      sorted[queued] = {cost, a, border.label};
      queued += cost < limit;
    }
  }
  sorted.resize(queued);
  std::vector<int> ends;
  CostBuckets buckets;
  {
    std::vector<PairEntry> spare;
    buckets = SortNearestFirst(sorted, limit, spare, ends);
  }
  const FarthestFirst later;
  std::priority_queue<PairEntry, std::vector<PairEntry>, FarthestFirst> queue;
  std::vector<PairEntry> waiting;
  std::vector<int> nextWaiting, firstWaiting(buckets.count, -1);  // lists through waiting
  size_t next = 0, bucket = 0;
  while (graph.alive > 1) {
    if (next == static_cast<size_t>(ends[bucket]) && queue.empty()) {
      do {
        ++bucket;
      } while (bucket < buckets.count && next == static_cast<size_t>(ends[bucket]) &&
               firstWaiting[bucket] < 0);
      if (bucket == buckets.count) break;
      for (int w = firstWaiting[bucket]; w >= 0; w = nextWaiting[w]) queue.push(waiting[w]);
    }
    const size_t end = ends[bucket];
    PairEntry entry;
    if (queue.empty() || (next < end && later(queue.top(), sorted[next]))) {
      entry = sorted[next++];
    } else {
      entry = queue.top();
      queue.pop();
    }
    const int a = FindRoot(graph.parent, entry.a);
    const int b = FindRoot(graph.parent, entry.b);
    if (a == b) continue;
    const double cost = currentCost(a, b);
    if (cost < 0.0 || cost >= limit) continue;
    if (cost > entry.distance) {
      // a later bucket, never an earlier one: the map is monotone
      const size_t k = buckets.Of(cost);
      if (k <= bucket) {
        queue.push({cost, a, b});
      } else {
        waiting.push_back({cost, a, b});
        nextWaiting.push_back(firstWaiting[k]);
        firstWaiting[k] = static_cast<int>(waiting.size()) - 1;
      }
      continue;
    }
    afterJoin(JoinRegions(graph, a, b));
  }
}

}  // namespace

// How firmly a border separates two regions, in Delta E: the mean colour gradient along it, or
// half the difference of the two mean colours when that is larger. The gradient finds sharp
// edges; the mean difference finds soft ones, whose gradient is spread over several pixels and
// reads low everywhere, and counts half so that two textured regions whose means differ a little
// can still join across a weak border.
double BorderStrength(const RegionGraph& graph, int a, const Border& border) {
  const double gradient = border.gradientSum / border.length;
  const double colour =
      std::sqrt(ColourDistanceSquared(graph.regions[a], graph.regions[border.label]));
  return std::max(gradient, 0.5 * colour);
}

void MergeSimilarRegions(RegionGraph& graph, float maxDifference) {
  const double limit = static_cast<double>(maxDifference) * maxDifference;
  // the means of the current regions, renewed at every join
  std::vector<MeanColour> means = MeansOfRegions(graph);
  const auto meanDistance = [&means](int a, int b) {
    return MeanDistanceSquared(means[a], means[b]);
  };
  JoinCheapestPairs(
      graph, limit, [&](int a, const Border& border) { return meanDistance(a, border.label); },
      meanDistance, [&](int root) { means[root] = MeanOf(graph.regions[root]); });
}

void MergeSmallRegions(RegionGraph& graph, int minArea, int side, const NeighbourChoice& choose,
                       const JoinObserver& afterJoin) {
  side = std::max(side, 1);
  SquareScratch scratch;
  RefreshSquareSides(graph, side, scratch);
  std::vector<MeanColour> means = MeansOfRegions(graph);
  std::priority_queue<SideEntry, std::vector<SideEntry>, LargestFirst> queue;
  for (int r = 0; r < static_cast<int>(graph.regions.size()); ++r) {
    const RegionSummary& region = graph.regions[r];
    if (graph.parent[r] != r || region.size == 0) continue;
    if (IsSmall(region, minArea, side)) queue.push({region.side, region.size, r});
  }

  // merge the region of smallest scale into the neighbour it joins most naturally, one at a time
  while (!queue.empty() && graph.alive > 1) {
    const SideEntry entry = queue.top();
    queue.pop();
    if (graph.parent[entry.id] != entry.id || graph.regions[entry.id].size != entry.size) continue;
    int nearest = -1;
    int sharedLength = 0;
    if (choose) {
      TidyNeighbours(graph, entry.id);
      const BorderList borders = BordersOf(graph, entry.id);
      if (borders.empty()) continue;
      const Border& crossed = borders[choose(graph, entry.id)];
      nearest = crossed.label;
      sharedLength = crossed.length;
    } else {
      nearest = NearestNeighbour(graph, means, entry.id);
      if (nearest < 0) continue;
      if (afterJoin) {
        for (const Border& border : BordersOf(graph, entry.id)) {
          if (border.label == nearest) sharedLength = border.length;
        }
      }
    }
    const int root = JoinKeepingSquareSide(graph, entry.id, nearest, side, scratch);
    means[root] = MeanOf(graph.regions[root]);
    if (afterJoin) afterJoin(graph, entry.id, nearest, root, sharedLength);
    const RegionSummary& merged = graph.regions[root];
    if (IsSmall(merged, minArea, side)) queue.push({merged.side, merged.size, root});
  }
}

void MergeWeakBorders(RegionGraph& graph, float maxStrength) {
  JoinCheapestPairs(
      graph, maxStrength,
      [&graph](int a, const Border& border) { return BorderStrength(graph, a, border); },
      [&graph](int a, int b) { return CurrentBorderStrength(graph, a, b); }, [](int) {});
}

// Most probable first. Entries carry the probability they were queued with; a popped entry is
// judged again (its regions may have grown through other joins) and goes back when it fell, so
// borders leave the queue in order of their current probability. A join judges afresh the
// borders the joined region took over from the smaller of its two parts, whose pairs are new;
// the larger part changes little by it, and its pairs already queued are judged again when
// taken. Every region's borders are so judged anew only when it is the smaller part of a join,
// which bounds the judgements by the borders times the logarithm of the regions (a region
// growing by many small joins would otherwise have all its borders judged at each).
void DissolveProbableBorders(RegionGraph& graph, const SameSideChance& chance, double level,
                             double strengthCap, const JoinObserver& afterJoin) {
  // cost = 1 - p, so that the nearest-first order of the pairs is most probable first
  std::priority_queue<PairEntry, std::vector<PairEntry>, FarthestFirst> queue;
  // the probability of the border between the current regions a and b (and its length), or -1
  // when it is not admissible
  const auto judge = [&](int a, int b, int& length) {
    const RegionSummary& ra = graph.regions[a];
    const RegionSummary& rb = graph.regions[b];
    if (rb.size < ra.size || (rb.size == ra.size && b < a)) std::swap(a, b);
    TidyNeighbours(graph, a);
    for (const Border& border : BordersOf(graph, a)) {
      if (border.label != b) continue;
      length = border.length;
      if (!(BorderStrength(graph, a, border) < strengthCap)) return -1.0;
      const double p = chance(graph, a, border);
      return p > level ? p : -1.0;
    }
    return -1.0;
  };
  std::vector<int> others;
  for (int a = 0; a < static_cast<int>(graph.regions.size()); ++a) {
    if (graph.parent[a] != a || graph.regions[a].size == 0) continue;
    TidyNeighbours(graph, a);
    others.clear();
    for (const Border& border : BordersOf(graph, a)) others.push_back(border.label);
    for (const int b : others) {
      if (b < a) continue;  // each pair once
      int length = 0;
      const double p = judge(a, b, length);
      if (p >= 0.0) queue.push({1.0 - p, a, b});
    }
  }
  while (!queue.empty() && graph.alive > 1) {
    const PairEntry entry = queue.top();
    queue.pop();
    const int a = FindRoot(graph.parent, entry.a);
    const int b = FindRoot(graph.parent, entry.b);
    if (a == b) continue;
    int length = 0;
    const double p = judge(a, b, length);
    if (p < 0.0) continue;
    if (1.0 - p > entry.distance) {
      queue.push({1.0 - p, std::min(a, b), std::max(a, b)});
      continue;
    }
    // the smaller part's neighbours (judge tidied its list)
    const RegionSummary& ra = graph.regions[a];
    const RegionSummary& rb = graph.regions[b];
    const int smaller = rb.size < ra.size || (rb.size == ra.size && b < a) ? b : a;
    const int larger = smaller == a ? b : a;
    others.clear();
    for (const Border& border : BordersOf(graph, smaller)) {
      if (border.label != larger) others.push_back(border.label);
    }
    const int root = JoinRegions(graph, a, b);
    if (afterJoin) afterJoin(graph, a, b, root, length);
    for (const int c : others) {
      const int other = FindRoot(graph.parent, c);
      if (other == root) continue;
      const double q = judge(root, other, length);
      if (q >= 0.0) queue.push({1.0 - q, std::min(root, other), std::max(root, other)});
    }
  }
}

}  // namespace vistrel
