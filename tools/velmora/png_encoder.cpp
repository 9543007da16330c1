/*
 * Writes an RGB image as PNG bytes: the signature, an IHDR chunk from the image size, the pixel
 * rows deflated by zlib into one IDAT chunk, then an empty IEND, each chunk framed by putChunk.
 */
#include "tools/velmora/png_encoder.h"

#include <zlib.h>

#include <cstddef>

namespace velmora::tool {

namespace {

// PNG stores its numbers big-endian.
void appendBe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// Length, type, data, then the CRC of type and data.
void putChunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t length) {
    appendBe32(out, static_cast<uint32_t>(length));
    const size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    if (length > 0) out.insert(out.end(), data, data + length);
    // The CRC covers the type and the data but not the length, and is computed over the bytes just
    // appended.
    appendBe32(out, static_cast<uint32_t>(crc32(0L, out.data() + typeAt, static_cast<uInt>(4 + length))));
}

} // namespace

std::vector<uint8_t> encodePng(const Image& image) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> out(kSignature, kSignature + 8);
    uint8_t header[13] = {};
    for (int i = 0; i < 4; ++i) {
        // Width, then height, each big-endian; bytes 10 to 12 stay zero: deflate, filter method 0,
        // no interlace.
        header[i] = static_cast<uint8_t>(static_cast<uint32_t>(image.width) >> (24 - 8 * i));
        header[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(image.height) >> (24 - 8 * i));
    }
    header[8] = 8; // bits per sample
    header[9] = 2; // RGB
    putChunk(out, "IHDR", header, sizeof header);

    const size_t stride = static_cast<size_t>(image.width) * 3;
    std::vector<uint8_t> raw;
    raw.reserve((stride + 1) * static_cast<size_t>(image.height));
    // Each row gets its filter byte before its width * 3 pixel bytes; image.rgb must hold height
    // full rows.
    for (int y = 0; y < image.height; ++y) {
        raw.push_back(0); // filter: none
        const uint8_t* row = image.rgb.data() + stride * static_cast<size_t>(y);
        raw.insert(raw.end(), row, row + stride);
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    // compress2 lowers packedSize to the bytes actually written, and that count sizes the IDAT
    // chunk.
    compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9);
    putChunk(out, "IDAT", packed.data(), packedSize);
    putChunk(out, "IEND", nullptr, 0);
    return out;
}

} // namespace velmora::tool
