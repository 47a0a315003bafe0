// map_photo PHOTO MAP: writes the saliency map of PHOTO to MAP (a PNG file).
#include <vistrel/saliency_pipeline.h>

#include <cstdio>
#include <opencv2/imgcodecs.hpp>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: map_photo PHOTO MAP\n");
    return 2;
  }
  const cv::Mat photo = cv::imread(argv[1], cv::IMREAD_COLOR);
  if (photo.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const cv::Mat map = vistrel::ComputeSaliencyMap(photo, vistrel::SaliencyParams{});
  return cv::imwrite(argv[2], map) ? 0 : 1;
}
