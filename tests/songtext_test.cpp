// The text song format: compile, dump and the round trip between them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "format/device_kinds.h"
#include "tests/support/test_support.h"
#include "tools/songbuilder/song_builder.h"
#include "tools/songtext/song_text.h"

namespace {

using namespace velmora;
using builder::DevicePlan;
using builder::SongPlan;
using songtext::compileSong;
using songtext::compileSongFile;
using songtext::dumpImage;

// The example song is read from the source tree, so the last test checks the file as it is
// committed.
const std::string kExample = std::string(VELMORA_SOURCE_DIR) + "/songs/examples/example.txt";

// The file name only labels error messages ('song.txt:line:column'), and the base directory
// resolves sample paths. A failed compile is a non-fatal failure that returns the image as
// compileSong left it.
std::vector<uint8_t> compileOrFail(const std::string& text, const std::string& baseDirectory = "") {
    std::vector<uint8_t> image;
    std::string error;
    EXPECT_TRUE(compileSong(text, "song.txt", baseDirectory, &image, &error)) << error;
    return image;
}

// Same contract for the dump: a non-fatal failure, and the text as dumpImage left it.
std::string dumpOrFail(const std::vector<uint8_t>& image) {
    std::string text, error;
    EXPECT_TRUE(dumpImage(image, &text, &error)) << error;
    return text;
}

// Dump, then build the dump: the bytes must come back unchanged.
void expectRoundTrip(const std::vector<uint8_t>& image) {
    const std::string text = dumpOrFail(image);
    std::vector<uint8_t> rebuilt;
    std::string error;
    // ASSERT returns from this helper only, so a failing round trip still prints the dump text
    // that would not compile.
    ASSERT_TRUE(compileSong(text, "dump.txt", "", &rebuilt, &error)) << error << "\n" << text;
    EXPECT_EQ(rebuilt, image) << text;
}

// Small deterministic byte source for table contents.
struct Bytes {
    uint32_t state = 1;
    uint8_t next() {
        // A linear congruential step seeded with 1, so every run yields the same tables; only the
        // top byte is used, since the low bits of such a generator cycle quickly.
        state = state * 1664525u + 1013904223u;
        return static_cast<uint8_t>(state >> 24);
    }
};

// Rows mixing KEEP, zeros, every note form (named, semitone 0 and 13..15,
// octaves above 9, note-off) and plain values.
std::vector<std::vector<uint8_t>> table(uint8_t kind, int channels, int rows, Bytes& bytes) {
    // The width comes from the builder, so each row has exactly the cells the image expects for
    // this kind and channel count.
    const int width = builder::rowWidth(kind, channels);
    std::vector<std::vector<uint8_t>> out(static_cast<size_t>(rows), std::vector<uint8_t>(static_cast<size_t>(width)));
    for (auto& row : out) {
        for (auto& cell : row) {
            const uint8_t b = bytes.next();
            // Of 256 possible bytes, 90 become KEEP (255), 40 become 0, and the other 126 draw a
            // fresh byte, which may be any note form or plain value.
            cell = b < 90 ? 255 : b < 130 ? 0 : bytes.next();
        }
    }
    // A repeated stretch, so the dump shares patterns.
    for (size_t r = 32; r < out.size(); ++r) out[r] = out[r - 16];
    return out;
}

// Holds all fifteen device kinds, some twice with other channel counts, plus sample sections, a
// bank header and odd routes.
SongPlan everyKindSong() {
    Bytes bytes;
    SongPlan song;
    // A zero, a double quote and a byte above 127, so the round trip covers a tag that is not
    // printable text.
    song.tag[0] = 0;
    song.tag[1] = 'x';
    song.tag[2] = '"';
    song.tag[3] = 200;
    song.bpm = 150;
    song.rowsPerBeat = 6;
    // The lanes hold 40 entries while the song runs 70 rows, so lane length and row count must be
    // carried separately.
    song.rowCount = 70;
    for (int r = 0; r < 40; ++r) {
        // 255 leaves an entry unset; rows per beat changes every seventh row, and tempo alternates
        // between 130 and 142.
        song.volumeLane.push_back(r == 0 ? 230 : 255);
        song.rowsPerBeatLane.push_back(r % 7 == 0 ? 4 : 255);
        song.tempoLane.push_back(r % 2 ? 142 : 130);
    }
    // Devices are numbered from 1 in this order, which the prefix and route assignments below rely
    // on.
    const struct {
        uint8_t kind;
        int channels;
        int rows;
    } shapes[] = {
        {kind::DrumGenerator, 7, 40}, // channels byte present but not read
        {kind::DriveClipper, 0, 1},      {kind::StereoFilter, 0, 3},   {kind::StereoDelay, 0, 1},
        {kind::InstantCompressor, 0, 1}, {kind::ModulatedDelay, 0, 2}, {kind::ThreeBandEq, 0, 1},
        {kind::Wavefolder, 0, 1},        {kind::PolySynth, 0, 17},     {kind::PolySynth, 10, 50},
        {kind::Sampler, 2, 20},          {kind::Sampler, 0, 5},        {kind::Stutter, 0, 1},
        {kind::UnisonSynth, 1, 64},      {kind::UnisonSynth, 3, 16},   {kind::Reverb, 0, 1},
        {kind::GrainSampler, 2, 33},     {kind::MultiChorus, 0, 1},    {kind::Reverb, 0, 0},
    };
    for (const auto& shape : shapes) {
        DevicePlan d;
        d.kind = shape.kind;
        d.channels = static_cast<uint8_t>(shape.channels);
        // Random first rows 0..255 and last rows 1000..1255.
        d.firstRow = static_cast<uint16_t>(bytes.next());
        d.lastRow = static_cast<uint16_t>(1000 + bytes.next());
        d.rows = table(shape.kind, shape.channels, shape.rows, bytes);
        song.devices.push_back(d);
    }
    // Single-row devices that keep everything, and one with nothing but KEEP.
    song.devices[1].rows = {builder::keepRow(2)};
    // Sampler sections: two entries (one GSM from the builder, one with its
    // own descriptor), and none at all.
    std::vector<int16_t> pcm(700);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i * 997) % 20000 - 10000);
    // A hand-made entry: nine leading bytes, twenty payload bytes in steps of 13 and three
    // trailing bytes.
    std::vector<uint8_t> custom = {7, 3, 0, 0, 0, 0x10, 0x20, 0, 0};
    for (int i = 0; i < 20; ++i) custom.push_back(static_cast<uint8_t>(i * 13));
    custom.insert(custom.end(), {0xde, 0xad, 0xbe});
    // Index 10 is the two-channel Sampler, 11 the channel-less Sampler with an empty section, and
    // 16 the first GrainSampler, which gets a bank wave header.
    song.devices[10].prefix = builder::sampleSection({builder::gsmSampleEntry(4, pcm), custom});
    song.devices[11].prefix = builder::sampleSection({});
    song.devices[16].prefix = builder::bankWaveHeader(5, -12, 0x12345678, 169, 10974);
    // Routes are source, destination and amount, with master as 0: device 1 feeds the row-less
    // Reverb (19), amount 0 occurs, and 2 -> 3 appears twice, so a repeated route must survive.
    song.routes = {{1, 19, 200}, {9, 16, 0}, {19, 0, 255}, {16, 0, 255}, {2, 3, 17}, {3, 0, 255}, {2, 3, 17}};
    return song;
}

TEST(SongTextRoundTrip, EveryBodyShapeComesBackByteForByte) {
    SongPlan song = everyKindSong();
    expectRoundTrip(builder::buildImage(song));

    // An explicit render order that the routes would not give.
    song.renderOrder.clear();
    // Devices 19 down to 1, then master: the reverse of what routes such as 1 -> 19 imply, so it
    // must be written out to come back.
    for (size_t d = song.devices.size(); d > 0; --d) song.renderOrder.push_back(static_cast<uint8_t>(d));
    song.renderOrder.push_back(0);
    expectRoundTrip(builder::buildImage(song));

    // The smallest song: the master bus alone, no lanes, negative length.
    SongPlan empty;
    empty.rowCount = -5;
    expectRoundTrip(builder::buildImage(empty));
}

TEST(SongTextRoundTrip, DumpReadsLikeATracker) {
    DevicePlan synth;
    synth.kind = kind::PolySynth;
    synth.channels = 2;
    for (int r = 0; r < 32; ++r) {
        // Two-channel PolySynth rows are 15 cells: 13 settings, with synthCutoff at 8, then note0
        // and note1 at 13 and 14.
        std::vector<uint8_t> row = builder::keepRow(15);
        row[13] = r % 4 == 0 ? 0x4A : r % 4 == 2 ? 255 : 0; // A-4, off, nothing
        row[14] = r == 1 ? 0x3D : 0; // semitone 13: numeric
        synth.rows.push_back(row);
    }
    synth.rows[0][8] = 40; // a setting only in the first row
    SongPlan song;
    song.rowCount = 32;
    song.devices = {synth};
    song.routes = {{1, 0, 255}};
    const std::string text = dumpOrFail(builder::buildImage(song));
    // Devices are named by kind and number, and a value present only in the first row becomes a
    // set line.
    EXPECT_NE(text.find("device polySynth1 PolySynth\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  set synthCutoff 40\n"), std::string::npos) << text;
    // 0x4A prints as A-4, 255 as off and 0 as '.'; 0x3D, whose semitone 13 has no name, prints as
    // the decimal 61.
    EXPECT_NE(text.find("    columns note0 note1\n            A-4   .\n            .     61\n            off   .\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  order p1 p2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("route polySynth1 -> master 255\n"), std::string::npos) << text;
    // A render order that the routes already imply is left out of the dump.
    EXPECT_EQ(text.find("renderOrder"), std::string::npos) << "derived order written out:\n" << text;
}

TEST(SongTextCompile, PatternsExpandThroughTheOrderList) {
    const std::string text = R"(
bpm 130
rowsPerBeat 4
pattern shared          # top level: any device with these columns
  columns filterCutoff
          10
end
master
  set masterVolume 200
end
device f StereoFilter
  set filterMode 1      # fills the first row's empty cell
  pattern a
    columns filterCutoff filterResonance
            .            5
            20           ...
  end
  order a shared*2 a
end
device lead UnisonSynth
  channels 2
  pattern riff
    columns note1 note0 unisonCount
            C-0   off   4
            B-9   .     .
            0     254   .
  end
  order riff
end
route f -> master
)";
    SongPlan want;
    want.bpm = 130;
    want.rowsPerBeat = 4;
    want.rowCount = 1; // no 'rows': the master lanes' length
    want.volumeLane = {200};
    want.rowsPerBeatLane = {255};
    want.tempoLane = {255};
    DevicePlan filter;
    filter.kind = kind::StereoFilter;
    // lastRow 65535 is what a device without a row range compiles to.
    filter.lastRow = 65535;
    // Order a, shared, shared, a gives 2 + 1 + 1 + 2 = 6 rows over mode, cutoff and resonance: set
    // fills mode in row 0, '.' and '...' become 255, and shared fills only its one column.
    filter.rows = {{1, 255, 5}, {255, 20, 255}, {255, 10, 255}, {255, 10, 255}, {255, 255, 5}, {255, 20, 255}};
    DevicePlan lead;
    lead.kind = kind::UnisonSynth;
    lead.lastRow = 65535;
    lead.channels = 2;
    // Two-channel UnisonSynth rows are 31 cells, with unisonCount at 0, note0 at 29 and note1 at
    // 30; the pattern lists note1 first, so columns are matched by name.
    for (int r = 0; r < 3; ++r) lead.rows.push_back(builder::keepRow(31));
    lead.rows[0][0] = 4;
    // In note columns 'off' is 255 and '.' is 0; C-0 is 0x01 and B-9 is 0x9C (octave in the high
    // nibble, semitone 1..12 in the low), and bare numbers are taken as bytes.
    lead.rows[0][29] = 255;
    lead.rows[0][30] = 0x01;
    lead.rows[1][29] = 0;
    lead.rows[1][30] = 0x9C;
    lead.rows[2][29] = 254;
    lead.rows[2][30] = 0;
    want.devices = {filter, lead};
    want.routes = {{1, 0, 255}};
    EXPECT_EQ(compileOrFail(text), builder::buildImage(want));
}

TEST(SongTextCompile, RenderOrderIsDerivedFromTheRoutes) {
    const std::string devices = R"(
device a Reverb
end
device b Reverb
end
device c Reverb
end
route c -> a 255
route a -> b 100
route b -> master 255
)";
    const std::vector<uint8_t> derived = compileOrFail(devices);
    // Header: tag 4, tempo 2, length 4, count 1, kinds 4, then the order.
    ASSERT_GT(derived.size(), 19u);
    // Routes c -> a -> b -> master put c (3) first, then a (1), b (2) and master (0).
    EXPECT_EQ(std::vector<uint8_t>(derived.begin() + 15, derived.begin() + 19), (std::vector<uint8_t>{3, 1, 2, 0}));
    EXPECT_EQ(dumpOrFail(derived).find("renderOrder"), std::string::npos);

    // Two renderOrder lines join into one order: b, a, c, master.
    const std::vector<uint8_t> given = compileOrFail(devices + "renderOrder b a\nrenderOrder c master\n");
    EXPECT_EQ(std::vector<uint8_t>(given.begin() + 15, given.begin() + 19), (std::vector<uint8_t>{2, 1, 3, 0}));
    // The dump names devices by kind and position rather than by the text's names, so b becomes
    // reverb2.
    EXPECT_NE(dumpOrFail(given).find("renderOrder reverb2 reverb1 reverb3 master\n"), std::string::npos);
}

TEST(SongTextCompile, WavSamplesAreEncodedAsTheBuilderDoes) {
    const std::filesystem::path dir = std::filesystem::path(VELMORA_BINARY_DIR) / "songtext_test";
    std::filesystem::create_directories(dir);
    // A minimal little-endian WAV: the RIFF header, a 16-byte fmt chunk (PCM, one channel, the
    // given rate, two bytes per frame, 16 bits), then the data chunk.
    auto writeWav = [&](const std::string& name, uint32_t rate, const std::vector<int16_t>& samples) {
        std::vector<uint8_t> b;
        auto put = [&](uint32_t v, int n) {
            for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        };
        b.insert(b.end(), {'R', 'I', 'F', 'F'});
        put(static_cast<uint32_t>(36 + 2 * samples.size()), 4);
        b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
        put(16, 4), put(1, 2), put(1, 2), put(rate, 4), put(rate * 2, 4), put(2, 2), put(16, 2);
        b.insert(b.end(), {'d', 'a', 't', 'a'});
        put(static_cast<uint32_t>(2 * samples.size()), 4);
        for (int16_t s : samples) put(static_cast<uint16_t>(s), 2);
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    };
    std::vector<int16_t> pcm(1000);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i % 50) * 600 - 15000);
    writeWav("tone.wav", 22050, pcm);
    // The same samples at 44100 Hz, which the compiler must refuse.
    writeWav("fast.wav", 44100, pcm);

    // The relative file name resolves against the base directory passed here.
    const std::vector<uint8_t> image = compileOrFail(
        "device s Sampler\n  sample 3 \"tone.wav\"\n  set sampleNote0 C-4 sampleIndex0 3\nend\n", dir.string());
    SongPlan want;
    want.bpm = 120;
    want.rowCount = 1;
    DevicePlan sampler;
    sampler.kind = kind::Sampler;
    sampler.lastRow = 65535;
    sampler.channels = 1;
    // sampleNote0 C-4 compiles to 0x41, and sampleIndex0 to slot 3.
    sampler.rows = {{0x41, 3, 0, 0, 0}};
    // The WAV must encode exactly as the builder encodes the same PCM into slot 3.
    sampler.prefix = builder::sampleSection({builder::gsmSampleEntry(3, pcm)});
    want.devices = {sampler};
    EXPECT_EQ(image, builder::buildImage(want));
    expectRoundTrip(image);

    std::vector<uint8_t> unused;
    std::string error;
    EXPECT_FALSE(
        compileSong("device s Sampler\n  sample 0 \"fast.wav\"\nend\n", "song.txt", dir.string(), &unused, &error));
    // Column 12 is the opening quote of the file name; rfind from position 0 checks that the
    // message starts with this prefix.
    EXPECT_EQ(error.rfind("song.txt:2:12: WAV file '", 0), 0u) << error;
    EXPECT_NE(error.find("expected 16-bit PCM, mono, 22050 Hz; found format 1, 16 bits, 1 channels, 44100 Hz"),
              std::string::npos)
        << error;
    EXPECT_FALSE(
        compileSong("device s Sampler\n  sample 0 \"missing.wav\"\nend\n", "song.txt", dir.string(), &unused, &error));
    // A missing file fails at the same position, with a read error instead.
    EXPECT_EQ(error.rfind("song.txt:2:12: cannot read WAV file", 0), 0u) << error;
}

TEST(SongTextCompile, ErrorsNameFileLineColumnAndWhatWasExpected) {
    // Each text must fail with exactly this message; columns are 1-based and point at the
    // offending token.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"bpm fast\n", "song.txt:1:5: expected beats per minute (1..255), found 'fast'"},
        // The image checks' findings, at the text that gave the bytes.
        {"bpm 7\nrowsPerBeat 4\n",
         "song.txt:2:13: tempo 7 bpm x 4 rows per beat is below 30: a row would not fit a mix buffer"},
        {"master\n  pattern p\n    columns bpm\n            120\n            5\n  end\n  order p\nend\n",
         "song.txt:5:13: row 1: master lanes set 5 bpm x 4 rows per beat, below 30"},
        {"master\n  set bpm 50\nend\n",
         "song.txt:2:11: row 0: master lanes slow a row to 13230 frames, more than twice the first row's 5512"},
        {"rows 2000000\n", "song.txt:1:6: song of 2000000 rows, more than 1048576"},
        {"bpm 120\nbpm 130\n", "song.txt:2:1: 'bpm' is already given at line 1"},
        {"tempo 120\n", "song.txt:1:1: expected a statement (tag, bpm, rowsPerBeat, rows, master, device, pattern, "
                        "route or renderOrder), found 'tempo'"},
        {"tag \"VLM\"\n", "song.txt:1:5: expected a tag of 4 characters in double quotes, or 'hex' and 8 hex "
                          "digits, found 'VLM'"},
        {"tag \"VLMR\n", "song.txt:1:5: unterminated string: expected a closing '\"'"},
        {"device x Organ\nend\n", "song.txt:1:10: expected a device kind (DrumGenerator, DriveClipper, StereoFilter, "
                                  "StereoDelay, InstantCompressor, ModulatedDelay, ThreeBandEq, Wavefolder, "
                                  "PolySynth, Sampler, Stutter, UnisonSynth, Reverb, GrainSampler or MultiChorus), "
                                  "found 'Organ'"},
        {"device x Reverb\n  set reverbDry 1\n",
         "song.txt:1:1: device 'x' is not closed: expected 'end' before the end of the file"},
        {"device x Reverb\n  set reverbWidth 3\nend\n",
         "song.txt:2:7: 'reverbWidth' is not a column of device 'x' (Reverb): expected one of reverbDry, reverbWet, "
         "reverbCombFeedback, reverbCombDamping, reverbAllPassFeedback"},
        {"device x Reverb\n  set reverbDry 256\nend\n",
         "song.txt:2:17: expected a number 0..255 or '.' for column reverbDry, found '256'"},
        {"device x PolySynth\n  pattern p\n    columns note0\n    H-4\n  end\n  order p\nend\n",
         "song.txt:4:5: expected a note (C-4, D#3), 'off', '.' or a note byte for column note0, found 'H-4'"},
        {"device x PolySynth\n  pattern p\n    columns note0 note1\n  end\n  order p\nend\n",
         "song.txt:4:3: expected at least one row before the pattern's 'end'"},
        {"device x PolySynth\n  pattern p\n    columns note0 synthHold\n    C-4\n  end\nend\n",
         "song.txt:4:9: expected 2 cells, one per column; found 1"},
        {"device x PolySynth\n  pattern p\n    columns note0\n    C-4 .\n  end\nend\n",
         "song.txt:4:9: expected 1 cell, one per column; found 2"},
        {"device x PolySynth\n  pattern p\n    columns note1\n    C-4\n  end\n  order p\nend\n",
         "song.txt:3:13: 'note1' is not a column of device 'x' (PolySynth, 1 channel): expected one of "
         "synthTranspose, synthDetune, synthAttack, synthDecay, synthSustain, synthHold, synthRelease, "
         "synthFilterMode, synthCutoff, synthResonance, synthSweepTime, synthSweepShape, synthSweepDepth, note0"},
        {"device x PolySynth\n  order verse*2\nend\n",
         "song.txt:2:9: unknown pattern 'verse': expected a pattern defined in device 'x' or at the top level"},
        {"device x PolySynth\n  order verse*0\nend\n",
         "song.txt:2:15: expected a repeat count after '*' (1..65535), found '0'"},
        {"device x PolySynth\n  channels 11\nend\n", "song.txt:2:12: expected a channel count (0..10), found '11'"},
        {"device x Reverb\n  sample 0 \"a.wav\"\nend\n",
         "song.txt:2:3: samples belong to a Sampler; device 'x' is a Reverb"},
        {"device x Sampler\n  sample 10 \"a.wav\"\nend\n", "song.txt:2:10: expected a sample slot (0..9), found '10'"},
        {"device x Sampler\n  sample 1 raw\n    data 0\n  end\nend\n",
         "song.txt:3:10: expected hex digits in pairs, found 1 digit"},
        {"device x Sampler\n  sample 1 raw\n    data 00\n  end\nend\n",
         "song.txt:4:3: expected 'decodedLength' before the raw sample's 'end'"},
        {"device x GrainSampler\n  bank flags 1 rootKey 200\nend\n",
         "song.txt:2:24: expected a root key (-128..127), found '200'"},
        {"device x Reverb\nend\ndevice x Reverb\nend\n", "song.txt:3:8: device name 'x' is already used at line 1"},
        {"device x Reverb\nend\nroute x master 255\n",
         "song.txt:3:9: expected '->' between the source and the destination, found 'master'"},
        {"device x Reverb\nend\nroute x -> y\n",
         "song.txt:3:12: unknown device 'y': expected 'master' or a device name"},
        {"device x Reverb\nend\ndevice y Reverb\nend\nrenderOrder y master\n",
         "song.txt:5:1: expected every device in the render order; 'x' is missing"},
        {"device x Reverb\nend\nrenderOrder master x\n",
         "song.txt:3:20: render order must end with the master bus (0)"},
        {"device x Reverb\n  set reverbDry 3\n  pattern p\n    columns reverbDry\n    4\n  end\n  order p\nend\n",
         "song.txt:2:7: column reverbDry is already given in the first row by pattern 'p'"},
    };
    // For the mix-buffer case: at the default 120 bpm and 4 rows per beat a row is 44100 * 60 /
    // 480 = 5512 frames, while 50 bpm gives 13230, more than twice that; 7 bpm x 4 is 28, below
    // 30.
    for (const auto& c : cases) {
        std::vector<uint8_t> image;
        std::string error;
        EXPECT_FALSE(compileSong(c.text, "song.txt", "", &image, &error)) << c.text;
        EXPECT_EQ(error, c.message) << c.text;
    }
}

TEST(SongTextDump, RejectsImagesThatAreNoValidSong) {
    // Positions in these messages are 0-based byte offsets into the image.
    DevicePlan sampler;
    sampler.kind = kind::Sampler;
    sampler.channels = 1;
    std::vector<uint8_t> entry = builder::gsmSampleEntry(2, std::vector<int16_t>(320, 100));
    sampler.prefix = builder::sampleSection({entry, entry}); // slot 2 twice
    SongPlan song;
    song.devices = {sampler};
    const std::vector<uint8_t> repeatedSlot = builder::buildImage(song);

    SongPlan reverb;
    reverb.devices = {DevicePlan{kind::Reverb}};
    std::vector<uint8_t> unknownKind = builder::buildImage(reverb);
    // Byte 10 holds the device count and the kinds follow with the master's first at 11, so 12 is
    // device 1's.
    unknownKind[12] = 3; // device 1's kind byte
    std::vector<uint8_t> trailing = builder::buildImage(reverb);
    // A lone Reverb song takes 25 bytes, so the extra byte sits at offset 25.
    trailing.push_back(0);
    std::vector<uint8_t> truncated = builder::buildImage(everyKindSong());
    // The last device is the row-less Reverb, so removing one byte cuts into its 7-byte header.
    truncated.resize(truncated.size() - 1);

    // The hand-written images carry a tag, bpm 120, 4 rows per beat, four length bytes and a zero
    // device count; without a twelfth byte the route count is missing.
    const struct {
        std::vector<uint8_t> image;
        const char* message;
    } cases[] = {
        {unknownKind, "byte 12: device 1: unknown device kind 3"},
        {trailing, "byte 25: 1 bytes after the last device block"},
        {repeatedSlot, "byte 120: device 1: sample slot 2 used twice"},
        {truncated, "image ends inside device header (needs 7 bytes, 6 left)"},
        {{'V', 'L', 'M', 'R', 120, 4, 0, 0, 0, 0, 0}, "byte 11: image ends inside route count"},
        {{'V', 'L', 'M', 'R', 120, 4, 0, 0, 0, 0, 0, 0}, "byte 10: the song has no devices"},
    };
    for (const auto& c : cases) {
        std::string text, error;
        EXPECT_FALSE(dumpImage(c.image, &text, &error));
        // find only requires that the expected text appears somewhere in the error.
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(SongTextExample, BuildsRendersAndRoundTrips) {
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(compileSongFile(kExample, &image, &error)) << error;
    expectRoundTrip(image);
    const std::vector<int16_t> pcm = test::renderPcm(image);
    ASSERT_FALSE(pcm.empty());
    int peak = 0;
    size_t clipped = 0;
    for (int16_t s : pcm) {
        peak = std::max(peak, std::abs(static_cast<int>(s)));
        clipped += (s == 32767 || s == -32768) ? 1 : 0;
    }
    // A peak above 8000 shows the song is audible, and no sample may sit at either int16 limit.
    EXPECT_GT(peak, 8000);
    EXPECT_EQ(clipped, 0u);
}

} // namespace
