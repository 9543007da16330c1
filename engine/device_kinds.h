#pragma once
// The shape of every device kind: row-table columns, whether the channels
// byte counts, and when the mix pass renders it.
#include <cstdint>

namespace velmora {

enum class RenderClass : uint8_t { None, Gated, Always, Fed };

struct KindShape {
    bool constructed = false;     // the loader knows this kind
    int fixedColumns = 0;
    int columnsPerChannel = 0;
    bool readsChannels = false;   // width uses the channels byte
    RenderClass renderClass = RenderClass::None;
    const char* name = "";

    int rowWidth(int channels) const {
        return fixedColumns + columnsPerChannel * (readsChannels ? channels : 1);
    }
};

KindShape kindShape(uint8_t kind);

namespace kind {
constexpr uint8_t MasterBus = 0;
constexpr uint8_t DrumGenerator = 1;
constexpr uint8_t DriveClipper = 2;
constexpr uint8_t StereoFilter = 4;
constexpr uint8_t StereoDelay = 5;
constexpr uint8_t InstantCompressor = 6;
constexpr uint8_t ModulatedDelay = 8;
constexpr uint8_t ThreeBandEq = 9;
constexpr uint8_t Wavefolder = 15;
constexpr uint8_t PolySynth = 17;
constexpr uint8_t Sampler = 18;
constexpr uint8_t Stutter = 19;
constexpr uint8_t UnisonSynth = 20;
constexpr uint8_t Reverb = 22;
constexpr uint8_t GrainSampler = 23;
constexpr uint8_t MultiChorus = 24;
} // namespace kind

// Sizes of the fixed records inside device bodies.
constexpr int kSampleEntryHeader = 29;   // slot, lengths, format descriptor
constexpr int kBankWaveHeaderSize = 14;  // flags, root key, three u32

} // namespace velmora
