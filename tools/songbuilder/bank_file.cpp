/*
 * Writes a DLS-form RIFF file whose wave pool holds one 22050 Hz, 16-bit mono wave. The file is
 * built from nested chunks whose sizes are patched as each one closes, and the position of the
 * wave's data chunk is reported back. testBankWave supplies a deterministic wave to store.
 */
#include <fstream>

#include "format/byte_io.h"
#include "tools/songbuilder/song_builder.h"

namespace velmora::builder {

namespace {

void putTag(ByteWriter& out, const char* tag) { out.bytes(reinterpret_cast<const uint8_t*>(tag), 4); }
// Opens a chunk and returns where its size field lies.
size_t openChunk(ByteWriter& out, const char* tag) {
    putTag(out, tag);
    const size_t sizeAt = out.size();
    out.u32(0);
    return sizeAt;
}
// The stored size leaves out the pad byte, which is added after the patch; outer chunks, closed
// later, do count it.
void closeChunk(ByteWriter& out, size_t sizeAt) {
    out.patchU32(sizeAt, static_cast<uint32_t>(out.size() - sizeAt - 4));
    if (out.size() % 2 != 0) out.u8(0); // RIFF chunks are word aligned
}

} // namespace

std::vector<uint8_t> bankFileBytes(const std::vector<int16_t>& samples, uint32_t* bankOffset) {
    ByteWriter out;
    const size_t riff = openChunk(out, "RIFF");
    putTag(out, "DLS ");

    const size_t collection = openChunk(out, "colh");
    out.u32(0); // no instruments: only the wave pool is of use
    closeChunk(out, collection);

    const size_t pool = openChunk(out, "LIST");
    putTag(out, "wvpl");
    const size_t wave = openChunk(out, "LIST");
    putTag(out, "wave");

    const size_t format = openChunk(out, "fmt ");
    out.u16(1); // PCM
    out.u16(1); // mono
    out.u32(22050); // samples per second
    out.u32(44100); // bytes per second
    out.u16(2); // block alignment
    out.u16(16); // bits per sample
    closeChunk(out, format);

    const size_t data = openChunk(out, "data");
    for (int16_t s : samples) out.u16(static_cast<uint16_t>(s));
    closeChunk(out, data);

    // Inner chunks must close first so that each outer size covers its children, pads included.
    closeChunk(out, wave);
    closeChunk(out, pool);
    closeChunk(out, riff);
    // data is the offset of the data chunk's size field: RIFF header 12 bytes, colh 12, pool list
    // 12, wave list 12, fmt 24 and the data tag 4 add up to 76, and the samples start at byte 80.
    if (bankOffset != nullptr) *bankOffset = static_cast<uint32_t>(data);
    return out.take();
}

bool writeBankFile(const std::string& path, const std::vector<int16_t>& samples, uint32_t* bankOffset) {
    const std::vector<uint8_t> bytes = bankFileBytes(samples, bankOffset);
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // bankOffset is set even when opening or writing the file fails, because it comes from the
    // bytes built first.
    return static_cast<bool>(file);
}

std::vector<int16_t> testBankWave(size_t count) {
    std::vector<int16_t> wave(count, 0);
    for (size_t k = 0; k < count; ++k) {
        // Triangle of period 50 (-10000..10000) plus a square of period 37.
        const int64_t t = static_cast<int64_t>(k % 50);
        // t = 0 gives -10000 and t = 25 gives 10000. Adding the ±4000 square keeps the magnitude
        // at most 14000, and the fade scales this from full size at k = 0 down to 1/count, so
        // every sample fits int16.
        const int64_t triangle = (t < 25 ? t : 50 - t) * 800 - 10000;
        const int64_t square = (k % 37) < 18 ? 4000 : -4000;
        const int64_t fade = static_cast<int64_t>(count - k);
        wave[k] = static_cast<int16_t>((triangle + square) * fade / static_cast<int64_t>(count));
    }
    return wave;
}

} // namespace velmora::builder
