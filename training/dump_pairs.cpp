// Rows for fitting the same-side model: the pair features of every candidate of the decisions the
// model takes, labelled by a ground-truth mask.
//
// usage: dump_pairs --images DIR --masks DIR [--list FILE] [--every N] [--course fixed|learned]
//                   OUT.csv
//   Photos are DIR/<name>.jpg (or .png) with masks DIR/<name>.png (object where above 127), all of
//   the folder's photos or those named in FILE (one name a line, without extension). Each photo is
//   prepared as the program prepares it and segmented by the fixed rules the segmentation took
//   before the model (least mean-colour difference plus border gradient for a small region's
//   neighbour, weak borders dissolved below the scale's limit): a course that does not depend on
//   the model, so that a retrain gives the same rows.
//   At scales 1 and 2 it writes, per decision:
//     decision 1, a region too small for the scale: one row per neighbour it could join;
//     decision 2, a coarse scale's weak borders: one row per adjacent pair as the dissolving
//       starts, features from the smaller region's side.
//   Columns: photo, decision, scale, group (the decision's number within the photo), label (1
//   when both regions' majority sides of the mask agree), then the pair features
//   (kPairFeatureNames), each a float written to round-trip (%.9g).
//   --every N: keeps only every N-th small-region decision of a photo's scale (all weak-border
//   rows).
//   --course learned: the rows of the segmentation's own course instead (the coarse scales merged
//   by the built-in model as SegmentImage merges them), for fitting a model on the decisions it
//   meets itself; the shipped model is fitted on the fixed rules' course.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <queue>
#include <string>
#include <tuple>
#include <vector>

#include "inscribed_square.h"
#include "lab_colour.h"
#include "merge_regions.h"
#include "over_segment.h"
#include "pair_features.h"
#include "pipeline_stages.h"
#include "region_graph.h"
#include "same_side_model.h"
#include "side_merges.h"
#include "union_find.h"
#include "vistrel/saliency_params.h"
#include "vistrel/segment_image.h"

using namespace vistrel;

namespace {

// the method's own segmentation settings, as the program segments a photo
constexpr SaliencyParams kMethod{};
constexpr int kScaleCount = 3;
constexpr const int* kAreas = kMethod.areas;
constexpr const int* kScales = kMethod.scales;
constexpr int kMarkerWindow = kMethod.markerWindow;
constexpr float kFlatLevel = kMethod.segmentationParam;

struct Options {
  std::string images, masks, list, out;
  int every = 1;
  bool learned = false;  // --course learned
};

// The mask's pixels per label of the graph's map, current for roots.
struct Sides {
  std::vector<int> objectPixels;
  bool OnObject(const RegionGraph& graph, int r) const {
    return 2 * static_cast<int64_t>(objectPixels[r]) > graph.regions[r].size;
  }
  bool Same(const RegionGraph& graph, int a, int b) const {
    return OnObject(graph, a) == OnObject(graph, b);
  }
  void Refresh(RegionGraph& graph, const std::vector<int>& basinPixels) {
    const std::vector<int> roots = RootsOfAll(graph.parent);
    objectPixels.assign(roots.size(), 0);
    for (size_t r = 0; r < roots.size(); ++r) objectPixels[roots[r]] += basinPixels[r];
  }
};

struct Writer {
  FILE* file = nullptr;
  std::string photo;
  int group = 0;
  void Row(const RegionGraph& graph, const PairFeatureState& state, const Sides& sides,
           int decision, int scale, int a, const Border& border) {
    float features[kPairFeatureCount];
    PairFeatures(graph, state, a, border, features);
    std::fprintf(file, "%s,%d,%d,%d,%d", photo.c_str(), decision, scale, group,
                 sides.Same(graph, a, border.label) ? 1 : 0);
    for (float v : features) std::fprintf(file, ",%.9g", static_cast<double>(v));
    std::fputc('\n', file);
  }
};

struct SideEntry {
  int side, size, id;
};
struct LargestFirst {
  bool operator()(const SideEntry& x, const SideEntry& y) const {
    return std::tie(x.side, x.size, x.id) > std::tie(y.side, y.size, y.id);
  }
};

bool IsSmall(const RegionSummary& region, int minArea, int side) {
  return region.size < minArea || region.side < side;
}

// MergeSmallRegions' course, decision for decision, with each decision's candidates written.
void MergeSmallWriting(RegionGraph& graph, PairFeatureState& state, Sides& sides, int scale,
                       int every, Writer& writer) {
  const int minArea = kAreas[scale], side = kScales[scale];
  SquareScratch scratch;
  RefreshSquareSides(graph, side, scratch);
  std::priority_queue<SideEntry, std::vector<SideEntry>, LargestFirst> queue;
  for (int r = 0; r < static_cast<int>(graph.regions.size()); ++r) {
    const RegionSummary& region = graph.regions[r];
    if (graph.parent[r] != r || region.size == 0) continue;
    if (IsSmall(region, minArea, side)) queue.push({region.side, region.size, r});
  }
  int decision = 0;
  while (!queue.empty() && graph.alive > 1) {
    const SideEntry entry = queue.top();
    queue.pop();
    const int id = entry.id;
    if (graph.parent[id] != id || graph.regions[id].size != entry.size) continue;
    TidyNeighbours(graph, id);
    const BorderList list = BordersOf(graph, id);
    const std::vector<Border> borders(list.begin(), list.end());
    if (borders.empty()) continue;
    const bool written = decision++ % every == 0;
    if (written) ++writer.group;
    int nearest = -1;
    double nearestCost = 0.0;
    Border chosen;
    const MeanColour own = MeanOf(graph.regions[id]);
    for (const Border& border : borders) {
      if (written) writer.Row(graph, state, sides, 1, scale, id, border);
      const double cost = std::sqrt(MeanDistanceSquared(own, MeanOf(graph.regions[border.label]))) +
                          border.gradientSum / border.length;
      if (nearest < 0 || cost < nearestCost) {
        nearest = border.label;
        nearestCost = cost;
        chosen = border;
      }
    }
    const int objects = sides.objectPixels[id] + sides.objectPixels[nearest];
    const int root = JoinKeepingSquareSide(graph, id, nearest, side, scratch);
    sides.objectPixels[root] = objects;
    JoinPairFeatures(state, id, nearest, root, chosen.length);
    const RegionSummary& merged = graph.regions[root];
    if (IsSmall(merged, minArea, side)) queue.push({merged.side, merged.size, root});
  }
}

void WriteWeakRows(RegionGraph& graph, const PairFeatureState& state, const Sides& sides, int scale,
                   Writer& writer) {
  ++writer.group;
  for (int a = 0; a < static_cast<int>(graph.regions.size()); ++a) {
    if (graph.parent[a] != a || graph.regions[a].size == 0) continue;
    TidyNeighbours(graph, a);
    for (const Border& border : BordersOf(graph, a)) {
      const RegionSummary& ra = graph.regions[a];
      const RegionSummary& rb = graph.regions[border.label];
      if (ra.size < rb.size || (ra.size == rb.size && a < border.label))
        writer.Row(graph, state, sides, 2, scale, a, border);
    }
  }
}

// The learned course of a coarse scale (MergeScaleBySide with its default settings and the
// built-in model), each small-region decision's candidates and the borders as the dissolving
// starts written as on the fixed rules' course.
void MergeScaleLearnedWriting(RegionGraph& graph, PairFeatureState& state, Sides& sides, int scale,
                              int every, Writer& writer) {
  const SameSideForest forest = BuiltInSameSideModel();
  const SideMergeSettings settings;
  float features[kPairFeatureCount];
  const JoinObserver follow = [&](const RegionGraph&, int a, int b, int root, int length) {
    const int objects = sides.objectPixels[a] + sides.objectPixels[b];
    sides.objectPixels[root] = objects;
    JoinPairFeatures(state, a, b, root, length);
  };
  int decision = 0;
  const NeighbourChoice mostProbable = [&](const RegionGraph& g, int id) {
    const BorderList borders = BordersOf(g, id);
    const bool written = decision++ % every == 0;
    if (written) ++writer.group;
    size_t best = 0;
    float bestP = -1.0f;
    for (size_t k = 0; k < borders.size(); ++k) {
      if (written) writer.Row(g, state, sides, 1, scale, id, borders[k]);
      PairFeatures(g, state, id, borders[k], features);
      const float p = SameSideProbability(forest, features);
      if (p > bestP) {
        best = k;
        bestP = p;
      }
    }
    return best;
  };
  MergeSmallRegions(graph, kAreas[scale], kScales[scale], mostProbable, follow);
  WriteWeakRows(graph, state, sides, scale, writer);
  const SameSideChance chance = [&](const RegionGraph& g, int a, const Border& border) {
    PairFeatures(g, state, a, border, features);
    return static_cast<double>(SameSideProbability(forest, features));
  };
  const double limit = kFlatLevel * static_cast<float>(scale + 1);
  DissolveProbableBorders(graph, chance, settings.weakLevel, settings.strengthCap * limit, follow);
}

// Segments one photo by the fixed rules (or the learned course), writing its rows.
void DumpPhoto(const cv::Mat& image, const cv::Mat& object, int every, bool learned,
               Writer& writer) {
  cv::Mat lab, gradient, basins;
  BgrToLab8(image, lab);
  ColourGradient(lab, gradient);
  OverSegment(lab, gradient, MarkerWindowForSize(image.size(), kMarkerWindow), basins);
  RegionGraph graph = BuildRegionGraph(basins, lab, gradient, image);
  std::vector<int> basinPixels(graph.regions.size(), 0);
  for (int y = 0; y < basins.rows; ++y) {
    const int* label = basins.ptr<int>(y);
    const uchar* inside = object.ptr<uchar>(y);
    for (int x = 0; x < basins.cols; ++x) basinPixels[label[x]] += inside[x] != 0;
  }
  Sides sides;
  MergeSimilarRegions(graph, kFlatLevel);
  MergeSmallRegions(graph, kAreas[0], kScales[0]);
  PairFeatureState learnedState;
  for (int s = 1; s < kScaleCount; ++s) {
    sides.Refresh(graph, basinPixels);
    if (learned) {
      if (s == 1) learnedState = BuildPairFeatureState(graph, lab);
      MergeScaleLearnedWriting(graph, learnedState, sides, s, every, writer);
      continue;
    }
    PairFeatureState state = BuildPairFeatureState(graph, lab);
    MergeSmallWriting(graph, state, sides, s, every, writer);
    WriteWeakRows(graph, state, sides, s, writer);
    MergeWeakBorders(graph, kFlatLevel * static_cast<float>(s + 1));
  }
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--images" && hasValue) {
      options.images = argv[++i];
    } else if (arg == "--masks" && hasValue) {
      options.masks = argv[++i];
    } else if (arg == "--list" && hasValue) {
      options.list = argv[++i];
    } else if (arg == "--course" && hasValue) {
      const std::string course = argv[++i];
      if (course != "fixed" && course != "learned") return false;
      options.learned = course == "learned";
    } else if (arg == "--every" && hasValue) {
      options.every = std::atoi(argv[++i]);
    } else if (!arg.empty() && arg[0] != '-' && options.out.empty()) {
      options.out = arg;
    } else {
      return false;
    }
  }
  return !options.images.empty() && !options.masks.empty() && !options.out.empty() &&
         options.every >= 1;
}

// The photos to dump: paths of the listed names (a .jpg, else a .png), or every photo.
std::vector<std::filesystem::path> PhotosOf(const Options& options) {
  namespace fs = std::filesystem;
  std::vector<fs::path> photos;
  if (options.list.empty()) {
    for (const fs::directory_entry& entry : fs::directory_iterator(options.images)) {
      const std::string extension = entry.path().extension().string();
      if (extension == ".jpg" || extension == ".png") photos.push_back(entry.path());
    }
    std::sort(photos.begin(), photos.end());
    return photos;
  }
  std::ifstream list(options.list);
  std::string name;
  while (std::getline(list, name)) {
    if (name.empty()) continue;
    fs::path photo = fs::path(options.images) / (name + ".jpg");
    if (!fs::exists(photo)) photo = fs::path(options.images) / (name + ".png");
    photos.push_back(photo);
  }
  return photos;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: dump_pairs --images DIR --masks DIR [--list FILE] [--every N] "
                 "[--course fixed|learned] OUT.csv\n");
    return 1;
  }
  cv::setNumThreads(0);
  FILE* out = std::fopen(options.out.c_str(), "w");
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", options.out.c_str());
    return 2;
  }
  std::fprintf(out, "photo,decision,scale,group,label");
  for (const char* name : kPairFeatureNames) std::fprintf(out, ",%s", name);
  std::fputc('\n', out);
  for (const std::filesystem::path& photo : PhotosOf(options)) {
    const cv::Mat read = cv::imread(photo.string(), cv::IMREAD_COLOR);
    const cv::Mat mask = cv::imread(
        (std::filesystem::path(options.masks) / (photo.stem().string() + ".png")).string(),
        cv::IMREAD_GRAYSCALE);
    if (read.empty() || mask.empty() || mask.size() != read.size()) {
      std::fprintf(stderr, "%s: photo or mask unreadable, or their sizes differ\n", photo.c_str());
      return 2;
    }
    const cv::Mat image = SmoothForSegmentation(read);
    Writer writer;
    writer.file = out;
    writer.photo = photo.stem().string();
    DumpPhoto(image, mask > 127, options.every, options.learned, writer);
  }
  std::fclose(out);
  return 0;
}
