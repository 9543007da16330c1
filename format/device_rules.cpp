#include "format/device_rules.h"

#include <algorithm>
#include <array>
#include <memory>

#include "format/device_kinds.h"
#include "format/units.h"

namespace velmora {

namespace {

// What the replay knows of a device in one block: whether it is rendered, and
// whether its buffer reaches its routes. Only what is certain is checked.
enum class Known : uint8_t { No, Maybe, Yes };

Known either(Known a, Known b) { return std::max(a, b); }

constexpr int kMaxWidth = 64;
using Values = std::array<uint8_t, kMaxWidth>;
using Fail = std::function<void(int column, std::string message)>;

// Column `column` against the range the kind table gives it. `when` says
// under which condition the device reads it, where that matters.
void inRange(const KindInfo& info, const Values& v, int column, const Fail& fail, const char* when = "") {
    const ColumnInfo& c = info.column(column);
    const int value = v[static_cast<size_t>(column)];
    if (value >= c.lowest && value <= c.highest) return;
    std::string range = c.highest == 255 ? "at least " + std::to_string(c.lowest)
                        : c.lowest == 0  ? "at most " + std::to_string(c.highest)
                                         : std::to_string(c.lowest) + ".." + std::to_string(c.highest);
    fail(column, std::string(c.name) + " is " + std::to_string(value) + ", must be " + range + when);
}

// A device's rows as onRow latches them, and where each current value came from.
class DeviceReplay {
public:
    DeviceReplay(int device, const DeviceBlock& block, const RowViolationReporter& report)
            : device_(device), d_(block), report_(&report) {
        const KindInfo& info = kindInfo(block.kind);
        width_ = std::min(info.rowWidth(block.channels), kMaxWidth);
        latchedColumns_ = std::min(info.latchedColumns(), kMaxWidth);
        latchedAt_.fill(-1);
    }
    DeviceReplay(const DeviceReplay&) = delete;
    DeviceReplay& operator=(const DeviceReplay&) = delete;
    virtual ~DeviceReplay() = default;

    // onRow for song row `r` (counted from 0).
    void onRow(int r) {
        if (r >= d_.rows) return;
        lastRowRead_ = r;
        for (int c = 0; c < width_; ++c) row_[static_cast<size_t>(c)] = d_.cell(r, c);
        for (int c = 0; c < latchedColumns_; ++c) {
            const uint8_t b = row_[static_cast<size_t>(c)];
            if (b == KEEP) continue;
            current_[static_cast<size_t>(c)] = b;
            latchedAt_[static_cast<size_t>(c)] = r;
        }
        afterLatch(r);
    }

    // The block of song row `r`, `frames` long; returns whether the device's
    // buffer reaches its routes.
    Known renderBlock(Known rendered, int frames, int r) {
        useRow_ = r;
        return render(rendered, frames);
    }

    // True while the device still changes with time without new rows, in a
    // way a later check depends on.
    virtual bool settling() const { return false; }

protected:
    virtual Known render(Known rendered, int frames) = 0;
    virtual void afterLatch(int /*r*/) {}

    // A current value is out of range where the device uses it: points at
    // the byte that set it (or, never set, at the row in use).
    void failValue(int column, std::string message) {
        int row = latchedAt_[static_cast<size_t>(column)];
        if (row < 0) row = std::max(lastRowRead_, 0);
        if (row != useRow_) message += " (in use at row " + std::to_string(useRow_) + ")";
        if (d_.rows == 0) {
            report(-1, column, d_.offset + 4, std::move(message));
            return;
        }
        report(row, column, byteOffset(row, column), std::move(message));
    }

    // A byte of row `r` is out of range at the moment it is used.
    void failByte(int r, int column, std::string message) {
        report(r, column, byteOffset(r, column), std::move(message));
    }

    Fail valueFailure() {
        return [this](int column, std::string message) { failValue(column, std::move(message)); };
    }

    uint8_t value(int column) const { return current_[static_cast<size_t>(column)]; }

    int device_ = 0;
    const DeviceBlock& d_;
    int width_ = 0;
    int latchedColumns_ = 0;
    Values current_ = {};
    Values row_ = {};
    bool reported_ = false;

private:
    size_t byteOffset(int row, int column) const {
        return d_.tableOffset + static_cast<size_t>(column) * static_cast<size_t>(d_.rows) + static_cast<size_t>(row);
    }
    void report(int row, int column, size_t offset, std::string message) {
        if (reported_) return; // one finding per device is enough to refuse the song
        reported_ = true;
        (*report_)(device_, row, column, offset, std::move(message));
    }

    std::array<int, kMaxWidth> latchedAt_ = {};
    int lastRowRead_ = -1;
    int useRow_ = 0;
    const RowViolationReporter* report_ = nullptr;
};

// Effects read their current values in every block they render, and their
// buffer always reaches the routes when they do.
using EffectCheck = void (*)(const KindInfo& info, const Values& v, const Fail& fail);

class EffectReplay : public DeviceReplay {
public:
    EffectReplay(int device, const DeviceBlock& block, const RowViolationReporter& report, EffectCheck check)
            : DeviceReplay(device, block, report), check_(check) {
        if (block.kind == kind::Stutter) {
            // The stutter's preset values before its first row.
            current_[0] = 255;
            current_[1] = 1;
            current_[2] = 1;
        }
    }

    Known render(Known rendered, int) override {
        if (rendered == Known::Yes && check_ && !reported_) check_(kindInfo(d_.kind), current_, valueFailure());
        return rendered;
    }

private:
    EffectCheck check_ = nullptr;
};

// Every column with a range in the kind table, in every block.
void checkRanges(const KindInfo& info, const Values& v, const Fail& fail) {
    for (int c = 0; c < info.fixedColumns; ++c) inRange(info, v, c, fail);
}

void checkStutter(const KindInfo& info, const Values& v, const Fail& fail) {
    using namespace column::stutter;
    // Each mode divides by its own column; the command byte is the mode.
    switch (v[stutterCommand]) {
    case 1: inRange(info, v, stutterGateHalfPeriod, fail, " in gate mode"); break;
    case 2: inRange(info, v, stutterRepeatLength, fail, " in repeat mode"); break;
    case 3:
        inRange(info, v, stutterCrushHold, fail, " in crush mode");
        inRange(info, v, stutterCrushStepExponent, fail, " in crush mode");
        break;
    case 4: inRange(info, v, stutterStretchSegment, fail, " in stretch mode"); break;
    default: break;
    }
}

void checkChorus(const KindInfo& info, const Values& v, const Fail& fail) {
    using namespace column::chorus;
    inRange(info, v, chorusVoices, fail);
    const int voices = v[chorusVoices];
    // Every voice's base delay must stay non-negative: delay / 255 >= (V - 1) / 100.
    if (voices > 0 && static_cast<int>(v[chorusDelay]) * 100 < (voices - 1) * 255)
        fail(chorusDelay, "chorusDelay " + std::to_string(v[chorusDelay]) + " is too short for " +
                              std::to_string(voices) + " voices (needs at least " +
                              std::to_string(((voices - 1) * 255 + 99) / 100) + ")");
}

// Kind 1: a hit waits, latched, until the render that consumes it; that
// render takes the layer's time bytes.
class DrumReplay : public DeviceReplay {
public:
    using DeviceReplay::DeviceReplay;

    Known render(Known rendered, int) override {
        if (rendered == Known::No) return Known::No;
        Known produced = Known::Maybe;
        for (int layer = 0; layer < 3; ++layer) {
            const int hitColumn = kFirstHitColumn + layer;
            const bool pending = value(hitColumn) != 0;
            if (rendered == Known::Maybe) {
                // The hit may or may not be consumed now.
                if (pending) {
                    pendingUncertain_[static_cast<size_t>(layer)] = true;
                    neverHit_[static_cast<size_t>(layer)] = false;
                }
                continue;
            }
            if (pending) {
                if (!pendingUncertain_[static_cast<size_t>(layer)]) {
                    checkTimes(layer);
                    produced = Known::Yes; // a fresh hit sounds in its first frame
                }
                current_[static_cast<size_t>(hitColumn)] = 0;
                pendingUncertain_[static_cast<size_t>(layer)] = false;
                neverHit_[static_cast<size_t>(layer)] = false;
            }
            // A layer never hit counts as sounding (at level 0) for ever.
            if (neverHit_[static_cast<size_t>(layer)]) produced = Known::Yes;
        }
        return rendered == Known::Maybe ? Known::Maybe : produced;
    }

private:
    static constexpr int kFirstHitColumn = column::drum::toneHit;

    void afterLatch(int) override {
        for (int layer = 0; layer < 3; ++layer)
            if (row_[static_cast<size_t>(kFirstHitColumn + layer)] != KEEP)
                pendingUncertain_[static_cast<size_t>(layer)] = false;
    }

    void checkTimes(int layer) {
        using namespace column::drum;
        const KindInfo& info = kindInfo(kind::DrumGenerator);
        const Fail fail = valueFailure();
        switch (layer) {
        case 0:
            inRange(info, current_, toneSweepTime, fail, " at a hit");
            inRange(info, current_, toneDecayTime, fail, " at a hit");
            break;
        case 1:
            inRange(info, current_, bodySweepTime, fail, " at a hit");
            inRange(info, current_, bodyDecayTime, fail, " at a hit");
            break;
        default: inRange(info, current_, noiseDecayTime, fail, " at a hit"); break;
        }
    }

    std::array<bool, 3> pendingUncertain_ = {};
    std::array<bool, 3> neverHit_ = {true, true, true};
};

// Kind 17: a note-on makes its voice busy, and a busy voice is rendered (and
// reads the filter mode) in the device's next render.
class PolyReplay : public DeviceReplay {
public:
    using DeviceReplay::DeviceReplay;

    Known render(Known rendered, int) override {
        if (rendered == Known::No) return Known::No;
        const bool voiceRenders = pendingVoice_;
        pendingVoice_ = false;
        if (rendered == Known::Yes && voiceRenders) {
            inRange(kindInfo(kind::PolySynth), current_, column::poly::synthFilterMode, valueFailure());
            return Known::Yes;
        }
        // Before the first note-on no voice is busy, so nothing is rendered.
        return everNoted_ ? Known::Maybe : Known::No;
    }

private:
    static constexpr int kFixedColumns = column::poly::synthSweepDepth + 1;

    void afterLatch(int) override {
        for (int c = 0; c < d_.channels && kFixedColumns + c < width_; ++c) {
            const uint8_t n = row_[static_cast<size_t>(kFixedColumns + c)];
            if (n != 0) latched_[static_cast<size_t>(c)] = n;
            const uint8_t note = latched_[static_cast<size_t>(c)];
            if (note != 0 && note != kNoteOff) {
                pendingVoice_ = true;
                everNoted_ = true;
                latched_[static_cast<size_t>(c)] = 0;
            }
        }
    }

    std::array<uint8_t, kMaxChannels> latched_ = {};
    bool pendingVoice_ = false;
    bool everNoted_ = false;
};

// Kinds 18 and 23: no row limits; whether they sound depends on their samples
// or the bank file.
class SilentRulesReplay : public DeviceReplay {
public:
    using DeviceReplay::DeviceReplay;
    Known render(Known rendered, int) override { return rendered == Known::No ? Known::No : Known::Maybe; }
};

// Kind 20's envelopes, in samples: when a voice sounds, goes idle, and reads
// its release length.
struct EnvelopeClock {
    int64_t attack = 0, decay = 0, hold = 0, release = 0;
    int64_t position = 2147483647;
    bool released = true;

    bool finished() const { return released && position > release; }
    void start() {
        position = 0;
        released = false;
    }
    void releaseNow() {
        if (released) return;
        position = 0;
        released = true;
    }
    void restartHold() {
        if (!released && position > attack + decay) position = attack + decay;
    }
    // `frames` samples of next(); true when a release sample was computed,
    // which reads the release length.
    bool advance(int64_t frames) {
        bool releaseRead = false;
        while (frames > 0) {
            if (!released) {
                // The sample that takes the position past attack + decay + hold releases.
                const int64_t untilRelease = std::max<int64_t>(1, attack + decay + hold + 1 - position);
                if (frames < untilRelease) {
                    position += frames;
                    return releaseRead;
                }
                frames -= untilRelease;
                position = 0;
                released = true;
                continue;
            }
            if (position > release) return releaseRead;
            releaseRead = true;
            const int64_t step = std::min(frames, release + 1 - position);
            position += step;
            frames -= step;
        }
        return releaseRead;
    }
};

class UnisonReplay : public DeviceReplay {
public:
    UnisonReplay(int device, const DeviceBlock& block, const RowViolationReporter& report)
            : DeviceReplay(device, block, report),
              channels_(std::clamp(static_cast<int>(block.channels), 0, kMaxChannels)),
              voices_(static_cast<size_t>(2 * channels_)) {}

    Known render(Known rendered, int frames) override {
        if (channels_ == 0 || rendered == Known::No) return Known::No;
        if (rendered == Known::Maybe) {
            // A sounding voice may or may not move on: its later moments are unknown.
            for (const Voice& v : voices_)
                if (sounding(v)) lost_ = true;
            return Known::Maybe;
        }
        for (Voice& v : voices_) {
            if (v.idle) continue;
            if (v.amplitude.finished()) {
                v.idle = true;
                continue;
            }
            if (!lost_ && !reported_) checkSound();
            const bool amplitudeRelease = v.amplitude.advance(frames);
            const bool filterRelease = v.filter.advance(frames);
            if (lost_) continue;
            const KindInfo& info = kindInfo(kind::UnisonSynth);
            if (amplitudeRelease) inRange(info, current_, column::unison::unisonRelease, valueFailure());
            if (filterRelease) inRange(info, current_, column::unison::unisonFilterRelease, valueFailure());
        }
        return Known::Yes;
    }

    bool settling() const override {
        if (lost_) return false;
        for (const Voice& v : voices_)
            if (sounding(v)) return true;
        return false;
    }

private:
    static constexpr int kFixedColumns = column::unison::unisonSpread + 1;
    static constexpr int kGlideColumn = column::unison::unisonGlide;
    // Highest note plus transpose whose table index stays inside the note table.
    static constexpr int kHighestPitch = 191;

    struct Voice {
        EnvelopeClock amplitude = {};
        EnvelopeClock filter = {};
        bool idle = true;
        int glide = 0;
    };

    static bool sounding(const Voice& v) { return !v.idle && !v.amplitude.finished(); }

    void afterLatch(int r) override {
        for (int c = 0; c < channels_; ++c) {
            const uint8_t n = row_[static_cast<size_t>(kFixedColumns + c)];
            if (n != 0) latched_[static_cast<size_t>(c)] = n;
        }
        for (Voice& v : voices_) updateFromRow(v);
        for (int c = 0; c < channels_; ++c) dispatch(c, r);
    }

    void updateFromRow(Voice& v) const {
        using namespace column::unison;
        v.amplitude.attack = int64_t{value(unisonAttack)} * kEnvelopeStepFrames;
        v.amplitude.decay = int64_t{value(unisonDecay)} * kEnvelopeStepFrames;
        v.amplitude.hold = int64_t{value(unisonHold)} * kHoldStepFrames;
        v.amplitude.release = int64_t{value(unisonRelease)} * kEnvelopeStepFrames;
        v.filter.attack = int64_t{value(unisonFilterAttack)} * kEnvelopeStepFrames;
        v.filter.decay = int64_t{value(unisonFilterDecay)} * kEnvelopeStepFrames;
        v.filter.hold = int64_t{value(unisonFilterHold)} * kHoldStepFrames;
        v.filter.release = int64_t{value(unisonFilterRelease)} * kEnvelopeStepFrames;
        v.glide = value(kGlideColumn);
    }

    void dispatch(int c, int r) {
        const uint8_t n = latched_[static_cast<size_t>(c)];
        Voice& a = voices_[static_cast<size_t>(2 * c)];
        Voice& b = voices_[static_cast<size_t>(2 * c + 1)];
        if (n == 0) return;
        if (n == kNoteOff) {
            if (!a.idle) noteOff(a);
            if (!b.idle) noteOff(b);
            return;
        }
        checkPitch(c, r, n);
        uint8_t& t = alternation_[static_cast<size_t>(c)];
        if (value(kGlideColumn) != 0) {
            noteOn(t == 0 ? a : b);
        } else {
            noteOff(t == 0 ? a : b);
            noteOn(t == 0 ? b : a);
            t = static_cast<uint8_t>(1 - t);
        }
        latched_[static_cast<size_t>(c)] = 0;
    }

    static void noteOn(Voice& v) {
        if (v.glide != 0 && !v.amplitude.finished()) {
            v.amplitude.restartHold();
            v.filter.restartHold();
        } else {
            v.amplitude.start();
            v.filter.start();
        }
        v.idle = false;
    }

    static void noteOff(Voice& v) {
        v.amplitude.releaseNow();
        v.filter.releaseNow();
    }

    // The pitch is taken at the note-on, fresh or gliding, with that row's transposes.
    void checkPitch(int c, int r, uint8_t n) {
        for (int osc = 0; osc < 3; ++osc) {
            const int transpose = static_cast<int>(value(column::unison::unisonTranspose1 + 3 * osc)) - 128;
            const int x = 12 * (n >> 4) + (n & 15) + transpose;
            if (x < 0 || x > kHighestPitch)
                failByte(r, kFixedColumns + c,
                         "note " + std::to_string(n) + " with oscillator " + std::to_string(osc + 1) + " transpose " +
                             std::to_string(transpose) + " leaves the note table");
        }
    }

    // What a sounding voice reads on every sample.
    void checkSound() {
        using namespace column::unison;
        const KindInfo& info = kindInfo(kind::UnisonSynth);
        const Fail fail = valueFailure();
        for (int column : {unisonCount, unisonShape1, unisonShape2, unisonShape3, unisonFilterMode})
            inRange(info, current_, column, fail);
        if (value(unisonFilterMode) != 0) inRange(info, current_, unisonResonance, fail, " with a filter mode set");
    }

    int channels_ = 0;
    std::vector<Voice> voices_ = {};
    std::array<uint8_t, kMaxChannels> latched_ = {};
    std::array<uint8_t, kMaxChannels> alternation_ = {};
    bool lost_ = false;
};

std::unique_ptr<DeviceReplay> makeReplay(int device, const DeviceBlock& block, const RowViolationReporter& report) {
    switch (block.kind) {
    case kind::DrumGenerator: return std::make_unique<DrumReplay>(device, block, report);
    case kind::PolySynth: return std::make_unique<PolyReplay>(device, block, report);
    case kind::UnisonSynth: return std::make_unique<UnisonReplay>(device, block, report);
    case kind::Sampler:
    case kind::GrainSampler: return std::make_unique<SilentRulesReplay>(device, block, report);
    case kind::Stutter: return std::make_unique<EffectReplay>(device, block, report, checkStutter);
    case kind::MultiChorus: return std::make_unique<EffectReplay>(device, block, report, checkChorus);
    default: return std::make_unique<EffectReplay>(device, block, report, checkRanges);
    }
}

// Longest a unison voice can go on sounding after the last row that changes
// anything: attack, decay, hold and release at their largest, in rows of at
// least 40 frames.
constexpr int kSettlingRows = 65536;

} // namespace

void checkDeviceRows(const SongImage& song, const RowViolationReporter& report) {
    const int n = song.deviceCount();
    std::vector<std::unique_ptr<DeviceReplay>> replays(static_cast<size_t>(n));
    // From this row on no table is read and no row range begins or ends.
    int settled = song.lanes.masterRows;
    for (int i = 1; i < n; ++i) {
        const DeviceBlock& block = song.devices[static_cast<size_t>(i)];
        if (!block.present) continue;
        replays[static_cast<size_t>(i)] = makeReplay(i, block, report);
        settled = std::max({settled, static_cast<int>(block.rows), static_cast<int>(block.lastRow)});
    }
    std::vector<std::vector<int>> routesFrom(static_cast<size_t>(n));
    for (const Route& route : song.routes)
        if (route.source < n && route.destination < n) routesFrom[route.source].push_back(route.destination);

    struct {
        uint32_t bpm = 0;
        uint32_t rowsPerBeat = 0;
        int32_t samplesPerRow = 0;
        uint8_t masterVolume = 0;
    } clock;
    clock.bpm = song.bpm;
    clock.rowsPerBeat = song.rowsPerBeat;
    clock.samplesPerRow = samplesPerRowFor(clock.bpm, clock.rowsPerBeat);
    std::vector<Known> fed(static_cast<size_t>(n));
    for (int r = 0;; ++r) {
        for (int i = 1; i < n; ++i)
            if (replays[static_cast<size_t>(i)]) replays[static_cast<size_t>(i)]->onRow(r);
        if (r < song.lanes.masterRows) latchMasterLanes(clock, song.lanes, static_cast<size_t>(r));
        const int32_t rowCounter = r + 1; // rows started, as the mix pass sees it

        std::fill(fed.begin(), fed.end(), Known::No);
        for (int k = 0; k + 1 < n; ++k) {
            const int d = song.renderOrder[static_cast<size_t>(k)];
            if (d <= 0 || d >= n || !replays[static_cast<size_t>(d)]) continue;
            const DeviceBlock& block = song.devices[static_cast<size_t>(d)];
            Known rendered = fed[static_cast<size_t>(d)];
            switch (kindInfo(block.kind).renderClass) {
            case RenderClass::Always: rendered = Known::Yes; break;
            case RenderClass::Gated:
                if (block.firstRow <= rowCounter && rowCounter <= block.lastRow) rendered = Known::Yes;
                break;
            default: break;
            }
            const Known output = replays[static_cast<size_t>(d)]->renderBlock(rendered, clock.samplesPerRow, r);
            if (output == Known::No) continue;
            for (int destination : routesFrom[static_cast<size_t>(d)])
                fed[static_cast<size_t>(destination)] = either(fed[static_cast<size_t>(destination)], output);
        }

        if (r > settled) {
            const bool settling = std::any_of(replays.begin(), replays.end(),
                                              [](const auto& replay) { return replay && replay->settling(); });
            if (!settling || r > settled + kSettlingRows) break;
        }
    }
}

} // namespace velmora
