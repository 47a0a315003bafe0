// Chooses the free settings of the minimum-barrier peer on one half of folders with masks and
// shows them on the other, so the peer is compared neither handicapped nor fitted to the photos
// it is scored on.
//
//   build/studies/peers/minimum_barrier_tune [--colours lab,bgr] [--variants mb,mb+]
//                                    [--smoothing 0,25,50] [--slopes 0,5,10,20] <folder> ...
//
//   folder  holds images/ (photos) and masks/ (x.png for photo x.jpg)
//   lists   the values of each setting to try (defaults shown); every combination is tried
//
// Every setting of the grid (colour space, with or without the boosted variant's
// backgroundness, smoothing scale, sigmoid slope; the rest as the published method has them)
// maps every photo in memory; one line per setting gives max F of both protocols and MAE per
// folder for half A (1st, 3rd, ... photo in sorted name order), half B and all photos. The
// settings are to be chosen on half A alone.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "folder_eval.h"
#include "metrics.h"
#include "minimum_barrier.h"

using namespace vistrel;

namespace {

struct Photo {
  cv::Mat image;
  cv::Mat mask;  // binary, at the photo's size
};

std::vector<Photo> ReadFolder(const std::string& folder) {
  std::vector<Photo> photos;
  for (const EvalItem& item : ListItems(folder + "/masks", folder + "/images")) {
    if (item.maskPath.empty()) continue;
    Photo photo;
    photo.image = cv::imread(item.photoPath, cv::IMREAD_COLOR);
    const cv::Mat mask = cv::imread(item.maskPath, cv::IMREAD_GRAYSCALE);
    if (photo.image.empty() || mask.empty() || mask.size() != photo.image.size()) {
      std::fprintf(stderr, "minimum_barrier_tune: %s left out (unreadable or sizes differ)\n",
                   item.photoPath.c_str());
      continue;
    }
    photo.mask = BinarizeMask(mask);
    photos.push_back(photo);
  }
  return photos;
}

// The comma-separated items of text.
std::vector<std::string> Items(const char* text) {
  std::vector<std::string> items;
  std::stringstream stream(text);
  for (std::string item; std::getline(stream, item, ',');) items.push_back(item);
  return items;
}

bool ParseNumbers(const char* text, std::vector<double>& numbers) {
  numbers.clear();
  for (const std::string& item : Items(text)) {
    char* end = nullptr;
    const double value = std::strtod(item.c_str(), &end);
    if (item.empty() || *end != '\0' || value < 0) return false;
    numbers.push_back(value);
  }
  return !numbers.empty();
}

// Items of text that are all either first or second, as flags (true for first).
bool ParseChoice(const char* text, const char* first, const char* second,
                 std::vector<bool>& flags) {
  flags.clear();
  for (const std::string& item : Items(text)) {
    if (item != first && item != second) return false;
    flags.push_back(item == first);
  }
  return !flags.empty();
}

std::string Describe(const MinimumBarrierSettings& s) {
  char text[96];
  std::snprintf(text, sizeof text, "%s %s smooth %-3g sigmoid %-3g", s.labColours ? "Lab" : "BGR",
                s.backgroundness ? "MB+" : "MB ", s.smoothingScale, s.sigmoidSlope);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<bool> labs = {true, false}, boosts = {false, true};
  std::vector<double> smoothings = {0, 25, 50}, slopes = {0, 5, 10, 20};
  int first = 1;
  for (; first + 1 < argc && std::strncmp(argv[first], "--", 2) == 0; first += 2) {
    const std::string option = argv[first];
    const char* value = argv[first + 1];
    const bool good = option == "--colours"     ? ParseChoice(value, "lab", "bgr", labs)
                      : option == "--variants"  ? ParseChoice(value, "mb+", "mb", boosts)
                      : option == "--smoothing" ? ParseNumbers(value, smoothings)
                      : option == "--slopes"    ? ParseNumbers(value, slopes)
                                                : false;
    if (!good) {
      first = argc;
      break;
    }
  }
  if (first >= argc || std::strncmp(argv[first], "--", 2) == 0) {
    std::fprintf(stderr,
                 "Usage: minimum_barrier_tune [--colours lab,bgr] [--variants mb,mb+]\n"
                 "         [--smoothing 0,25,50] [--slopes 0,5,10,20] <folder> ...\n");
    return 2;
  }
  cv::setNumThreads(1);
  std::vector<std::string> names;
  std::vector<std::vector<Photo>> folders;
  for (int i = first; i < argc; ++i) {
    names.push_back(argv[i]);
    folders.push_back(ReadFolder(argv[i]));
    if (folders.back().empty()) {
      std::fprintf(stderr, "minimum_barrier_tune: no photo with a mask in %s\n", argv[i]);
      return 2;
    }
  }

  std::vector<MinimumBarrierSettings> grid;
  for (const bool lab : labs) {
    for (const bool boosted : boosts) {
      for (const double smoothing : smoothings) {
        for (const double slope : slopes) {
          MinimumBarrierSettings s;
          s.labColours = lab;
          s.backgroundness = boosted;
          s.smoothingScale = smoothing;
          s.sigmoidSlope = slope;
          grid.push_back(s);
        }
      }
    }
  }

  std::printf("each cell: max F F-avg, max F PR-avg, MAE; per folder: half A | half B | all\n");
  std::printf("%-34s", "setting");
  for (const std::string& name : names) std::printf(" | %-64s", name.c_str());
  std::printf("\n");
  for (const MinimumBarrierSettings& settings : grid) {
    std::printf("%-34s", Describe(settings).c_str());
    for (const std::vector<Photo>& photos : folders) {
      std::vector<ImageScores> halves[2], all;
      for (size_t i = 0; i < photos.size(); ++i) {
        const cv::Mat map = MinimumBarrierSaliency(photos[i].image, settings);
        const ImageScores scores = ScoreImage(NormalizeMap(map), photos[i].mask);
        halves[i % 2].push_back(scores);
        all.push_back(scores);
      }
      for (const std::vector<ImageScores>* part : {&halves[0], &halves[1], &all}) {
        const MethodSummary summary = SummarizeImages(*part);
        std::printf(" | %.4f %.4f %.4f", summary.fAveragedMaxF, summary.prAveragedMaxF,
                    summary.mae);
      }
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}
