#include "tools/songtext/columns.h"

#include "format/device_kinds.h"
#include "synth/device.h"

namespace velmora::songtext {

namespace {

constexpr uint8_t kConstructedKinds[] = {1, 2, 4, 5, 6, 8, 9, 15, 17, 18, 19, 20, 22, 23, 24};

std::vector<const char*> fixedNames(uint8_t k) {
    switch (k) {
    case kind::DrumGenerator:
        return {"toneRef",        "toneBase",      "toneSweepTime",  "toneSweepShape", "toneDecayTime",
                "toneDecayShape", "bodyPitch",     "bodyBlend",      "bodySweepTime",  "bodySweepShape",
                "bodyDecayTime",  "bodyDecayShape", "noiseDecayTime", "noiseDecayShape", "toneHit",
                "bodyHit",        "noiseHit"};
    case kind::DriveClipper: return {"clipDrive", "clipLevel"};
    case kind::StereoFilter: return {"filterMode", "filterCutoff", "filterResonance"};
    case kind::StereoDelay:
        // Columns 6 and 7 are latched but not read by the delay.
        return {"dryLeft",   "dryRight", "wetLeft",  "wetRight",     "delayLeft",
                "delayRight", "unused6", "unused7", "feedbackLeft", "feedbackRight"};
    case kind::InstantCompressor: return {"compThreshold", "compRatio", "compGain"};
    case kind::ModulatedDelay: return {"modRate", "modDepth", "modMode"};
    case kind::ThreeBandEq:
        return {"lowLevel", "midLevel",    "highLevel",    "lowCutoff",    "lowResonance",
                "midCutoff", "midResonance", "highCutoff", "highResonance"};
    case kind::Wavefolder: return {"foldDrive", "foldThreshold", "foldAmount"};
    case kind::PolySynth:
        return {"synthTranspose",  "synthDetune",    "synthAttack",    "synthDecay",     "synthSustain",
                "synthHold",       "synthRelease",   "synthFilterMode", "synthCutoff",   "synthResonance",
                "synthSweepTime",  "synthSweepShape", "synthSweepDepth"};
    case kind::Stutter:
        return {"stutterCommand",           "stutterGateHalfPeriod", "stutterRepeatLength", "stutterRepeatDirection",
                "stutterCrushStepExponent", "stutterCrushHold",      "stutterStretchRate",  "stutterStretchSegment"};
    case kind::UnisonSynth:
        return {"unisonCount",        "unisonShape1",      "unisonLevel1",      "unisonTranspose1",
                "unisonShape2",       "unisonLevel2",      "unisonTranspose2",  "unisonShape3",
                "unisonLevel3",       "unisonTranspose3",  "unisonDetune",      "unisonFilterMode",
                "unisonCutoff",       "unisonResonance",   "unisonAttack",      "unisonDecay",
                "unisonSustain",      "unisonHold",        "unisonRelease",     "unisonFilterAttack",
                "unisonFilterDecay",  "unisonFilterSustain", "unisonFilterHold", "unisonFilterRelease",
                "unisonFilterDepth",  "unisonLfoRate",     "unisonLfoDepth",    "unisonGlide",
                "unisonSpread"};
    case kind::Reverb:
        return {"reverbDry", "reverbWet", "reverbCombFeedback", "reverbCombDamping", "reverbAllPassFeedback"};
    case kind::GrainSampler:
        return {"grainInterval",    "grainStart",       "grainPositionRandom", "grainLevel",
                "grainLevelRandom", "grainPanSpread",   "grainPitchRandom",    "grainAttack",
                "grainDecay",       "grainSustain",     "grainHold",           "grainRelease",
                "grainVoiceAttack", "grainVoiceDecay",  "grainVoiceSustain",   "grainVoiceHold",
                "grainVoiceRelease"};
    case kind::MultiChorus:
        return {"chorusDry",      "chorusWet",  "chorusDelay", "chorusDepth",
                "chorusFeedback", "chorusRate", "chorusPhase", "chorusVoices"};
    default: return {};
    }
}

} // namespace

std::vector<Column> kindColumns(uint8_t k, int channels) {
    std::vector<Column> columns;
    for (const char* name : fixedNames(k)) columns.push_back({name, KEEP, false});
    switch (k) {
    case kind::PolySynth:
    case kind::UnisonSynth:
    case kind::GrainSampler:
        for (int c = 0; c < channels; ++c) columns.push_back({"note" + std::to_string(c), 0, true});
        break;
    case kind::Sampler:
        for (int c = 0; c < channels; ++c) {
            const std::string n = std::to_string(c);
            columns.push_back({"sampleNote" + n, 0, true});
            for (const char* name : {"sampleIndex", "sampleVolume", "sampleCommand", "sampleParameter"})
                columns.push_back({name + n, 0, false});
        }
        break;
    default: break;
    }
    return columns;
}

std::vector<Column> masterColumns() {
    return {{"masterVolume", KEEP, false}, {"rowsPerBeat", KEEP, false}, {"bpm", KEEP, false}};
}

bool kindByName(const std::string& name, uint8_t* k) {
    for (uint8_t candidate : kConstructedKinds) {
        if (name == kindInfo(candidate).name) {
            *k = candidate;
            return true;
        }
    }
    return false;
}

bool kindHasChannels(uint8_t k) {
    return k == kind::PolySynth || k == kind::Sampler || k == kind::UnisonSynth || k == kind::GrainSampler;
}

int defaultChannels(uint8_t k) { return kindHasChannels(k) ? 1 : 0; }

} // namespace velmora::songtext
