/*
 * Declares the per-kind factories that makeDevice dispatches to. Each takes the shared context,
 * the row count, a pointer to the device body and the channel count, and returns the built device.
 * The trailing kind numbers are the same values as the kind constants that makeDevice switches on.
 */
#pragma once
// One constructor per device kind. Each module defines its own.
#include <cstdint>
#include <memory>

#include "synth/device.h"

namespace velmora {

std::unique_ptr<Device> makeDrumGenerator(const DeviceContext& context, int rows, const uint8_t* body,
                                          int channels); // kind 1
std::unique_ptr<Device> makeDriveClipper(const DeviceContext& context, int rows, const uint8_t* body,
                                         int channels); // kind 2
// The StereoFilter body is rows × 3 bytes, column-major.
std::unique_ptr<Device> makeStereoFilter(const DeviceContext& context, int rows, const uint8_t* body,
                                         int channels); // kind 4
std::unique_ptr<Device> makeStereoDelay(const DeviceContext& context, int rows, const uint8_t* body,
                                        int channels); // kind 5
std::unique_ptr<Device> makeInstantCompressor(const DeviceContext& context, int rows, const uint8_t* body,
                                              int channels); // kind 6
std::unique_ptr<Device> makeModulatedDelay(const DeviceContext& context, int rows, const uint8_t* body,
                                           int channels); // kind 8
// The ThreeBandEq, Wavefolder and Stutter factories ignore context and channels. They pass rows
// and body straight to the constructor, which reads rows × kColumns bytes stored column-major.
std::unique_ptr<Device> makeThreeBandEq(const DeviceContext& context, int rows, const uint8_t* body,
                                        int channels); // kind 9
std::unique_ptr<Device> makeWavefolder(const DeviceContext& context, int rows, const uint8_t* body,
                                       int channels); // kind 15
std::unique_ptr<Device> makePolySynth(const DeviceContext& context, int rows, const uint8_t* body,
                                      int channels); // kind 17
std::unique_ptr<Device> makeSampler(const DeviceContext& context, int rows, const uint8_t* body,
                                    int channels); // kind 18
// The Stutter built here allocates a capture buffer of three seconds of stereo frames at
// construction, whatever its rows hold.
std::unique_ptr<Device> makeStutter(const DeviceContext& context, int rows, const uint8_t* body,
                                    int channels); // kind 19
std::unique_ptr<Device> makeUnisonSynth(const DeviceContext& context, int rows, const uint8_t* body,
                                        int channels); // kind 20
std::unique_ptr<Device> makeReverb(const DeviceContext& context, int rows, const uint8_t* body,
                                   int channels); // kind 22
// Kind 23: reads its 14-byte header and row table at `position` and leaves it after them.
std::unique_ptr<Device> makeGrainSampler(const DeviceContext& context, int rows, const uint8_t*& position,
                                         int channels);
// MultiChorus has eight fixed columns and none per channel, as its kindShape entry gives.
std::unique_ptr<Device> makeMultiChorus(const DeviceContext& context, int rows, const uint8_t* body,
                                        int channels); // kind 24

// Dispatches on the kind; nullptr for kinds without a constructor.
std::unique_ptr<Device> makeDevice(uint8_t kind, const DeviceContext& context, int rows, const uint8_t*& position,
                                   int channels);

} // namespace velmora
