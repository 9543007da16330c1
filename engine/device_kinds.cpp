/*
 * Gives each known kind its shape, with fields in this order: constructed, fixed columns, columns
 * per channel, whether the channel count multiplies them, render class and name.
 */
#include "engine/device_kinds.h"

namespace velmora {

KindShape kindShape(uint8_t k) {
    using RC = RenderClass;
    switch (k) {
    // Width follows from rowWidth. DrumGenerator is 14 + 3 = 17 at any channel count, because
    // readsChannels is false, while UnisonSynth with 4 channels is 29 + 1 × 4 = 33.
    case kind::DrumGenerator: return {true, 14, 3, false, RC::Gated, "DrumGenerator"};
    case kind::DriveClipper: return {true, 2, 0, false, RC::Fed, "DriveClipper"};
    case kind::StereoFilter: return {true, 3, 0, false, RC::Fed, "StereoFilter"};
    case kind::StereoDelay: return {true, 10, 0, false, RC::Always, "StereoDelay"};
    case kind::InstantCompressor: return {true, 3, 0, true, RC::Fed, "InstantCompressor"};
    case kind::ModulatedDelay: return {true, 3, 0, false, RC::Fed, "ModulatedDelay"};
    case kind::ThreeBandEq: return {true, 9, 0, false, RC::Fed, "ThreeBandEq"};
    case kind::Wavefolder: return {true, 3, 0, true, RC::Fed, "Wavefolder"};
    case kind::PolySynth: return {true, 13, 1, true, RC::Gated, "PolySynth"};
    case kind::Sampler: return {true, 0, 5, true, RC::Gated, "Sampler"};
    case kind::Stutter: return {true, 8, 0, true, RC::Fed, "Stutter"};
    case kind::UnisonSynth: return {true, 29, 1, true, RC::Gated, "UnisonSynth"};
    case kind::Reverb: return {true, 5, 0, true, RC::Always, "Reverb"};
    case kind::GrainSampler: return {true, 17, 1, true, RC::Gated, "GrainSampler"};
    case kind::MultiChorus: return {true, 8, 0, true, RC::Fed, "MultiChorus"};
    case kind::MasterBus: return {false, 0, 0, false, RC::None, "MasterBus"};
    // An unknown kind gets the default shape: not constructed, width 0, render class None and an
    // empty name.
    default: return {};
    }
}

} // namespace velmora
