#pragma once
// An 8-bit RGB raster: what velmora picture draws into and encodes as a PNG.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::tool {

struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
    bool operator!=(const Rgb& o) const { return !(*this == o); }
};

// Row by row from the top, three bytes a pixel.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb = {};

    Rgb at(int x, int y) const {
        const size_t i = offset(x, y);
        return Rgb{rgb[i], rgb[i + 1], rgb[i + 2]};
    }
    // Pixels outside the image are dropped, so shapes may run over its edges.
    void set(int x, int y, Rgb c) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        const size_t i = offset(x, y);
        rgb[i] = c.r;
        rgb[i + 1] = c.g;
        rgb[i + 2] = c.b;
    }

private:
    size_t offset(int x, int y) const {
        return (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    }
};

} // namespace velmora::tool
