#include "effects/multi_chorus.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/device_factory.h"
#include "synth/scalar_math.h"

namespace velmora {

namespace {

namespace col = column::chorus;

// 320 ms: the base delay at column 2 = 255 for the first voice.
constexpr double kDelayFrames = 14112.0;
constexpr double kPiSingle = 3.1400001049041748;

float byteFraction(uint8_t byte) { return static_cast<float>(byteUnit(byte)); }

} // namespace

MultiChorus::MultiChorus(int rows, const uint8_t* body) : rows_{RowTable::fromColumnMajor(body, rows, kColumns), 0} {}

void MultiChorus::onRow() {
    const uint8_t* row = rows_.next();
    if (row == nullptr) return;
    latchColumns(row, current_, kColumns);
}

bool MultiChorus::render(float* buffer, int frames, float /*gain*/) {
    // Block values, each held as a float and used widened.
    const double dryLevel = static_cast<double>(byteFraction(current_[col::chorusDry]));
    const double delayLevel = static_cast<double>(byteFraction(current_[col::chorusDelay]));
    const double depthLevel = static_cast<double>(byteFraction(current_[col::chorusDepth]));
    const double rate = static_cast<double>(static_cast<float>(
        static_cast<double>(byteFraction(current_[col::chorusRate])) / static_cast<double>(kSampleRate) * 10.0));
    const double rightOffset = static_cast<double>(static_cast<float>(
        static_cast<double>(static_cast<int>(current_[col::chorusPhase]) - 1) / 255.0 * kPiSingle * 0.5));
    // The device has lines for six voices; a larger count uses those six.
    const int voices = std::min<int>(current_[col::chorusVoices], kMaxVoices);

    // Per-voice values that are the same for every sample of the block.
    std::array<float, kMaxVoices> bases = {};
    std::array<float, kMaxVoices> depths = {};
    for (int k = 0; k < voices; ++k) {
        // A base delay below 0 (column 2 too small for the voice count)
        // is held at 0: that voice reads the frame written just before.
        bases[static_cast<size_t>(k)] =
            std::max(static_cast<float>((delayLevel - static_cast<double>(k) / 100.0) * kDelayFrames), 0.0f);
        depths[static_cast<size_t>(k)] =
            static_cast<float>(static_cast<double>(bases[static_cast<size_t>(k)]) * depthLevel);
    }
    // Lines of one channel whose phases hold the same bits advance alike for
    // the whole block, so their sine is computed once: `leader` is the first
    // voice with that phase, and only leaders step their phase here.
    std::array<std::array<int, kMaxVoices>, 2> leader = {};
    std::array<std::array<double, kMaxVoices>, 2> phases = {};
    for (int c = 0; c < 2; ++c) {
        for (int k = 0; k < voices; ++k) {
            const double phase = lines_[static_cast<size_t>(2 * k + c)].phase;
            phases[static_cast<size_t>(c)][static_cast<size_t>(k)] = phase;
            int first = k;
            for (int j = 0; j < k; ++j) {
                if (std::memcmp(&phases[static_cast<size_t>(c)][static_cast<size_t>(j)], &phase, sizeof phase) == 0) {
                    first = j;
                    break;
                }
            }
            leader[static_cast<size_t>(c)][static_cast<size_t>(k)] = first;
        }
    }

    // The channels share nothing, so each runs through the block on its own,
    // a run of frames at a time: first the sines, then voice by voice.
    chorus::ChannelRun run;
    run.wet = byteFraction(current_[col::chorusWet]);
    run.feedback = byteFraction(current_[col::chorusFeedback]);
    std::array<std::array<double, chorus::kRunFrames>, kMaxVoices> sines = {};
    std::array<double, chorus::kRunFrames> arguments = {};
    for (int channel = 0; channel < 2; ++channel) {
        const size_t c = static_cast<size_t>(channel);
        const double offset = channel == 1 ? rightOffset : 0.0;
        for (int start = 0; start < frames; start += chorus::kRunFrames) {
            run.frames = std::min(chorus::kRunFrames, frames - start);
            float* samples = buffer + 2 * static_cast<size_t>(start) + c;
            for (int j = 0; j < run.frames; ++j) {
                const double x = static_cast<double>(samples[2 * j]);
                run.input[j] = x;
                run.dry[j] = x * dryLevel;
                run.sum[j] = 0.0f;
            }
            for (int k = 0; k < voices; ++k) {
                const size_t v = static_cast<size_t>(k);
                if (leader[c][v] != k) continue;
                double phase = phases[c][v];
                for (int j = 0; j < run.frames; ++j) {
                    phase = phase + rate;
                    arguments[static_cast<size_t>(j)] = phase + offset;
                }
                phases[c][v] = phase;
                math::sinesD(arguments.data(), sines[v].data(), run.frames);
            }
            for (int k = 0; k < voices; ++k) {
                const size_t v = static_cast<size_t>(k);
                Line& line = lines_[2 * v + c];
                chorus::VoiceRun voice;
                voice.depth = depths[v];
                voice.base = bases[v];
                voice.sines = sines[static_cast<size_t>(leader[c][v])].data();
                voice.line = line.samples.data();
                voice.write = line.write;
                chorus::runVoice(kernel_, run, voice);
                line.write = voice.write;
            }
            for (int j = 0; j < run.frames; ++j) samples[2 * j] = run.sum[j];
        }
    }
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < voices; ++k)
            lines_[static_cast<size_t>(2 * k + c)].phase =
                phases[static_cast<size_t>(c)]
                      [static_cast<size_t>(leader[static_cast<size_t>(c)][static_cast<size_t>(k)])];
    return true;
}

std::unique_ptr<Device> makeMultiChorus(const DeviceContext& /*context*/, int rows, const uint8_t* body,
                                        int /*channels*/) {
    return std::make_unique<MultiChorus>(rows, body);
}

} // namespace velmora
