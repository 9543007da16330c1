/*
 * Exercises parseImage and validateSong together. Most tests build a SongPlan from validSong,
 * damage either the plan or the built image bytes, run check, and compare the first Violation's
 * device, row, column, message and byte offset. The first cases cover whole-song rules (kinds,
 * render order, routes, tempo lane, channel counts, trailing bytes) and per-column limits. Later
 * tests show that many limits apply only while a value is in use: from the first note, in the
 * stutter mode that divides by it, while a voice sounds, in blocks an effect renders, or at the
 * render that consumes a drum hit. Accepted songs are also rendered with renderPcm to show that
 * validation and playback agree.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "format/device_kinds.h"
#include "format/validator.h"
#include "tests/support/random_song.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_support.h"
#include "tools/songbuilder/song_builder.h"

using namespace velmora;
using builder::DevicePlan;
using builder::SongPlan;

namespace {

// Every test device covers rows 0..100 whatever the song's length. The default of one channel fits
// the 30-byte synth rows below: 29 fixed columns plus one note column.
DevicePlan device(uint8_t k, std::vector<std::vector<uint8_t>> rows, uint8_t channels = 1) {
    DevicePlan d;
    d.kind = k;
    d.firstRow = 0;
    d.lastRow = 100;
    d.channels = channels;
    d.rows = std::move(rows);
    return d;
}

// Untouched columns get `fill`. With the default KEEP a row changes only the listed cells and
// leaves the rest latched. For example, row({{29, 0}}, 30) writes just note 0 in the synth's note
// column.
std::vector<uint8_t> row(std::initializer_list<std::pair<int, uint8_t>> cells, int width, uint8_t fill = KEEP) {
    std::vector<uint8_t> r(static_cast<size_t>(width), fill);
    for (const auto& [column, value] : cells) r[static_cast<size_t>(column)] = value;
    return r;
}

// A valid song: a unison synth with one note through a delay and a chorus.
SongPlan validSong() {
    // devices[i] becomes device i + 1 in the image, device 0 being the master bus. Routes and the
    // expected violation device numbers below all use that numbering.
    SongPlan song = builder::swingSkeleton(8);
    std::vector<uint8_t> synth(30, 0);
    synth[0] = 3; // unison count
    synth[1] = 1; // sine
    synth[3] = 128; // no transpose
    // 128 in the three oscillator pitch bytes (columns 3, 6 and 9) is no transpose. The transpose
    // cases below move these away from 128.
    synth[6] = synth[9] = 128;
    synth[13] = 20;
    synth[16] = 128; // sustain, held for a second: the note sounds through the song
    synth[17] = 10;
    // Both envelope releases are non-zero because the validator refuses a release of 0 while a
    // voice sounds.
    synth[18] = synth[23] = 10;
    synth[29] = 0x41;
    // The second row keeps everything and writes note 0, which starts no note. Cases overwrite its
    // cells to change the patch from row 1 on.
    song.devices.push_back(device(kind::UnisonSynth, {synth, row({{29, 0}}, 30)}));
    song.devices.push_back(
        device(kind::StereoDelay, {row({{0, 255}, {2, 100}, {4, 3}, {5, 4}, {8, 50}, {9, 50}}, 10, 0)}));
    song.devices.push_back(device(kind::MultiChorus, {row({{0, 100}, {1, 100}, {2, 40}, {3, 50}, {7, 5}}, 8, 0)}));
    // Each route is {source, destination, gain}: synth into delay, delay into chorus at gain 200,
    // chorus into the master bus.
    song.routes = {{1, 2, 255}, {2, 3, 200}, {3, 0, 255}};
    return song;
}

// When parsing fails, loaded stays false and violations stays empty, so a parse error can't pass
// as a clean validation.
struct Outcome {
    bool loaded = false;
    std::vector<Violation> violations;
};

// Only an image that parses is validated. The error out-parameter is null because these tests need
// only success or failure.
Outcome check(const std::vector<uint8_t>& image) {
    Outcome outcome;
    SongImage song;
    outcome.loaded = parseImage(image.data(), image.size(), song, nullptr);
    if (outcome.loaded) outcome.violations = validateSong(song);
    return outcome;
}

} // namespace

TEST(Validator, AcceptsAValidSongAndTheStandIns) {
    const Outcome outcome = check(builder::buildImage(validSong()));
    ASSERT_TRUE(outcome.loaded);
    EXPECT_TRUE(outcome.violations.empty()) << outcome.violations[0].describe();
}

// Each case breaks one rule, either in the plan before building (damage) or in the built bytes
// (patch). A device, row or column of -1 means the rule is not tied to one.
TEST(Validator, RejectsEachViolatedCondition) {
    const struct {
        const char* name;
        std::function<void(SongPlan&)> damage;
        std::function<void(std::vector<uint8_t>&)> patch;
        int device;
        int row;
        int column;
        const char* message;
    } cases[] = {
        {"kind 0 after device 0",
         [](SongPlan& s) {
             s.devices[2].kind = 0;
             s.devices[2].rows.clear();
         },
         nullptr, 3, -1, -1, "only device 0 may be the master bus"},
        {"unknown kind",
         [](SongPlan& s) {
             s.devices[2].kind = 3;
             s.devices[2].rows.clear();
         },
         nullptr, 3, -1, -1, "unknown device kind 3"},
        {"order not ending in 0",
         [](SongPlan& s) {
             s.renderOrder = {1, 2, 0, 3};
         },
         nullptr, -1, -1, -1, "must end with the master bus"},
        {"order repeats",
         [](SongPlan& s) {
             s.renderOrder = {1, 1, 2, 0};
         },
         nullptr, -1, -1, -1, "device 1 twice"},
        {"order out of range",
         [](SongPlan& s) {
             s.renderOrder = {1, 9, 2, 0};
         },
         nullptr, -1, -1, -1, "names device 9 of 4"},
        {"route out of range",
         [](SongPlan& s) {
             s.routes.push_back({3, 7, 255});
         },
         nullptr, -1, -1, -1, "beyond the 4 devices"},
        {"tempo too slow", [](SongPlan& s) { s.bpm = 7; }, nullptr, -1, -1, -1, "below 30"},
        {"lane below 30", [](SongPlan& s) { s.tempoLane[3] = 5; }, nullptr, -1, 3, -1, "below 30"},
        {"lane more than doubles a row", [](SongPlan& s) { s.tempoLane[5] = 60; }, nullptr, -1, 5, -1,
         "more than twice"},
        {"too many channels",
         [](SongPlan& s) {
             // 11 channels need 29 + 11 = 40 bytes per row, so the row width matches and only the
             // channel count is wrong.
             s.devices[0].channels = 11;
             s.devices[0].rows = {std::vector<uint8_t>(40, 0)};
         },
         nullptr, 1, -1, -1, "11 channels"},
        {"unison count 0", [](SongPlan& s) { s.devices[0].rows[0][0] = 0; }, nullptr, 1, 0, 0,
         "unisonCount is 0, must be 1..32"},
        {"unison count 33", [](SongPlan& s) { s.devices[0].rows[1][0] = 33; }, nullptr, 1, 1, 0, "unisonCount is 33"},
        {"shape 6", [](SongPlan& s) { s.devices[0].rows[0][4] = 6; }, nullptr, 1, 0, 4, "must be at most 5"},
        {"filter mode 7", [](SongPlan& s) { s.devices[0].rows[0][11] = 7; }, nullptr, 1, 0, 11, "must be at most 6"},
        {"release 0", [](SongPlan& s) { s.devices[0].rows[0][18] = 0; }, nullptr, 1, 0, 18,
         "unisonRelease is 0, must be at least 1"},
        {"Q 0 with a filter",
         [](SongPlan& s) {
             s.devices[0].rows[0][11] = 1;
             s.devices[0].rows[0][13] = 0;
         },
         nullptr, 1, 0, 13, "unisonResonance is 0, must be at least 1 with a filter mode set"},
        {"note beyond the table",
         [](SongPlan& s) {
             // Note 0xA1 together with column 3 transposed by +100 takes the sounding pitch past
             // the end of the note table.
             s.devices[0].rows[1][29] = 0xA1;
             s.devices[0].rows[1][3] = 128 + 100;
         },
         nullptr, 1, 1, 29, "leaves the note table"},
        {"delay byte 0", [](SongPlan& s) { s.devices[1].rows[0][5] = 0; }, nullptr, 2, 0, 5, "delayRight is 0"},
        {"chorus voices 7", [](SongPlan& s) { s.devices[2].rows[0][7] = 7; }, nullptr, 3, 0, 7, "chorusVoices"},
        {"chorus base delay negative", [](SongPlan& s) { s.devices[2].rows[0][2] = 10; }, nullptr, 3, 0, 2,
         "too short for 5 voices"},
        {"trailing bytes", nullptr, [](std::vector<uint8_t>& image) { image.push_back(0); }, -1, -1, -1,
         "1 bytes after the last device block"},
        {"rows beyond the limit", nullptr,
         [](std::vector<uint8_t>& image) {
             image[6] = 0;
             image[7] = 0;
             image[8] = 0x20;
         },
         -1, -1, -1, "more than"},
    };
    // Every case starts from a fresh validSong, so the first violation found is the one the case
    // caused.
    for (const auto& c : cases) {
        SongPlan song = validSong();
        if (c.damage) c.damage(song);
        std::vector<uint8_t> image = builder::buildImage(song);
        if (c.patch) c.patch(image);
        const Outcome outcome = check(image);
        // These images still parse, which shows the validator, not the parser, refuses them.
        ASSERT_TRUE(outcome.loaded) << c.name;
        ASSERT_FALSE(outcome.violations.empty()) << c.name;
        const Violation& v = outcome.violations[0];
        EXPECT_EQ(v.device, c.device) << c.name << ": " << v.describe();
        EXPECT_EQ(v.row, c.row) << c.name << ": " << v.describe();
        EXPECT_EQ(v.column, c.column) << c.name << ": " << v.describe();
        EXPECT_NE(v.message.find(c.message), std::string::npos) << c.name << ": " << v.describe();
        // Every reported offset lies inside the image, including offsets for whole-song rules.
        EXPECT_LT(v.offset, image.size()) << c.name;
    }
}

TEST(Validator, OffsetPointsAtTheOffendingByte) {
    SongPlan song = validSong();
    // validSong sets delay column 4 to 3. A 0 there is the only violation, so violations[0] names
    // exactly that byte.
    song.devices[1].rows[0][4] = 0;
    const std::vector<uint8_t> image = builder::buildImage(song);
    const Outcome outcome = check(image);
    ASSERT_EQ(outcome.violations.size(), 1u);
    const Violation& v = outcome.violations[0];
    EXPECT_EQ(image[v.offset], 0);
    // Column-major: column 4 of a one-row table is the fifth body byte.
    EXPECT_EQ(v.describe().rfind("byte " + std::to_string(v.offset) + ": device 2, row 0, column 4: ", 0), 0u);
}

TEST(Validator, InstrumentLimitsApplyFromTheFirstNote) {
    // An unset unison count is fine until a note asks the synth to sound.
    SongPlan song = validSong();
    // Row 0 now sets nothing and plays no note, so its latched synth values stay unset at first.
    song.devices[0].rows[0] = row({}, 30, KEEP);
    song.devices[0].rows[0][29] = 0;
    std::vector<uint8_t> ready(30, 0);
    ready[0] = 2;
    ready[3] = ready[6] = ready[9] = 128;
    ready[18] = ready[23] = 1;
    ready[29] = 0x30;
    song.devices[0].rows[1] = ready;
    EXPECT_TRUE(check(builder::buildImage(song)).violations.empty());
    // The same note moved to row 0 sounds before row 1 supplies the unison count, so the violation
    // is reported at row 0.
    song.devices[0].rows[0][29] = 0x30;
    const Outcome early = check(builder::buildImage(song));
    ASSERT_FALSE(early.violations.empty());
    EXPECT_EQ(early.violations[0].row, 0);
}

TEST(Validator, StutterDivisorsOnlyInTheirMode) {
    SongPlan song = validSong();
    // The stutter becomes device 4. The route edits below put it between the chorus and the master
    // bus.
    song.devices.push_back(
        device(kind::Stutter, {row({{0, 255}, {1, 0}, {2, 0}, {5, 0}, {7, 0}}, 8), row({{0, 2}}, 8)}));
    song.routes.insert(song.routes.begin(), {3, 4, 255});
    song.routes.back() = {4, 0, 255};
    // The zero latched on row 0 is harmless until row 1 selects the mode that divides by it.
    const Outcome repeat = check(builder::buildImage(song));
    // The violation is reported where the zero was written (row 0, column 2), and its message
    // names the row whose mode uses it.
    ASSERT_EQ(repeat.violations.size(), 1u);
    EXPECT_EQ(repeat.violations[0].row, 0);
    EXPECT_EQ(repeat.violations[0].column, 2);
    EXPECT_NE(repeat.violations[0].message.find("in use at row 1"), std::string::npos);
    song.devices.back().rows[1] = row({{0, 7}}, 8); // bypass needs nothing
    EXPECT_TRUE(check(builder::buildImage(song)).violations.empty());
    // This mode reads columns 4 and 5. Column 5 is now 1, but the 31 in column 4 is refused.
    song.devices.back().rows[1] = row({{0, 3}, {4, 31}, {5, 1}}, 8);
    const Outcome crush = check(builder::buildImage(song));
    ASSERT_EQ(crush.violations.size(), 1u);
    EXPECT_EQ(crush.violations[0].column, 4);
}

TEST(Validator, PitchIsTakenAtTheNoteOnWithThatRowsTransposes) {
    const struct {
        const char* name;
        std::function<void(SongPlan&)> change;
        int refusedRow; // -1: accepted
    } cases[] = {
        // A low note, then a row that lowers a transpose: the sounding note keeps its pitch.
        {"transpose lowered after a low note",
         [](SongPlan& s) {
             s.devices[0].rows[0][29] = 0x14;
             s.devices[0].rows[1][6] = 128 - 23;
         },
         -1},
        {"note-on with the lowered transpose",
         [](SongPlan& s) {
             s.devices[0].rows[1][6] = 128 - 23;
             s.devices[0].rows[1][29] = 0x14;
         },
         1},
        {"transpose raised before a high note, lowered on its row",
         [](SongPlan& s) {
             // Row 0 raises the third oscillator by 100 with a low note. Row 1 sets it back to 128
             // on the row of the high note 0xA1, so that note is checked with no transpose and
             // accepted.
             s.devices[0].rows[0][9] = 128 + 100;
             s.devices[0].rows[0][29] = 0x11;
             s.devices[0].rows[1][9] = 128;
             s.devices[0].rows[1][29] = 0xA1;
         },
         -1},
        {"gliding note-on beyond the table",
         [](SongPlan& s) {
             // Column 27 turns glide on. The glided note-on at row 1, lowered by 60, still leaves
             // the table and is refused at row 1.
             s.devices[0].rows[0][27] = 4;
             s.devices[0].rows[1][3] = 128 - 60;
             s.devices[0].rows[1][29] = 0x31;
         },
         1},
    };
    for (const auto& c : cases) {
        SongPlan song = validSong();
        c.change(song);
        const std::vector<uint8_t> image = builder::buildImage(song);
        const Outcome outcome = check(image);
        ASSERT_TRUE(outcome.loaded) << c.name;
        if (c.refusedRow < 0) {
            EXPECT_TRUE(outcome.violations.empty()) << c.name << ": " << outcome.violations[0].describe();
            // An accepted song must also render to a non-empty result.
            EXPECT_FALSE(test::renderPcm(image).empty()) << c.name;
        } else {
            ASSERT_EQ(outcome.violations.size(), 1u) << c.name;
            EXPECT_EQ(outcome.violations[0].row, c.refusedRow) << c.name;
            EXPECT_EQ(outcome.violations[0].column, 29) << c.name;
        }
    }
}

TEST(Validator, SoundLimitsApplyWhileAVoiceSounds) {
    // validSong's note holds for a second, through rows 0..9; with hold 0 and
    // a short release it is over within row 0.
    const auto shortNote = [](SongPlan& s) {
        // Column 17 is the hold and column 18 the amplitude release.
        s.devices[0].rows[0][17] = 0;
        s.devices[0].rows[0][18] = 1;
    };
    const struct {
        const char* name;
        std::function<void(SongPlan&)> change;
        bool refused;
    } cases[] = {
        {"count 0 while the note sounds", [](SongPlan& s) { s.devices[0].rows[1][0] = 0; }, true},
        {"count 0 after the note ended",
         [&](SongPlan& s) {
             shortNote(s);
             s.devices[0].rows[1][0] = 0;
         },
         false},
        {"shape 9 after the note ended",
         [&](SongPlan& s) {
             shortNote(s);
             s.devices[0].rows.push_back(row({{1, 9}, {29, 0}}, 30));
         },
         false},
        {"release 0 after the note ended",
         [&](SongPlan& s) {
             shortNote(s);
             s.devices[0].rows[1][18] = 0;
         },
         false},
        {"release 0 before the hold runs out", [](SongPlan& s) { s.devices[0].rows[1][18] = 0; }, true},
        {"filter release 0 before any note",
         [](SongPlan& s) {
             // The zero filter release is replaced at row 1, the same row that starts the note, so
             // no voice ever sounds with it.
             s.devices[0].rows[0][23] = 0;
             s.devices[0].rows[0][29] = 0;
             s.devices[0].rows[1][23] = 5;
             s.devices[0].rows[1][29] = 0x41;
         },
         false},
        {"release 0 and a note-off while sounding",
         [](SongPlan& s) {
             s.devices[0].rows[1][18] = 0;
             // The note-off starts the release on the row that sets it to 0, while the note
             // sounds.
             s.devices[0].rows[1][29] = kNoteOff;
         },
         true},
    };
    for (const auto& c : cases) {
        SongPlan song = validSong();
        c.change(song);
        const std::vector<uint8_t> image = builder::buildImage(song);
        const Outcome outcome = check(image);
        ASSERT_TRUE(outcome.loaded) << c.name;
        EXPECT_EQ(!outcome.violations.empty(), c.refused)
            << c.name << (outcome.violations.empty() ? "" : ": " + outcome.violations[0].describe());
        if (!c.refused) {
            EXPECT_FALSE(test::renderPcm(image).empty()) << c.name;
        }
    }
}

TEST(Validator, EffectLimitsApplyInTheBlocksTheEffectRenders) {
    // A filter whose mode byte is out of range, fed in various ways.
    const struct {
        const char* name;
        // Device 4 is a stereo filter whose mode byte is 9, out of range. Only the routes and
        // render order decide whether that matters.
        std::vector<builder::RoutePlan> routes;
        std::vector<uint8_t> order;
        bool refused;
    } cases[] = {
        {"fed by the synth", {{1, 4, 255}, {4, 0, 255}}, {}, true},
        {"fed at gain 0", {{1, 4, 0}, {4, 0, 255}}, {}, true},
        {"never fed", {{1, 0, 255}, {4, 0, 255}}, {}, false},
        {"fed after its turn in the render order", {{1, 0, 255}, {1, 4, 255}}, {4, 1, 2, 3, 0}, false},
    };
    for (const auto& c : cases) {
        SongPlan song = validSong();
        song.devices.push_back(device(kind::StereoFilter, {row({{0, 9}, {1, 100}, {2, 50}}, 3)}));
        song.routes = c.routes;
        song.renderOrder = c.order;
        const std::vector<uint8_t> image = builder::buildImage(song);
        const Outcome outcome = check(image);
        ASSERT_TRUE(outcome.loaded) << c.name;
        EXPECT_EQ(!outcome.violations.empty(), c.refused) << c.name;
        if (c.refused && !outcome.violations.empty()) {
            EXPECT_EQ(outcome.violations[0].device, 4) << c.name;
        }
    }
}

TEST(Validator, DrumTimesAreTakenByTheRenderThatConsumesTheHit) {
    // Row 0 hits the tone layer before its time bytes are set; row 1 sets them.
    std::vector<uint8_t> hit(17, 0);
    // Column 14 at 200 hits on row 0, while every time byte is still 0. Row 1 then sets columns 2
    // and 4.
    hit[14] = 200;
    std::vector<uint8_t> times = row({{2, 10}, {4, 20}}, 17);
    // With first row 1, the render that consumes the hit comes before the times row and is
    // refused. With first row 3, it is accepted.
    for (const auto& [firstRow, refused] : {std::pair{1, true}, std::pair{3, false}}) {
        SongPlan song = builder::swingSkeleton(6);
        DevicePlan drum = device(kind::DrumGenerator, {hit, times});
        drum.firstRow = static_cast<uint16_t>(firstRow); // rendered from row firstRow - 1 on
        song.devices.push_back(drum);
        song.routes = {{1, 0, 255}};
        const Outcome outcome = check(builder::buildImage(song));
        ASSERT_TRUE(outcome.loaded);
        EXPECT_EQ(!outcome.violations.empty(), refused) << "first row " << firstRow;
    }
}

TEST(Validator, AcceptsRandomValidSongsThatThenRender) {
    test::TempDir dir{"velmora-validator"};
    EngineOptions options;
    // A bank file is written into a temporary directory. Its offset and sample count go to
    // randomValidSong, and the engine options point the renders at it.
    options.bankFile = dir.path() / "bank.dls";
    test::RandomSongBank bank;
    const std::vector<int16_t> wave = builder::testBankWave(3000);
    ASSERT_TRUE(builder::writeBankFile(options.bankFile->string(), wave, &bank.bankOffset));
    bank.sampleCount = static_cast<uint32_t>(wave.size());
    for (uint32_t seed = 0; seed < 90; ++seed) {
        const std::vector<uint8_t> image = builder::buildImage(test::randomValidSong(seed, bank));
        SongImage song;
        ImageError error;
        // The error detail is printed only if a generated song fails to parse, naming the seed and
        // byte.
        ASSERT_TRUE(parseImage(image.data(), image.size(), song, &error))
            << "seed " << seed << ": byte " << error.offset << ": " << error.message;
        const std::vector<Violation> violations = validateSong(song);
        EXPECT_TRUE(violations.empty()) << "seed " << seed << ": " << violations[0].describe();
        // An even sample count means the render produced whole interleaved stereo frames.
        EXPECT_EQ(test::renderPcm(image, options).size() % 2, 0u);
    }
}
