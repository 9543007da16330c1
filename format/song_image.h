#pragma once
// A song image as plain data: the header, the device graph, the master lanes
// and every device's block with its row table and its sample or bank
// records. parseImage reads the bytes once, within their bounds;
// writeImage gives them back.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format/device_kinds.h"
#include "format/units.h"

namespace velmora {

struct Route {
    uint8_t source = 0;
    uint8_t destination = 0;
    uint8_t gain = 0;
};

// Per-row volume, rows per beat and tempo; 255 keeps the value.
struct MasterLanes {
    int masterRows = 0;
    std::vector<uint8_t> volume = {};
    std::vector<uint8_t> rowsPerBeat = {};
    std::vector<uint8_t> tempo = {};
};

// One compressed sample of a sampler block.
struct SampleRecord {
    static constexpr int kDescriptorBytes = 20;

    uint8_t slot = 0;
    int32_t decodedLength = 0;
    std::array<uint8_t, kDescriptorBytes> descriptor = {}; // wave format header and samples per block
    std::vector<uint8_t> data = {}; // the compressed bytes
    size_t offset = 0; // of the record in the image
};

// The granular instrument's 14-byte header.
struct BankWaveHeader {
    uint8_t flags = 0;
    int8_t rootKey = 0;
    uint32_t bankOffset = 0;
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0;
};

struct DeviceBlock {
    uint8_t kind = 0;
    // Absent for the master bus and for kind bytes that name no kind: the
    // walk reads no block for them.
    bool present = false;
    uint16_t firstRow = 0;
    uint16_t lastRow = 0;
    uint16_t rows = 0;
    uint8_t channels = 0; // the byte as stored; kinds that ignore it keep it too
    std::vector<SampleRecord> samples = {}; // kind 18
    BankWaveHeader bank = {}; // kind 23
    std::vector<uint8_t> table = {}; // column-major, rows x row width
    size_t offset = 0; // of the block header in the image
    size_t tableOffset = 0; // of `table` in the image

    int rowWidth() const { return kindInfo(kind).rowWidth(channels); }
    // Row `row`, column `column` of the table.
    uint8_t cell(int row, int column) const {
        return table[static_cast<size_t>(column) * rows + static_cast<size_t>(row)];
    }
};

struct SongImage {
    std::array<uint8_t, 4> tag = {};
    uint8_t bpm = 0;
    uint8_t rowsPerBeat = 0;
    int32_t rowCount = 0;
    std::vector<uint8_t> renderOrder = {};
    std::vector<Route> routes = {};
    MasterLanes lanes = {};
    size_t lanesOffset = 0; // of the master bus block
    // One per device index; devices[i].kind is device i's kind.
    std::vector<DeviceBlock> devices = {};
    // Where the walk ended, and the length of the bytes it walked.
    size_t walkEnd = 0;
    size_t length = 0;

    int deviceCount() const { return static_cast<int>(devices.size()); }
    uint8_t kindOf(int device) const { return devices[static_cast<size_t>(device)].kind; }
};

// Offsets of the header fields.
namespace image_offset {
constexpr size_t kTempo = 4;
constexpr size_t kRowsPerBeat = 5;
constexpr size_t kRowCount = 6;
constexpr size_t kDeviceCount = 10;
constexpr size_t kKinds = 11;
} // namespace image_offset

struct ImageError {
    size_t offset = 0;
    std::string message = {};
};

// Walks the image as the programs' loader does (a kind byte that names no
// kind consumes nothing). Fails, naming the byte offset, when a field or a
// block runs past the end. Nothing else is checked here.
bool parseImage(const uint8_t* data, size_t length, SongImage& song, ImageError* error);

// A device block's body as the image stores it, after the 7-byte header: the
// sample section or the bank wave header, then the row table.
std::vector<uint8_t> deviceBody(const DeviceBlock& block);

// The bytes of `song`. For an image that parseImage read and that holds one
// master bus, distinct sampler slots and no trailing bytes, the same bytes.
std::vector<uint8_t> writeImage(const SongImage& song);

// Row length in frames at a tempo: frames per minute / (bpm x rows per beat),
// truncated; 0 for a tempo of 0, which no valid song holds.
inline int32_t samplesPerRowFor(uint32_t bpm, uint32_t rowsPerBeat) {
    const uint32_t product = bpm * rowsPerBeat;
    return product == 0 ? 0 : static_cast<int32_t>(kFramesPerMinute / product);
}

// Latches lane entry `r` (volume, rows per beat, tempo; 255 keeps) into a
// clock with those fields, and recomputes the row length from them.
template <typename Clock>
void latchMasterLanes(Clock& clock, const MasterLanes& lanes, size_t r) {
    if (lanes.volume[r] != KEEP) clock.masterVolume = lanes.volume[r];
    if (lanes.rowsPerBeat[r] != KEEP) clock.rowsPerBeat = lanes.rowsPerBeat[r];
    if (lanes.tempo[r] != KEEP) clock.bpm = lanes.tempo[r];
    // A zero tempo never occurs in a valid song; keep the row length then.
    if (clock.bpm * clock.rowsPerBeat != 0) clock.samplesPerRow = samplesPerRowFor(clock.bpm, clock.rowsPerBeat);
}

} // namespace velmora
