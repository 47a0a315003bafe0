#pragma once
// The photos of a folder for the benchmarks: its .jpg, .jpeg, .png and .bmp files, full paths in
// byte order of their names, listed the way the program lists its inputs.

#include <algorithm>
#include <string>
#include <vector>

#include "run_setup.h"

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
