#pragma once
// Song images from code, for tests and benchmarks: a SongPlan says what the
// song holds in the shape tests like to write (row-major rows, byte-built
// sample sections); buildImage turns it into a SongImage and writes that with
// the image writer every tool uses.
#include <cstdint>
#include <string>
#include <vector>

#include "format/song_image.h"

namespace velmora::builder {

struct DevicePlan {
    uint8_t kind = 0;
    uint16_t firstRow = 0;
    uint16_t lastRow = 0;
    uint8_t channels = 0;
    // Row-major parameter rows, as wide as the kind's row width for
    // `channels`; missing bytes are written as 0.
    std::vector<std::vector<uint8_t>> rows = {};
    // Bytes between the 7-byte header and the row table: a sampler's sample
    // section (sampleSection: count and entries) or a granular instrument's
    // 14-byte header (bankWaveHeader). Other kinds have none.
    std::vector<uint8_t> prefix = {};
};

struct RoutePlan {
    uint8_t source = 0;
    uint8_t destination = 0;
    uint8_t gain = 255;
};

struct SongPlan {
    uint8_t tag[4] = {'V', 'L', 'M', 'R'};
    uint8_t bpm = 142;
    uint8_t rowsPerBeat = 4;
    int32_t rowCount = 0;
    // The three master lanes, all of the same length (shorter ones are padded
    // with KEEP).
    std::vector<uint8_t> volumeLane = {};
    std::vector<uint8_t> rowsPerBeatLane = {};
    std::vector<uint8_t> tempoLane = {};
    // Devices 1..N-1; device 0, the master bus, is implicit.
    std::vector<DevicePlan> devices = {};
    std::vector<RoutePlan> routes = {};
    // Device indices, master bus last. Empty: derived from the routes
    // (sources before destinations, master bus last).
    std::vector<uint8_t> renderOrder = {};
};

// Row width of `kind` with `channels` channels.
int rowWidth(uint8_t kind, int channels);

// A row of `width` bytes, all KEEP (255).
std::vector<uint8_t> keepRow(int width);

// Render order with every route's source before its destination and the
// master bus last; ties keep device index order. Falls back to index order
// for devices caught in a cycle.
std::vector<uint8_t> deriveRenderOrder(size_t deviceCount, const std::vector<Route>& routes);

// The image of `song`. A device of a kind the image keeps no block for (a
// byte that names no kind) gets none, and one of kind 0 stands for the master
// lanes again, as a reader of the image would take it. Empty when a prefix is
// not the section its kind holds.
std::vector<uint8_t> buildImage(const SongPlan& song);

// 16-bit PCM mono samples → one sampler sample record (GSM 06.10, WAV49
// packing, 22050 Hz descriptor of the delivered songs).
SampleRecord gsmSampleRecord(uint8_t slot, const std::vector<int16_t>& samples);
// The same as the bytes of a SampleEntry.
std::vector<uint8_t> gsmSampleEntry(uint8_t slot, const std::vector<int16_t>& samples);
// A sample record as the image stores it: slot, lengths, descriptor, data.
std::vector<uint8_t> sampleEntry(const SampleRecord& record);
// The bare WAV49 stream: 65-byte blocks of 320 samples, the last one padded
// with silence. Empty where gsmEncoderAvailable() is false.
std::vector<uint8_t> gsmCompress(const std::vector<int16_t>& samples);
// False in a build without a GSM 06.10 encoder (Windows).
bool gsmEncoderAvailable();
// Reads a 16-bit mono PCM WAV file; false when it is anything else.
bool readMonoWav16(const std::string& path, std::vector<int16_t>& samples, uint32_t* sampleRate = nullptr);
// Sample section: the count byte followed by the entries.
std::vector<uint8_t> sampleSection(const std::vector<std::vector<uint8_t>>& entries);

// 14-byte bank wave header of the granular instrument.
std::vector<uint8_t> bankWaveHeader(uint8_t flags, int8_t rootKey, uint32_t bankOffset, uint32_t loopStart,
                                    uint32_t loopEnd);

// A small RIFF bank file of our own in the Downloadable Sounds layout: one
// wave (16-bit mono) whose data chunk holds `samples`. *bankOffset receives
// the offset of that chunk's size field, the value a bank wave header names.
std::vector<uint8_t> bankFileBytes(const std::vector<int16_t>& samples, uint32_t* bankOffset);
// Writes bankFileBytes to `path`; false when the file cannot be written.
bool writeBankFile(const std::string& path, const std::vector<int16_t>& samples, uint32_t* bankOffset);
// A synthesized test wave of `count` samples: two partials (periods 50 and
// 37 samples) under a linear fade, integer arithmetic only.
std::vector<int16_t> testBankWave(size_t count);

// Stand-in song skeleton: master bus with the delivered tempo facts (142 bpm,
// 4 rows per beat, tempo lane alternating 130 and 142 from row 0).
SongPlan swingSkeleton(int32_t rowCount);

} // namespace velmora::builder
