// The Python module vistrel._vistrel: the saliency pipeline, the segmentation, the program's run
// set-up and the evaluation, for numpy arrays. Every argument is checked here, before any work,
// so a bad call raises a Python exception instead of reaching a precondition of the library; the
// computation runs on copies with the GIL released, so Python threads overlap.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "batch.h"
#include "eval_command.h"
#include "image_header.h"
#include "image_integrity.h"
#include "photo_file.h"
#include "pipeline_stages.h"
#include "process_image.h"
#include "run_setup.h"
#include "vistrel/message_layout_error.h"
#include "vistrel/saliency_pipeline.h"
#include "vistrel/segment_image.h"

namespace py = pybind11;

namespace vistrel {
namespace {

// Largest array accepted, in pixels: the program's limit for photos.
constexpr long long kMaxPixels = kDefaultMaxPixels;

constexpr int kScaleCount = 3;

// A short text for a value in an error message: its repr, cut after a few dozen characters, so
// that a message never holds a whole array.
std::string ShortRepr(const py::handle& value) {
  constexpr size_t kLongest = 40;
  std::string text = py::repr(value);
  if (text.size() > kLongest) text = text.substr(0, kLongest) + "...";
  return text;
}

std::string TypeName(const py::handle& value) {
  return py::str(py::type::of(value).attr("__name__"));
}

// The parameter block for the second and third scales, checked by the program's own rule. Any
// sequence of two integers (Python or numpy) is taken; the message names the argument and the
// offending value, never the image.
SaliencyParams ParamsForScales(const py::handle& scales) {
  const std::string rule =
      "scales must be two whole numbers from 1 to 46340, the second and third scale";
  if (py::isinstance<py::str>(scales) || py::isinstance<py::bytes>(scales) ||
      !py::isinstance<py::sequence>(scales)) {
    throw py::type_error(rule + " (got " + TypeName(scales) + ")");
  }
  const py::sequence items = py::reinterpret_borrow<py::sequence>(scales);
  if (items.size() != 2) {
    throw py::value_error(rule + " (got " + std::to_string(items.size()) +
                          (items.size() == 1 ? " value)" : " values)"));
  }
  SaliencyParams params;
  for (int s = 1; s < kScaleCount; ++s) {
    const py::object item = items[s - 1];
    if (py::isinstance<py::bool_>(item) || !PyIndex_Check(item.ptr())) {
      throw py::type_error(rule + " (got " + ShortRepr(item) + ")");
    }
    const auto whole = py::reinterpret_steal<py::object>(PyNumber_Index(item.ptr()));
    if (!whole) throw py::error_already_set();
    const std::string digits = py::str(whole);
    int scale = 0;
    if (!ParseScale(digits, scale)) {
      throw py::value_error(rule + " (got " + digits + ")");
    }
    params.scales[s] = scale;
    params.areas[s] = scale * scale;
  }
  return params;
}

bool SmoothFlag(const py::handle& smooth) {
  if (!py::isinstance<py::bool_>(smooth) &&
      !py::isinstance(smooth, py::module_::import("numpy").attr("bool_"))) {
    throw py::type_error("smooth must be True or False (got " + ShortRepr(smooth) + ")");
  }
  return smooth.cast<bool>();
}

std::string ShapeText(const py::array& array) {
  std::string text = "(";
  for (py::ssize_t d = 0; d < array.ndim(); ++d) {
    if (d > 0) text += ", ";
    text += std::to_string(array.shape(d));
  }
  return text + (array.ndim() == 1 ? ",)" : ")");
}

// The photo as the program loads it: three 8-bit channels, blue, green, red, in a new continuous
// matrix owned by the caller. Grey photos get their value in every channel and four-channel
// photos lose the fourth, as cv::imread(path, IMREAD_COLOR) converts them.
cv::Mat PhotoFromArray(const py::handle& object) {
  if (!py::isinstance<py::array>(object)) {
    throw py::type_error("image must be a numpy array (got " + TypeName(object) + ")");
  }
  const py::array array = py::reinterpret_borrow<py::array>(object);
  if (!array.dtype().is(py::dtype::of<uint8_t>())) {
    // the image library reduces 16-bit files to 8 bits in more than one way (PNG drops the low
    // byte, colour TIFF rounds), so no one conversion here would give the program's map
    std::string hint;
    if (array.dtype().is(py::dtype::of<uint16_t>())) {
      hint = "; vistrel.load_photo(path) reads a 16-bit file as the program does";
    }
    throw py::type_error("image must be of dtype uint8 (got " +
                         std::string(py::str(array.dtype())) + ")" + hint);
  }
  const py::ssize_t ndim = array.ndim();
  const py::ssize_t channels = ndim == 3 ? array.shape(2) : 1;
  if (!(ndim == 2 || (ndim == 3 && (channels == 1 || channels == 3 || channels == 4)))) {
    throw py::value_error(
        "image must be H x W (grey), H x W x 3 (blue, green, red) or H x W x 4 (got shape " +
        ShapeText(array) + ")");
  }
  const long long rows = array.shape(0);
  const long long cols = array.shape(1);
  if (rows == 0 || cols == 0) {
    throw py::value_error("image is empty (shape " + ShapeText(array) + ")");
  }
  if (rows * cols > kMaxPixels) {
    throw py::value_error("image has " + std::to_string(rows * cols) +
                          " pixels, more than the limit of " + std::to_string(kMaxPixels));
  }
  // a C-ordered copy when the array is strided, reversed or Fortran-ordered
  const auto dense = py::array_t<uint8_t, py::array::c_style>::ensure(array);
  if (!dense) throw py::error_already_set();
  const cv::Mat view(static_cast<int>(rows), static_cast<int>(cols),
                     CV_8UC(static_cast<int>(channels)), const_cast<uint8_t*>(dense.data()));
  cv::Mat photo;
  if (channels == 1) {
    cv::cvtColor(view, photo, cv::COLOR_GRAY2BGR);
  } else if (channels == 4) {
    cv::cvtColor(view, photo, cv::COLOR_BGRA2BGR);
  } else {
    photo = view.clone();
  }
  return photo;
}

template <typename T>
py::array_t<T> ArrayFromMat(const cv::Mat& mat) {
  CV_Assert(mat.isContinuous() && mat.elemSize1() == sizeof(T));
  std::vector<py::ssize_t> shape = {mat.rows, mat.cols};
  if (mat.channels() > 1) shape.push_back(mat.channels());
  py::array_t<T> array(shape);
  std::copy_n(mat.ptr<T>(), mat.total() * mat.channels(), array.mutable_data());
  return array;
}

// A working size of 0 (the photo's own size) or 1 to the program's largest.
int CheckedWorkSize(long long workSize) {
  if (workSize < 0 || workSize > kLargestWorkSize) {
    throw py::value_error("work_size must be a whole number from 1 to " +
                          std::to_string(kLargestWorkSize) + " (got " + std::to_string(workSize) +
                          ")");
  }
  return static_cast<int>(workSize);
}

py::array_t<uint8_t> SaliencyMapOf(const py::handle& image, const py::handle& scales,
                                   long long workSize) {
  SaliencyParams params = ParamsForScales(scales);
  params.workSize = CheckedWorkSize(workSize);
  const cv::Mat photo = PhotoFromArray(image);
  cv::Mat map;
  {
    py::gil_scoped_release unlocked;
    map = ComputeSaliencyMap(photo, params);
  }
  return ArrayFromMat<uint8_t>(map);
}

py::tuple SegmentationOf(const py::handle& image, const py::handle& scales,
                         const py::handle& smoothFlag) {
  const SaliencyParams params = ParamsForScales(scales);
  const bool smooth = SmoothFlag(smoothFlag);
  const cv::Mat photo = PhotoFromArray(image);
  cv::Mat labelMaps[kScaleCount];
  cv::Mat segmentImages[kScaleCount];
  {
    py::gil_scoped_release unlocked;
    const cv::Mat input = smooth ? SmoothForSegmentation(photo, params) : photo;
    SegmentImage(input, labelMaps, segmentImages, params.areas, params.scales, kScaleCount,
                 params.markerWindow, params.segmentationParam);
  }
  py::tuple labels(kScaleCount);
  py::tuple segments(kScaleCount);
  for (int s = 0; s < kScaleCount; ++s) {
    labels[s] = ArrayFromMat<int32_t>(labelMaps[s]);
    segments[s] = ArrayFromMat<uint8_t>(segmentImages[s]);
  }
  return py::make_tuple(labels, segments);
}

const char* OutcomeName(PhotoOutcome outcome) {
  switch (outcome) {
    case PhotoOutcome::kMapWritten:
      return "mapped";
    case PhotoOutcome::kMapWrittenFromDamagedFile:
      return "mapped from a damaged file";
    case PhotoOutcome::kRefused:
      return "refused";
    case PhotoOutcome::kUnreadable:
    default:
      return "unreadable";
  }
}

// The program's work on one photo file short of writing the map: loads it as the program does
// (refused above maxPixels, damage found, decoded) and computes its map. When existingMap names
// a file, that file is kept if it is a whole map of the photo (outcome "kept", no map computed)
// and otherwise named in the messages and made again. Returns (outcome, the program's messages
// about the file, the map encoded as PNG byte for byte as the program writes it or None).
// Exceptions of the pipeline pass to the caller as Python exceptions.
py::tuple MapPhotoFile(const std::string& path, const py::handle& scales, long long maxPixels,
                       const std::string& existingMap, long long workSize) {
  SaliencyParams params = ParamsForScales(scales);
  params.workSize = CheckedWorkSize(workSize);
  if (maxPixels < 1) throw py::value_error("max_pixels must be at least 1");
  LoadedPhoto photo;
  std::vector<uchar> png;
  bool kept = false;
  {
    py::gil_scoped_release unlocked;
    photo = LoadPhoto(path, maxPixels);
    if (!photo.image.empty() && !existingMap.empty()) {
      const std::string problem = MapFileProblem(existingMap, {photo.image.size()});
      kept = problem.empty();
      if (!kept) {
        photo.problems += "The map '" + existingMap + "' of \"" + path + "\" is not whole (" +
                          problem + "); it is made again.\n";
      }
    }
    if (!photo.image.empty() && !kept) {
      const cv::Mat map = ComputeSaliencyMap(photo.image, params);
      if (!cv::imencode(".png", map, png)) throw std::runtime_error("PNG encoding failed");
    }
  }
  if (kept) return py::make_tuple("kept", photo.problems, py::none());
  py::object encoded = py::none();
  if (!photo.image.empty()) {
    encoded = py::bytes(reinterpret_cast<const char*>(png.data()), png.size());
  }
  return py::make_tuple(OutcomeName(photo.outcome), photo.problems, encoded);
}

// A photo file as the program loads it (header checked against maxPixels, EXIF orientation
// applied, 16-bit and alpha reduced to three 8-bit channels). Returns (outcome, the program's
// messages about the file, rows x columns x 3 uint8 array or None).
py::tuple LoadPhotoFile(const std::string& path, long long maxPixels) {
  if (maxPixels < 1) throw py::value_error("max_pixels must be at least 1");
  LoadedPhoto photo;
  {
    py::gil_scoped_release unlocked;
    photo = LoadPhoto(path, maxPixels);
  }
  py::object image = py::none();
  if (!photo.image.empty()) image = ArrayFromMat<uint8_t>(photo.image);
  return py::make_tuple(OutcomeName(photo.outcome), photo.problems, image);
}

// The program's run set-up for the words of its command line (program, options, in_img,
// out_dir [, scale2, scale3]): prints what the program prints and writes param.txt. Returns
// (status, [(photo path, base name, map path)] in the program's order, (scale2, scale3), the
// pixel limit, the working size or 0); the list is empty when the run is not to go ahead.
py::tuple PrepareProgramRun(const std::vector<std::string>& words, bool writeRunLog) {
  std::vector<std::string> copies = words;
  std::vector<char*> argv;
  for (std::string& word : copies) argv.push_back(word.data());
  argv.push_back(nullptr);
  RunSetup run;
  run.writeRunLog = writeRunLog;
  int status = 0;
  std::vector<std::tuple<std::string, std::string, std::string>> photos;
  std::fflush(stdout);
  if (PrepareRun(static_cast<int>(words.size()), argv.data(), run, status)) {
    for (const std::string& name : run.files) {
      const std::string path = run.directoryPart + name;
      const std::string base = GetBaseName(path);
      photos.emplace_back(path, base, run.outDir + base + "_res.png");
    }
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const SaliencyParams& params = run.saliencyParams;
  return py::make_tuple(status, photos, py::make_tuple(params.scales[1], params.scales[2]),
                        static_cast<long long>(run.maxPixels), params.workSize);
}

// Runs the evaluation tool on one folder of maps, writing its CSV files under prefix. Returns
// (status, standard output text, standard error text).
py::tuple RunEvaluation(const std::string& mapsDir, const std::string& masksDir,
                        const std::string& imagesDir, const std::string& name,
                        const std::string& prefix) {
  EvalOptions options;
  options.masksDir = masksDir;
  options.imagesDir = imagesDir;
  options.maps.push_back({name, mapsDir});
  options.outPrefix = prefix;
  std::ostringstream out, err;
  int status = 0;
  {
    py::gil_scoped_release unlocked;
    status = RunEval(options, out, err);
  }
  return py::make_tuple(status, out.str(), err.str());
}

}  // namespace
}  // namespace vistrel

PYBIND11_MODULE(_vistrel, module) {
  using namespace vistrel;
  module.doc() = "Compiled core of the vistrel package; use the functions of vistrel itself.";
  // the inference's one failure, in the program's words
  static py::exception<MessageLayoutError> layoutError(module, "MessageLayoutError",
                                                       PyExc_RuntimeError);
  py::register_exception_translator([](std::exception_ptr raised) {
    try {
      if (raised) std::rethrow_exception(raised);
    } catch (const MessageLayoutError& error) {
      layoutError(("Not enough memory for message passing!\nCurrent allocated is about " +
                   std::to_string(error.allocatedKiB) + " K")
                      .c_str());
    }
  });
  module.attr("MAX_PIXELS") = kMaxPixels;
  module.attr("VERSION") = VISTREL_VERSION;
  module.attr("MAX_WORK_SIZE") = kLargestWorkSize;
  const py::tuple defaultScales = py::make_tuple(17, 33);
  module.def("saliency_map", &SaliencyMapOf, py::arg("image"), py::kw_only(),
             py::arg("scales") = defaultScales, py::arg("work_size") = 0);
  module.def("segment", &SegmentationOf, py::arg("image"), py::kw_only(),
             py::arg("scales") = defaultScales, py::arg("smooth") = py::bool_(true));
  module.def("map_photo_file", &MapPhotoFile, py::arg("path"), py::kw_only(),
             py::arg("scales") = defaultScales,
             py::arg("max_pixels") = static_cast<long long>(kDefaultMaxPixels),
             py::arg("existing_map") = std::string(), py::arg("work_size") = 0);
  module.def("load_photo", &LoadPhotoFile, py::arg("path"), py::kw_only(),
             py::arg("max_pixels") = static_cast<long long>(kDefaultMaxPixels));
  module.def(
      "batch_summary",
      [](int written, int damaged, int failed, double seconds) {
        return BatchSummary({written, damaged, failed}, seconds);
      },
      py::arg("written"), py::arg("damaged"), py::arg("failed"), py::arg("seconds"));
  module.def("prepare_run", &PrepareProgramRun, py::arg("words"), py::arg("write_run_log") = true);
  module.def("run_evaluation", &RunEvaluation, py::arg("maps_dir"), py::arg("masks_dir"),
             py::arg("images_dir"), py::arg("name"), py::arg("prefix"));
  module.def(
      "set_opencv_threads", [](int threads) { cv::setNumThreads(threads); }, py::arg("threads"));
}
