#pragma once
// Every device kind in one table: its name, row shape, columns with their
// names and the values the device is made for, when the mix pass renders it
// and whether it may draw random numbers while rendering. The loader, the
// validator, the song text tools and the devices all read it from here.
#include <cstdint>
#include <string>

namespace velmora {

// A parameter byte of 255 leaves the current value unchanged.
constexpr uint8_t KEEP = 255;
// Note bytes: 0 no event, 1..254 a note (octave * 16 + semitone), 255 note-off.
constexpr uint8_t kNoteOff = 255;
// Channels of the instruments that have them.
constexpr int kMaxChannels = 10;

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

// When the mix pass renders a device: within its row range (or when fed),
// in every block, or only in blocks in which a route fed it.
enum class RenderClass : uint8_t { None, Gated, Always, Fed };

enum class ColumnRole : uint8_t {
    Parameter, // latched unless KEEP
    Note, // latched unless 0; 255 is the note-off
    Record, // a sampler channel record byte: copied on every row, no KEEP
};

struct ColumnInfo {
    const char* name = "";
    ColumnRole role = ColumnRole::Parameter;
    // Values the device is made for, at the moment it reads the column
    // (some only in a mode or at a hit: the validator knows when).
    uint8_t lowest = 0;
    uint8_t highest = 255;
};

struct KindInfo {
    bool constructed = false; // the loader builds a device of this kind
    uint8_t kind = 0;
    const char* name = "";
    int fixedColumns = 0;
    int columnsPerChannel = 0;
    bool readsChannels = false; // the row width grows with the channels byte
    RenderClass renderClass = RenderClass::None;
    // Whether a render may draw from the shared generator or the noise pool
    // (the device tells, block by block, whether it will).
    bool mayDrawWhileRendering = false;
    // fixedColumns entries, then columnsPerChannel entries (the drum
    // generator's three hit columns, which it latches like fixed columns of
    // its single channel).
    const ColumnInfo* fixed = nullptr;
    const ColumnInfo* perChannel = nullptr;

    int rowWidth(int channels) const { return fixedColumns + columnsPerChannel * (readsChannels ? channels : 1); }
    // Columns latched with the KEEP rule.
    int latchedColumns() const { return kind == kind::DrumGenerator ? rowWidth(1) : fixedColumns; }
    // Column `c` of a row `rowWidth(channels)` wide.
    const ColumnInfo& column(int c) const {
        return c < fixedColumns ? fixed[c] : perChannel[(c - fixedColumns) % columnsPerChannel];
    }
    // Channels hold notes, voices and a note column each.
    bool hasChannels() const { return readsChannels && columnsPerChannel > 0; }
    // The song text's name of column `c`: per-channel columns carry their
    // channel number ("note0", "sampleVolume3").
    std::string columnName(int c) const;
};

// The entry of `kind`; an entry with `constructed` false for the master bus
// and for bytes that name no kind.
const KindInfo& kindInfo(uint8_t kind);

// The fifteen constructed kinds, in kind order.
const KindInfo* const* constructedKinds();
constexpr int kConstructedKindCount = 15;

// Sizes of the fixed records inside device bodies.
constexpr int kSampleEntryHeader = 29; // slot, lengths, format descriptor
constexpr int kBankWaveHeaderSize = 14; // flags, root key, three u32

// Column numbers, named as the song text names them.
namespace column {
namespace drum {
enum : int {
    toneRef,
    toneBase,
    toneSweepTime,
    toneSweepShape,
    toneDecayTime,
    toneDecayShape,
    bodyPitch,
    bodyBlend,
    bodySweepTime,
    bodySweepShape,
    bodyDecayTime,
    bodyDecayShape,
    noiseDecayTime,
    noiseDecayShape,
    toneHit,
    bodyHit,
    noiseHit
};
}
namespace clip {
enum : int { clipDrive, clipLevel };
}
namespace filter {
enum : int { filterMode, filterCutoff, filterResonance };
}
namespace delay {
enum : int {
    dryLeft,
    dryRight,
    wetLeft,
    wetRight,
    delayLeft,
    delayRight,
    unused6,
    unused7,
    feedbackLeft,
    feedbackRight
};
}
namespace compressor {
enum : int { compThreshold, compRatio, compGain };
}
namespace modulatedDelay {
enum : int { modRate, modDepth, modMode };
}
namespace eq {
enum : int {
    lowLevel,
    midLevel,
    highLevel,
    lowCutoff,
    lowResonance,
    midCutoff,
    midResonance,
    highCutoff,
    highResonance
};
}
namespace fold {
enum : int { foldDrive, foldThreshold, foldAmount };
}
namespace poly {
enum : int {
    synthTranspose,
    synthDetune,
    synthAttack,
    synthDecay,
    synthSustain,
    synthHold,
    synthRelease,
    synthFilterMode,
    synthCutoff,
    synthResonance,
    synthSweepTime,
    synthSweepShape,
    synthSweepDepth
};
}
namespace sampler {
enum : int { sampleNote, sampleIndex, sampleVolume, sampleCommand, sampleParameter };
}
namespace stutter {
enum : int {
    stutterCommand,
    stutterGateHalfPeriod,
    stutterRepeatLength,
    stutterRepeatDirection,
    stutterCrushStepExponent,
    stutterCrushHold,
    stutterStretchRate,
    stutterStretchSegment
};
}
namespace unison {
enum : int {
    unisonCount,
    unisonShape1,
    unisonLevel1,
    unisonTranspose1,
    unisonShape2,
    unisonLevel2,
    unisonTranspose2,
    unisonShape3,
    unisonLevel3,
    unisonTranspose3,
    unisonDetune,
    unisonFilterMode,
    unisonCutoff,
    unisonResonance,
    unisonAttack,
    unisonDecay,
    unisonSustain,
    unisonHold,
    unisonRelease,
    unisonFilterAttack,
    unisonFilterDecay,
    unisonFilterSustain,
    unisonFilterHold,
    unisonFilterRelease,
    unisonFilterDepth,
    unisonLfoRate,
    unisonLfoDepth,
    unisonGlide,
    unisonSpread
};
}
namespace reverb {
enum : int { reverbDry, reverbWet, reverbCombFeedback, reverbCombDamping, reverbAllPassFeedback };
}
namespace grain {
enum : int {
    grainInterval,
    grainStart,
    grainPositionRandom,
    grainLevel,
    grainLevelRandom,
    grainPanSpread,
    grainPitchRandom,
    grainAttack,
    grainDecay,
    grainSustain,
    grainHold,
    grainRelease,
    grainVoiceAttack,
    grainVoiceDecay,
    grainVoiceSustain,
    grainVoiceHold,
    grainVoiceRelease
};
}
namespace chorus {
enum : int { chorusDry, chorusWet, chorusDelay, chorusDepth, chorusFeedback, chorusRate, chorusPhase, chorusVoices };
}
} // namespace column

} // namespace velmora
