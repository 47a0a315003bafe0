// Computes the saliency maps of a peer method for every photo of a folder, so the comparison
// script can score them beside Vistrel's, and times each photo. The peers: minimum-barrier
// (minimum_barrier.h, always built) and, where OpenCV contrib is installed, its spectral-residual
// and fine-grained static saliency.
//
//   peer_saliency <method> <photos dir> <out dir>
//   peer_saliency --methods      (the methods of this build, one a line)
//
// Photos are the folder's .jpg, .jpeg, .png and .bmp files in name order; the map of x.jpg is
// written as <out dir>/x_res.png, 8 bits stretched to 0-255, at the photo's size. The time of a
// photo spans reading it, computing its map and writing it, on one thread; one line per photo,
// then the median.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "minimum_barrier.h"
#ifdef VISTREL_HAVE_CONTRIB
#include <opencv2/saliency.hpp>
#endif

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> ListPhotos(const std::string& dir) {
  std::vector<fs::path> photos;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    std::string extension = entry.path().extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    bool photo =
        extension == ".jpg" || extension == ".jpeg" || extension == ".png" || extension == ".bmp";
    if (entry.is_regular_file() && photo) photos.push_back(entry.path());
  }
  std::sort(photos.begin(), photos.end());
  return photos;
}

// A peer's map of a CV_8UC3 photo, of any size and depth; empty when it fails.
using PeerMethod = std::function<cv::Mat(const cv::Mat&)>;

struct Peer {
  std::string name;
  PeerMethod compute;
};

#ifdef VISTREL_HAVE_CONTRIB
PeerMethod OpenCVMethod(cv::Ptr<cv::saliency::StaticSaliency> method) {
  return [method](const cv::Mat& image) {
    cv::Mat saliency;
    if (!method->computeSaliency(image, saliency)) return cv::Mat();
    return saliency;
  };
}
#endif

std::vector<Peer> Peers() {
  std::vector<Peer> peers;
  peers.push_back({"minimum-barrier",
                   [](const cv::Mat& image) { return vistrel::MinimumBarrierSaliency(image); }});
#ifdef VISTREL_HAVE_CONTRIB
  peers.push_back(
      {"spectral-residual", OpenCVMethod(cv::saliency::StaticSaliencySpectralResidual::create())});
  peers.push_back(
      {"fine-grained", OpenCVMethod(cv::saliency::StaticSaliencyFineGrained::create())});
#endif
  return peers;
}

// Reads, computes and writes one map; false when any step fails.
bool MapPhoto(const PeerMethod& method, const fs::path& photo, const std::string& outPath) {
  cv::Mat image = cv::imread(photo.string(), cv::IMREAD_COLOR);
  if (image.empty()) return false;
  cv::Mat saliency = method(image), map;
  if (saliency.empty()) return false;
  if (saliency.size() != image.size()) {
    cv::resize(saliency, saliency, image.size(), 0, 0, cv::INTER_LINEAR);
  }
  cv::normalize(saliency, map, 0, 255, cv::NORM_MINMAX, CV_8U);
  return cv::imwrite(outPath, map);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<Peer> peers = Peers();
  if (argc == 2 && std::strcmp(argv[1], "--methods") == 0) {
    for (const Peer& peer : peers) std::printf("%s\n", peer.name.c_str());
    return 0;
  }
  const Peer* peer = nullptr;
  for (const Peer& candidate : peers) {
    if (argc == 4 && candidate.name == argv[1]) peer = &candidate;
  }
  if (!peer) {
    std::string names;
    for (const Peer& candidate : peers) names += (names.empty() ? "" : "|") + candidate.name;
    std::fprintf(stderr,
                 "Usage: peer_saliency <%s> <photos dir> <out dir>\n"
                 "       peer_saliency --methods\n",
                 names.c_str());
    return 2;
  }
  std::string photosDir = argv[2], outDir = argv[3];
  std::error_code error;
  if (!fs::is_directory(photosDir, error) || !fs::is_directory(outDir, error)) {
    std::fprintf(stderr, "peer_saliency: %s and %s must both be folders\n", photosDir.c_str(),
                 outDir.c_str());
    return 2;
  }
  cv::setNumThreads(1);  // single-threaded, like Vistrel
  std::vector<fs::path> photos = ListPhotos(photosDir);
  std::vector<double> milliseconds;
  int failed = 0;
  for (size_t i = 0; i < photos.size(); ++i) {
    std::string outPath = (fs::path(outDir) / (photos[i].stem().string() + "_res.png")).string();
    auto start = std::chrono::steady_clock::now();
    bool done = MapPhoto(peer->compute, photos[i], outPath);
    auto stop = std::chrono::steady_clock::now();
    if (!done) {
      std::printf("(%zu/%zu) %s: failed\n", i + 1, photos.size(), photos[i].string().c_str());
      ++failed;
      continue;
    }
    milliseconds.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
    std::printf("(%zu/%zu) %s: %.3f ms\n", i + 1, photos.size(), photos[i].string().c_str(),
                milliseconds.back());
  }
  if (milliseconds.empty()) {
    std::fprintf(stderr, "peer_saliency: no map written from %s\n", photosDir.c_str());
    return 1;
  }
  std::printf("median %.3f ms/image over %zu images\n", Median(milliseconds), milliseconds.size());
  return failed ? 1 : 0;
}
