/*
 * Maps a kind byte to the factory that builds that kind's device from its row table.
 */
#include "engine/device_factory.h"

#include "format/device_kinds.h"

namespace velmora {

std::unique_ptr<Device> makeDevice(uint8_t kind, const DeviceContext& context, int rows, const uint8_t*& position,
                                   int channels) {
    // Kinds without a case, kind 0 (the master bus) among them, fall to default and yield nullptr,
    // so callers must check the result before use.
    switch (kind) {
    case kind::DrumGenerator: return makeDrumGenerator(context, rows, position, channels);
    case kind::DriveClipper: return makeDriveClipper(context, rows, position, channels);
    case kind::StereoFilter: return makeStereoFilter(context, rows, position, channels);
    case kind::StereoDelay: return makeStereoDelay(context, rows, position, channels);
    case kind::InstantCompressor: return makeInstantCompressor(context, rows, position, channels);
    case kind::ModulatedDelay: return makeModulatedDelay(context, rows, position, channels);
    case kind::ThreeBandEq: return makeThreeBandEq(context, rows, position, channels);
    case kind::Wavefolder: return makeWavefolder(context, rows, position, channels);
    case kind::PolySynth: return makePolySynth(context, rows, position, channels);
    case kind::Sampler: return makeSampler(context, rows, position, channels);
    case kind::Stutter: return makeStutter(context, rows, position, channels);
    case kind::UnisonSynth: return makeUnisonSynth(context, rows, position, channels);
    case kind::Reverb: return makeReverb(context, rows, position, channels);
    // Only makeGrainSampler takes position by reference, so it alone can move the caller's read
    // position past its header and table. Every other factory gets a copy of the pointer and
    // leaves position where it was.
    case kind::GrainSampler: return makeGrainSampler(context, rows, position, channels);
    case kind::MultiChorus: return makeMultiChorus(context, rows, position, channels);
    default: return nullptr;
    }
}

} // namespace velmora
