// Question: when a large photo is analysed at a working size, which way of bringing its map back
// to the photo's size scores best at full size, and at which working size?
// Answer (dev photos enlarged 4 and 8 times; work_size_study.sh runs it, docs/large-photos.md
// has the tables): the five ways score within 0.002 of each other, the guided filter as well as
// any and the fastest of those that follow the photo's edges; a working size of 480 keeps max F
// within 0.001 of the published-size map's or above it.
//
// usage: work_size_study OUT FACTOR WORKSIZES METHODS [--limit N] [--part K/P] folder...
//   Each folder holds images/<name>.jpg and masks/<name>.png. Every photo is enlarged FACTOR
//   times with cubic interpolation (its mask the same way, then object above 128), shrunk to each
//   working size of WORKSIZES (comma-separated) by area averaging as the library does, analysed,
//   and its map brought back by each method of METHODS (comma-separated):
//     bilinear           a plain bilinear enlargement
//     guided-R-EPS       the library's guided filter, radius R at the working size, eps EPS
//     dt-SS-SR           the bilinear enlargement filtered by the domain transform guided by the
//                        full photo (spatial sigma SS in full-size pixels, range sigma SR levels)
//     jbu-SS-SR          joint bilateral upsampling: the working-size map's values weighted by
//                        distance (sigma SS working-size pixels) and by the colour difference of
//                        the full pixel and the working-size pixel (sigma SR levels)
//     paint              the finest regions drawn again at full size: a full pixel takes the
//                        score of the neighbouring finest region whose mean full-size colour is
//                        nearest its own
//     full               no working size: the photo analysed at its full size
//     published          the map of the photo at its published size, enlarged bilinearly (how
//                        the published-size map itself scores at the enlarged size)
//   Writes OUT/x<FACTOR>/masks/<name>.png and OUT/x<FACTOR>/ws<N>/<method>/<name>_res.png
//   (full, published: OUT/x<FACTOR>/full/, OUT/x<FACTOR>/published/). FACTOR 1 with method full
//   gives the maps at the published size.
//   --limit N: the first N photos of each folder; --part K/P: every P-th photo from the K-th.
//   At the end, the mean time of each way of bringing the map back per photo, on one thread
//   (paint with the segmentation that gives it the finest labels).

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "domain_transform.h"
#include "photo_list.h"
#include "pipeline_stages.h"
#include "vistrel/saliency_pipeline.h"
#include "vistrel/segment_image.h"
#include "work_size.h"

namespace {

using vistrel::SaliencyParams;

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator)) parts.push_back(part);
  return parts;
}

cv::Mat Bilinear(const cv::Mat& smallMap, cv::Size size) {
  cv::Mat map;
  cv::resize(smallMap, map, size, 0, 0, cv::INTER_LINEAR);
  return map;
}

// The bilinear enlargement smoothed by three iterations of the domain transform whose steps are
// those of the full photo.
cv::Mat JointDomainTransform(const cv::Mat& smallMap, const cv::Mat& photo, float sigmaSpatial,
                             float sigmaRange) {
  cv::Mat guide;
  photo.convertTo(guide, CV_32F);
  cv::Mat dH, dV;
  vistrel::DomainTransformDerivatives(guide, sigmaSpatial, sigmaRange, dH, dV);
  guide.release();
  cv::Mat map;
  Bilinear(smallMap, photo.size()).convertTo(map, CV_32F);
  cv::Mat wH(dH.size(), CV_32F), wV(dV.size(), CV_32F);
  constexpr int kIterations = 3;
  for (int i = 0; i < kIterations; ++i) {
    const double sigmaH = sigmaSpatial * std::sqrt(3.0) * std::pow(2.0, kIterations - (i + 1)) /
                          std::sqrt(std::pow(4.0, kIterations) - 1);
    const double a = std::exp(-std::sqrt(2.0) / sigmaH);
    for (size_t k = 0; k < dH.total(); ++k) {
      wH.ptr<float>()[k] = static_cast<float>(std::pow(a, dH.ptr<float>()[k]));
      wV.ptr<float>()[k] = static_cast<float>(std::pow(a, dV.ptr<float>()[k]));
    }
    vistrel::RecursiveFilterHorizontal(map, wH);
    vistrel::RecursiveFilterVertical(map, wV);
  }
  cv::Mat result;
  map.convertTo(result, CV_8U);
  return result;
}

// Joint bilateral upsampling over the 5 x 5 working-size pixels around each full pixel's place.
cv::Mat JointBilateral(const cv::Mat& smallMap, const cv::Mat& smallPhoto, const cv::Mat& photo,
                       float sigmaSpatial, float sigmaRange) {
  std::vector<float> rangeWeight(3 * 255 * 255 + 1);
  for (size_t d = 0; d < rangeWeight.size(); ++d) {
    rangeWeight[d] =
        static_cast<float>(std::exp(-static_cast<double>(d) / (2.0 * sigmaRange * sigmaRange)));
  }
  const double rx = static_cast<double>(smallMap.cols) / photo.cols;
  const double ry = static_cast<double>(smallMap.rows) / photo.rows;
  constexpr int kReach = 2;
  cv::Mat result(photo.size(), CV_8UC1);
  for (int y = 0; y < photo.rows; ++y) {
    const double sy = (y + 0.5) * ry - 0.5;
    const int cy = static_cast<int>(std::lround(sy));
    float wy[2 * kReach + 1];
    for (int j = -kReach; j <= kReach; ++j) {
      const double d = cy + j - sy;
      wy[j + kReach] = static_cast<float>(std::exp(-d * d / (2.0 * sigmaSpatial * sigmaSpatial)));
    }
    const cv::Vec3b* pixel = photo.ptr<cv::Vec3b>(y);
    unsigned char* out = result.ptr<unsigned char>(y);
    for (int x = 0; x < photo.cols; ++x) {
      const double sx = (x + 0.5) * rx - 0.5;
      const int cx = static_cast<int>(std::lround(sx));
      float sum = 0, weights = 0;
      for (int j = -kReach; j <= kReach; ++j) {
        const int qy = cy + j;
        if (qy < 0 || qy >= smallMap.rows) continue;
        const cv::Vec3b* smallRow = smallPhoto.ptr<cv::Vec3b>(qy);
        const unsigned char* mapRow = smallMap.ptr<unsigned char>(qy);
        for (int i = -kReach; i <= kReach; ++i) {
          const int qx = cx + i;
          if (qx < 0 || qx >= smallMap.cols) continue;
          const double d = qx - sx;
          const float wx =
              static_cast<float>(std::exp(-d * d / (2.0 * sigmaSpatial * sigmaSpatial)));
          int colour = 0;
          for (int c = 0; c < 3; ++c) {
            const int step = pixel[x][c] - smallRow[qx][c];
            colour += step * step;
          }
          const float w = wx * wy[j + kReach] * rangeWeight[colour];
          sum += w * mapRow[qx];
          weights += w;
        }
      }
      out[x] =
          static_cast<unsigned char>(weights > 0 ? std::min(255.0f, sum / weights + 0.5f) : 0.0f);
    }
  }
  return result;
}

// The finest labels of the working-size photo, as the pipeline segments it.
cv::Mat FinestLabels(const cv::Mat& smallPhoto, const SaliencyParams& params) {
  const cv::Mat smoothed = vistrel::SmoothForSegmentation(smallPhoto, params);
  cv::Mat labels[3], segments[3];
  for (int s = 0; s < 3; ++s) {
    labels[s].create(smoothed.size(), CV_32SC1);
    segments[s].create(smoothed.size(), CV_8UC3);
  }
  vistrel::SegmentImage(smoothed, labels, segments, params.areas, params.scales, 3,
                        params.markerWindow, params.segmentationParam);
  return labels[0];
}

// Each full pixel takes the score of whichever finest region among the 2 x 2 working-size pixels
// around its place has the mean full-size colour nearest its own; a region's colour is the mean
// of the full pixels whose nearest working-size pixel it holds.
cv::Mat PaintRegions(const cv::Mat& smallMap, const cv::Mat& labels, const cv::Mat& photo) {
  double largest = 0;
  cv::minMaxLoc(labels, nullptr, &largest);
  const int count = static_cast<int>(largest) + 1;
  std::vector<double> sums(3 * count, 0.0), pixels(count, 0.0);
  std::vector<int> score(count, 0);
  for (int y = 0; y < labels.rows; ++y) {
    for (int x = 0; x < labels.cols; ++x) {
      score[labels.at<int>(y, x)] = smallMap.at<unsigned char>(y, x);
    }
  }
  const double rx = static_cast<double>(labels.cols) / photo.cols;
  const double ry = static_cast<double>(labels.rows) / photo.rows;
  const auto nearest = [](double at, int length) {
    return std::clamp(static_cast<int>(at), 0, length - 1);
  };
  for (int y = 0; y < photo.rows; ++y) {
    const int* labelRow = labels.ptr<int>(nearest((y + 0.5) * ry, labels.rows));
    const cv::Vec3b* pixel = photo.ptr<cv::Vec3b>(y);
    for (int x = 0; x < photo.cols; ++x) {
      const int label = labelRow[nearest((x + 0.5) * rx, labels.cols)];
      for (int c = 0; c < 3; ++c) sums[3 * label + c] += pixel[x][c];
      pixels[label] += 1;
    }
  }
  std::vector<float> mean(3 * count, 0.0f);
  for (int k = 0; k < count; ++k) {
    for (int c = 0; c < 3 && pixels[k] > 0; ++c) {
      mean[3 * k + c] = static_cast<float>(sums[3 * k + c] / pixels[k]);
    }
  }
  cv::Mat result(photo.size(), CV_8UC1);
  for (int y = 0; y < photo.rows; ++y) {
    const double sy = std::clamp((y + 0.5) * ry - 0.5, 0.0, labels.rows - 1.0);
    const int y0 = static_cast<int>(sy);
    const int y1 = std::min(y0 + 1, labels.rows - 1);
    const cv::Vec3b* pixel = photo.ptr<cv::Vec3b>(y);
    for (int x = 0; x < photo.cols; ++x) {
      const double sx = std::clamp((x + 0.5) * rx - 0.5, 0.0, labels.cols - 1.0);
      const int x0 = static_cast<int>(sx);
      const int x1 = std::min(x0 + 1, labels.cols - 1);
      const int candidates[4] = {labels.at<int>(y0, x0), labels.at<int>(y0, x1),
                                 labels.at<int>(y1, x0), labels.at<int>(y1, x1)};
      int best = candidates[0];
      float bestDistance = 1e30f;
      for (const int label : candidates) {
        float distance = 0;
        for (int c = 0; c < 3; ++c) distance += std::fabs(pixel[x][c] - mean[3 * label + c]);
        if (distance < bestDistance) {
          bestDistance = distance;
          best = label;
        }
      }
      result.at<unsigned char>(y, x) = static_cast<unsigned char>(score[best]);
    }
  }
  return result;
}

void Write(const std::string& path, const cv::Mat& image) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  if (!cv::imwrite(path, image, {cv::IMWRITE_PNG_COMPRESSION, 1})) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(1);
  if (argc < 6) {
    std::fprintf(stderr,
                 "usage: work_size_study OUT FACTOR WORKSIZES METHODS [--limit N] "
                 "[--part K/P] folder...\n");
    return 2;
  }
  const std::string out = argv[1];
  const int factor = std::atoi(argv[2]);
  std::vector<int> workSizes;
  for (const std::string& w : Split(argv[3], ',')) workSizes.push_back(std::atoi(w.c_str()));
  const std::vector<std::string> methods = Split(argv[4], ',');
  size_t limit = 0;
  int part = 0, parts = 1;
  std::vector<std::string> folders;
  for (int i = 5; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--limit" && i + 1 < argc) {
      limit = static_cast<size_t>(std::atoi(argv[++i]));
    } else if (word == "--part" && i + 1 < argc) {
      std::sscanf(argv[++i], "%d/%d", &part, &parts);
    } else {
      folders.push_back(word);
    }
  }
  const std::string root = out + "/x" + std::to_string(factor) + "/";
  int index = 0;
  std::map<std::string, std::pair<double, int>> times;  // method: milliseconds, photos
  for (const std::string& folder : folders) {
    std::vector<std::string> photos = ListPhotos(folder + "/images");
    if (limit > 0 && photos.size() > limit) photos.resize(limit);
    for (const std::string& path : photos) {
      if (index++ % parts != part) continue;
      const std::string name = vistrel::GetBaseName(path);
      const cv::Mat original = cv::imread(path, cv::IMREAD_COLOR);
      const cv::Mat mask = cv::imread(folder + "/masks/" + name + ".png", cv::IMREAD_GRAYSCALE);
      const cv::Size size(original.cols * factor, original.rows * factor);
      cv::Mat photo = original, bigMask = mask;
      if (factor != 1) {
        cv::resize(original, photo, size, 0, 0, cv::INTER_CUBIC);
        cv::resize(mask, bigMask, size, 0, 0, cv::INTER_CUBIC);
        cv::threshold(bigMask, bigMask, 128, 255, cv::THRESH_BINARY);
      }
      Write(root + "masks/" + name + ".png", bigMask);
      for (const std::string& method : methods) {
        if (method == "full") {
          Write(root + "full/" + name + "_res.png", vistrel::ComputeSaliencyMap(photo));
        } else if (method == "published") {
          Write(root + "published/" + name + "_res.png",
                Bilinear(vistrel::ComputeSaliencyMap(original), size));
        }
      }
      for (const int workSize : workSizes) {
        if (workSize < 1) continue;
        const cv::Mat small = vistrel::ShrinkToWorkSize(photo, workSize);
        const cv::Mat smallMap = vistrel::ComputeSaliencyMap(small);
        cv::Mat labels;
        for (const std::string& method : methods) {
          const std::vector<std::string> fields = Split(method, '-');
          cv::Mat map;
          if (fields[0] == "full" || fields[0] == "published") continue;
          const auto start = std::chrono::steady_clock::now();
          if (fields[0] == "bilinear") {
            map = Bilinear(smallMap, size);
          } else if (fields[0] == "guided" && fields.size() == 3) {
            vistrel::GuidedUpsampling settings;
            settings.radius = std::atoi(fields[1].c_str());
            settings.eps = std::strtof(fields[2].c_str(), nullptr);
            map = vistrel::BringMapBack(smallMap, small, photo, settings);
          } else if (fields[0] == "dt" && fields.size() == 3) {
            map = JointDomainTransform(smallMap, photo, std::strtof(fields[1].c_str(), nullptr),
                                       std::strtof(fields[2].c_str(), nullptr));
          } else if (fields[0] == "jbu" && fields.size() == 3) {
            map = JointBilateral(smallMap, small, photo, std::strtof(fields[1].c_str(), nullptr),
                                 std::strtof(fields[2].c_str(), nullptr));
          } else if (fields[0] == "paint") {
            if (labels.empty()) labels = FinestLabels(small, SaliencyParams{});
            map = PaintRegions(smallMap, labels, photo);
          } else {
            std::fprintf(stderr, "unknown method %s\n", method.c_str());
            return 2;
          }
          std::pair<double, int>& time = times[method];
          time.first +=
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count();
          ++time.second;
          Write(root + "ws" + std::to_string(workSize) + "/" + method + "/" + name + "_res.png",
                map);
        }
      }
      std::printf("%s\n", name.c_str());
      std::fflush(stdout);
    }
  }
  for (const auto& [method, time] : times) {
    std::printf("%s: %.1f ms per photo (%d)\n", method.c_str(), time.first / time.second,
                time.second);
  }
  return 0;
}
