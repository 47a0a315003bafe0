#pragma once

#include <cstddef>
#include <string>

#include "image_header.h"

namespace vistrel {

// Whether a file runs complete to its end: a JPEG's segments and scans up to the end-of-image
// marker, with coded data in at least one scan, a PNG's chunks (each with a matching checksum) up
// to the end chunk. Files of other formats are not looked at. damage is empty for a complete file,
// otherwise it says what is wrong ("it ends inside a scan, before the end-of-image marker"). Bytes
// after the end are ignored. Never reads outside data. Damage inside a JPEG scan's coded data,
// which only decoding shows, is not found.
std::string FindFileDamage(ImageFormat format, const unsigned char* data, size_t size);

}  // namespace vistrel
