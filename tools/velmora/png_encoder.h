#pragma once
// PNG files of an RGB raster, written with zlib.
#include <cstdint>
#include <vector>

#include "tools/velmora/rgb_image.h"

namespace velmora::tool {

// An 8-bit RGB PNG: no filtering, one zlib stream at the highest level, in
// one IDAT chunk.
std::vector<uint8_t> encodePng(const Image& image);

} // namespace velmora::tool
