// Computes the saliency maps of a peer method from OpenCV contrib for every photo of a folder,
// so the comparison script can score them beside Vistrel's, and times each photo.
//
//   peer_saliency <spectral-residual|fine-grained> <photos dir> <out dir>
//
// Photos are the folder's .jpg, .jpeg, .png and .bmp files in name order; the map of x.jpg is
// written as <out dir>/x_res.png, 8 bits stretched to 0-255, at the photo's size. The time of a
// photo spans reading it, computing its map and writing it, on one thread; one line per photo,
// then the median.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/saliency.hpp>
#include <string>
#include <vector>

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

cv::Ptr<cv::saliency::StaticSaliency> MakeMethod(const std::string& name) {
  if (name == "spectral-residual") return cv::saliency::StaticSaliencySpectralResidual::create();
  if (name == "fine-grained") return cv::saliency::StaticSaliencyFineGrained::create();
  return nullptr;
}

// Reads, computes and writes one map; false when any step fails.
bool MapPhoto(cv::saliency::StaticSaliency& method, const fs::path& photo,
              const std::string& outPath) {
  cv::Mat image = cv::imread(photo.string(), cv::IMREAD_COLOR);
  if (image.empty()) return false;
  cv::Mat saliency, map;
  if (!method.computeSaliency(image, saliency) || saliency.empty()) return false;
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
  if (argc != 4 || !MakeMethod(argv[1])) {
    std::fprintf(stderr,
                 "Usage: peer_saliency <spectral-residual|fine-grained> <photos dir> <out dir>\n");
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
  cv::Ptr<cv::saliency::StaticSaliency> method = MakeMethod(argv[1]);
  std::vector<fs::path> photos = ListPhotos(photosDir);
  std::vector<double> milliseconds;
  int failed = 0;
  for (size_t i = 0; i < photos.size(); ++i) {
    std::string outPath = (fs::path(outDir) / (photos[i].stem().string() + "_res.png")).string();
    auto start = std::chrono::steady_clock::now();
    bool done = MapPhoto(*method, photos[i], outPath);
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
