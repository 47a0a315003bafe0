#pragma once

#include <unistd.h>

#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes out of scope.
class TempFolder {
 public:
  TempFolder() {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("vistrel_eval_test_" + std::to_string(getpid()) + "_" + std::to_string(++counter));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Path of sub below the folder, created as a folder when asked.
  std::string Path(const std::string& sub = "", bool makeFolder = false) const {
    std::filesystem::path full = sub.empty() ? path_ : path_ / sub;
    if (makeFolder) std::filesystem::create_directories(full);
    return full.string();
  }

 private:
  std::filesystem::path path_;
};

// An 8-bit grey image of rows x cols from row-major values.
inline cv::Mat Grey(int rows, int cols, std::initializer_list<int> values) {
  CV_Assert(static_cast<int>(values.size()) == rows * cols);
  cv::Mat image(rows, cols, CV_8UC1);
  auto it = values.begin();
  for (int i = 0; i < rows * cols; ++i) image.at<unsigned char>(i / cols, i % cols) = *it++;
  return image;
}

inline void WriteImage(const std::string& path, const cv::Mat& image) {
  if (!cv::imwrite(path, image)) throw std::runtime_error("cannot write " + path);
}
