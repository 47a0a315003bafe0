#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "folder_eval.h"

namespace vistrel {

// A picture of the evaluation: photos beside their masks and every method's maps, for people
// who would rather look than read the table.

// Up to count images of result (count >= 2) spread over the range of their max F: the worst
// and the best always, the others evenly by rank. Only scored images take part. Returns indices
// into result.images, best first; empty when nothing was scored.
std::vector<size_t> PickSheetImages(const MethodResult& result, int count);

// The contact sheet of up to rows photos picked by the first method that scored anything. One
// row per photo: the photo (items[i].photoPath), its mask and each method's map as scored
// (stretched to 0-255), each captioned; a map caption holds that image's max F and MAE for its
// method, or why it was not scored. results[m].images must follow items. A file that cannot be
// read shows as a grey cell. Returns CV_8UC3; empty when nothing was scored.
cv::Mat DrawContactSheet(const std::vector<EvalItem>& items,
                         const std::vector<MethodResult>& results, int rows);

}  // namespace vistrel
