/*
 * Holds a constant description of every constructed device kind: its fixed and per-channel column
 * lists with their roles, its flags and its render class. A separate entry covers the master bus
 * and an empty one covers unknown codes. kindInfo finds a code by walking the table,
 * constructedKinds hands the table out as pointers, and columnName turns a flat column index into
 * a display name by splitting it into fixed and per-channel parts.
 */
#include "format/device_kinds.h"

namespace velmora {

namespace {

using R = ColumnRole;

// Each entry's position in its array is its column index, so inserting or reordering entries
// renumbers every column after it. Entries marked R::Parameter pass extra numbers to the following
// ColumnInfo fields, and the rest keep their defaults.
constexpr ColumnInfo kDrumColumns[] = {{"toneRef"},
                                       {"toneBase"},
                                       {"toneSweepTime", R::Parameter, 1},
                                       {"toneSweepShape"},
                                       {"toneDecayTime", R::Parameter, 1},
                                       {"toneDecayShape"},
                                       {"bodyPitch"},
                                       {"bodyBlend"},
                                       {"bodySweepTime", R::Parameter, 1},
                                       {"bodySweepShape"},
                                       {"bodyDecayTime", R::Parameter, 1},
                                       {"bodyDecayShape"},
                                       {"noiseDecayTime", R::Parameter, 1},
                                       {"noiseDecayShape"}};
// Per-channel columns of the DrumGenerator, repeated for each channel after its 14 fixed ones. It
// is one of three kinds with may draw set, the others being UnisonSynth and GrainSampler.
constexpr ColumnInfo kDrumHits[] = {{"toneHit"}, {"bodyHit"}, {"noiseHit"}};
constexpr ColumnInfo kClipColumns[] = {{"clipDrive"}, {"clipLevel"}};
constexpr ColumnInfo kFilterColumns[] = {{"filterMode", R::Parameter, 0, 5}, {"filterCutoff"}, {"filterResonance"}};
// Columns 6 and 7 are latched but not read by the delay.
constexpr ColumnInfo kDelayColumns[] = {{"dryLeft"},
                                        {"dryRight"},
                                        {"wetLeft"},
                                        {"wetRight"},
                                        {"delayLeft", R::Parameter, 1},
                                        {"delayRight", R::Parameter, 1},
                                        {"unused6"},
                                        {"unused7"},
                                        {"feedbackLeft"},
                                        {"feedbackRight"}};
constexpr ColumnInfo kCompressorColumns[] = {{"compThreshold"}, {"compRatio", R::Parameter, 1}, {"compGain"}};
constexpr ColumnInfo kModulatedDelayColumns[] = {{"modRate"}, {"modDepth"}, {"modMode"}};
constexpr ColumnInfo kEqColumns[] = {{"lowLevel"},     {"midLevel"},     {"highLevel"},
                                     {"lowCutoff"},    {"lowResonance"}, {"midCutoff"},
                                     {"midResonance"}, {"highCutoff"},   {"highResonance"}};
constexpr ColumnInfo kFoldColumns[] = {{"foldDrive"}, {"foldThreshold", R::Parameter, 1}, {"foldAmount"}};
// A PolySynth has these 13 fixed columns plus one note column per channel from kNoteColumn.
constexpr ColumnInfo kPolyColumns[] = {
    {"synthTranspose"}, {"synthDetune"},    {"synthAttack"},    {"synthDecay"},
    {"synthSustain"},   {"synthHold"},      {"synthRelease"},   {"synthFilterMode", R::Parameter, 0, 5},
    {"synthCutoff"},    {"synthResonance"}, {"synthSweepTime"}, {"synthSweepShape"},
    {"synthSweepDepth"}};
// The per-channel list shared by PolySynth, UnisonSynth and GrainSampler: one note column for each
// channel.
constexpr ColumnInfo kNoteColumn[] = {{"note", R::Note}};
// The Sampler's only columns: five record columns per channel and none fixed.
constexpr ColumnInfo kSamplerRecord[] = {{"sampleNote", R::Record},
                                         {"sampleIndex", R::Record},
                                         {"sampleVolume", R::Record},
                                         {"sampleCommand", R::Record},
                                         {"sampleParameter", R::Record}};
// The divisors matter only in the mode that divides by them.
constexpr ColumnInfo kStutterColumns[] = {{"stutterCommand"},
                                          {"stutterGateHalfPeriod", R::Parameter, 1},
                                          {"stutterRepeatLength", R::Parameter, 1},
                                          {"stutterRepeatDirection"},
                                          {"stutterCrushStepExponent", R::Parameter, 0, 30},
                                          {"stutterCrushHold", R::Parameter, 1},
                                          {"stutterStretchRate"},
                                          {"stutterStretchSegment", R::Parameter, 1}};
// 29 fixed columns, the most of any kind; the per-channel note column follows them.
constexpr ColumnInfo kUnisonColumns[] = {{"unisonCount", R::Parameter, 1, 32},
                                         {"unisonShape1", R::Parameter, 0, 5},
                                         {"unisonLevel1"},
                                         {"unisonTranspose1"},
                                         {"unisonShape2", R::Parameter, 0, 5},
                                         {"unisonLevel2"},
                                         {"unisonTranspose2"},
                                         {"unisonShape3", R::Parameter, 0, 5},
                                         {"unisonLevel3"},
                                         {"unisonTranspose3"},
                                         {"unisonDetune"},
                                         {"unisonFilterMode", R::Parameter, 0, 6},
                                         {"unisonCutoff"},
                                         {"unisonResonance", R::Parameter, 1}, // with a filter mode set
                                         {"unisonAttack"},
                                         {"unisonDecay"},
                                         {"unisonSustain"},
                                         {"unisonHold"},
                                         {"unisonRelease", R::Parameter, 1},
                                         {"unisonFilterAttack"},
                                         {"unisonFilterDecay"},
                                         {"unisonFilterSustain"},
                                         {"unisonFilterHold"},
                                         {"unisonFilterRelease", R::Parameter, 1},
                                         {"unisonFilterDepth"},
                                         {"unisonLfoRate"},
                                         {"unisonLfoDepth"},
                                         {"unisonGlide"},
                                         {"unisonSpread"}};
// Reverb and StereoDelay are the only kinds given RC::Always in kKinds; every other kind is Gated
// or Fed.
constexpr ColumnInfo kReverbColumns[] = {
    {"reverbDry"}, {"reverbWet"}, {"reverbCombFeedback"}, {"reverbCombDamping"}, {"reverbAllPassFeedback"}};
// 17 fixed columns; GrainSampler also gets one note column per channel, and in the validator its
// row table starts kBankWaveHeaderSize bytes after the device header.
constexpr ColumnInfo kGrainColumns[] = {
    {"grainInterval"},  {"grainStart"},       {"grainPositionRandom"}, {"grainLevel"},      {"grainLevelRandom"},
    {"grainPanSpread"}, {"grainPitchRandom"}, {"grainAttack"},         {"grainDecay"},      {"grainSustain"},
    {"grainHold"},      {"grainRelease"},     {"grainVoiceAttack"},    {"grainVoiceDecay"}, {"grainVoiceSustain"},
    {"grainVoiceHold"}, {"grainVoiceRelease"}};
// Every voice's base delay must stay non-negative as well: chorusDelay / 255 >= (voices - 1) / 100.
constexpr ColumnInfo kChorusColumns[] = {
    {"chorusDry"},      {"chorusWet"},  {"chorusDelay"}, {"chorusDepth"},
    {"chorusFeedback"}, {"chorusRate"}, {"chorusPhase"}, {"chorusVoices", R::Parameter, 0, 6}};

// Counts a column array at compile time, so each kind's column counts in kKinds always match its
// array.
template <size_t N>
constexpr int count(const ColumnInfo (&)[N]) {
    return static_cast<int>(N);
}

using RC = RenderClass;

// kind, name, fixed, per channel, reads channels, render class, may draw, columns
const KindInfo kKinds[kConstructedKindCount] = {
    {true, kind::DrumGenerator, "DrumGenerator", count(kDrumColumns), count(kDrumHits), false, RC::Gated, true,
     kDrumColumns, kDrumHits},
    {true, kind::DriveClipper, "DriveClipper", count(kClipColumns), 0, false, RC::Fed, false, kClipColumns, nullptr},
    {true, kind::StereoFilter, "StereoFilter", count(kFilterColumns), 0, false, RC::Fed, false, kFilterColumns,
     nullptr},
    {true, kind::StereoDelay, "StereoDelay", count(kDelayColumns), 0, false, RC::Always, false, kDelayColumns, nullptr},
    {true, kind::InstantCompressor, "InstantCompressor", count(kCompressorColumns), 0, true, RC::Fed, false,
     kCompressorColumns, nullptr},
    {true, kind::ModulatedDelay, "ModulatedDelay", count(kModulatedDelayColumns), 0, false, RC::Fed, false,
     kModulatedDelayColumns, nullptr},
    {true, kind::ThreeBandEq, "ThreeBandEq", count(kEqColumns), 0, false, RC::Fed, false, kEqColumns, nullptr},
    {true, kind::Wavefolder, "Wavefolder", count(kFoldColumns), 0, true, RC::Fed, false, kFoldColumns, nullptr},
    {true, kind::PolySynth, "PolySynth", count(kPolyColumns), 1, true, RC::Gated, false, kPolyColumns, kNoteColumn},
    {true, kind::Sampler, "Sampler", 0, count(kSamplerRecord), true, RC::Gated, false, nullptr, kSamplerRecord},
    {true, kind::Stutter, "Stutter", count(kStutterColumns), 0, true, RC::Fed, false, kStutterColumns, nullptr},
    {true, kind::UnisonSynth, "UnisonSynth", count(kUnisonColumns), 1, true, RC::Gated, true, kUnisonColumns,
     kNoteColumn},
    {true, kind::Reverb, "Reverb", count(kReverbColumns), 0, true, RC::Always, false, kReverbColumns, nullptr},
    {true, kind::GrainSampler, "GrainSampler", count(kGrainColumns), 1, true, RC::Gated, true, kGrainColumns,
     kNoteColumn},
    {true, kind::MultiChorus, "MultiChorus", count(kChorusColumns), 0, true, RC::Fed, false, kChorusColumns, nullptr},
};

// Not part of kKinds, so constructedKinds never lists it. Its leading flag is false where every
// kKinds entry has true, and its column counts and lists keep their defaults, so it has no
// columns.
const KindInfo kMasterBus = {false, kind::MasterBus, "MasterBus"};
// Returned for any code that is neither the master bus nor in kKinds, with every field at its
// default.
const KindInfo kUnknown = {};

// Same order as kKinds, and kConstructedKindCount sizes both arrays, so a new kind needs an entry
// in each.
const KindInfo* const kKindList[kConstructedKindCount] = {
    &kKinds[0], &kKinds[1], &kKinds[2],  &kKinds[3],  &kKinds[4],  &kKinds[5],  &kKinds[6], &kKinds[7],
    &kKinds[8], &kKinds[9], &kKinds[10], &kKinds[11], &kKinds[12], &kKinds[13], &kKinds[14]};

} // namespace

const KindInfo& kindInfo(uint8_t k) {
    // The master bus is checked first because it has no entry in kKinds. Other codes are found by
    // a linear walk over kKinds' 15 entries, and a code that matches none gets kUnknown.
    if (k == kind::MasterBus) return kMasterBus;
    for (const KindInfo& info : kKinds)
        if (info.kind == k) return info;
    return kUnknown;
}

// Returns the array itself, kConstructedKindCount pointers long, in kKinds order.
const KindInfo* const* constructedKinds() { return kKindList; }

std::string KindInfo::columnName(int c) const {
    // Indices below fixedColumns name a fixed column directly; c must not be negative.
    if (c < fixedColumns) return fixed[c].name;
    const std::string name = column(c).name;
    // Kinds without channels get the bare name, with no channel number.
    if (!hasChannels()) return name;
    // The suffix is the channel number: for a DrumGenerator (14 fixed columns, 3 per channel), c =
    // 18 gives column(18)'s name followed by 1, since (18 - 14) / 3 = 1.
    return name + std::to_string((c - fixedColumns) / columnsPerChannel);
}

} // namespace velmora
