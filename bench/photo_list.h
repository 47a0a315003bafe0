#pragma once
// What the benchmarks share: the photos of a folder, listed the way the program lists its inputs,
// and the sizes of the upscaled photos they are asked for.

#include <algorithm>
#include <cstdio>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "run_setup.h"

// The .jpg, .jpeg, .png and .bmp files of a folder, full paths in byte order of their names.
inline std::vector<std::string> ListPhotos(const std::string& folder) {
  const std::string directory = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  std::vector<std::string> photos;
  for (const char* pattern : {"*.jpg", "*.jpeg", "*.png", "*.bmp"}) {
    std::vector<std::string> names;
    vistrel::ListImageFiles(directory + pattern, names);
    for (const std::string& name : names) photos.push_back(directory + name);
  }
  std::sort(photos.begin(), photos.end());
  return photos;
}

// A size written "WIDTHxHEIGHT" (both at least 1).
inline bool ParseSize(const char* text, cv::Size& size) {
  int w = 0, h = 0;
  char x = 0;
  if (std::sscanf(text, "%d%c%d", &w, &x, &h) != 3 || x != 'x' || w < 1 || h < 1) return false;
  size = cv::Size(w, h);
  return true;
}
