// velmora render --tail, --stems, --solo and --mute, run as a user runs them,
// on a small song of two instruments that share no effect: a poly synth
// through a feedback delay, and drums straight into the master bus.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/render.h"
#include "player/wav_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

const std::string kTool = std::string(VELMORA_BINARY_DIR) + "/tools/velmora";

const char* const kSongText = R"(bpm 120
rowsPerBeat 4
rows 8
device lead PolySynth
  channels 1
  set synthTranspose 128 synthDetune 140 synthAttack 1 synthDecay 12 synthSustain 150 synthHold 2
  set synthRelease 8 synthFilterMode 1 synthCutoff 40 synthResonance 90
  set synthSweepTime 40 synthSweepShape 100 synthSweepDepth 20
  pattern p
    columns note0
            .
            A-3
            .
            off
  end
  order p*2
end
device drums DrumGenerator
  set toneRef 20 toneBase 5 toneSweepTime 24 toneSweepShape 200 toneDecayTime 40 toneDecayShape 120
  set bodyPitch 40 bodyBlend 70 bodySweepTime 40 bodySweepShape 160 bodyDecayTime 25 bodyDecayShape 200
  set noiseDecayTime 20 noiseDecayShape 200
  pattern beat
    columns toneHit bodyHit noiseHit
            230     .       .
            .       .       .
            .       200     120
            .       .       .
  end
  order beat*2
end
device echo StereoDelay
  set dryLeft 255 dryRight 255 wetLeft 90 wetRight 90 delayLeft 41 delayRight 27
  set feedbackLeft 110 feedbackRight 110
end
route lead -> echo 120
route echo -> master 255
route drums -> master 120
)";

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t u32At(const std::string& bytes, size_t offset) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[offset + static_cast<size_t>(i)]);
    return v;
}

// The samples of a WAV file the tool wrote, after checking that its header
// gives the file's own lengths.
std::vector<int16_t> samplesOf(const std::string& wav) {
    EXPECT_GE(wav.size(), 44u);
    if (wav.size() < 44) return {};
    EXPECT_EQ(u32At(wav, 40), wav.size() - 44);
    EXPECT_EQ(u32At(wav, 4), wav.size() - 8);
    std::vector<int16_t> samples((wav.size() - 44) / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] =
            static_cast<int16_t>(static_cast<uint8_t>(wav[44 + 2 * i]) | (static_cast<uint8_t>(wav[45 + 2 * i]) << 8));
    return samples;
}

bool silent(const std::vector<int16_t>& samples, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (samples[i] != 0) return false;
    return true;
}

class RenderParts : public ::testing::Test {
protected:
    void SetUp() override { std::ofstream(dir.path() / "song.txt", std::ios::binary) << kSongText; }

    // Runs the tool in the test's directory; its exit code, with standard
    // output in the file "out" and standard error in `err`.
    int run(const std::string& arguments, std::string* err = nullptr) {
        const std::string command =
            "cd '" + dir.path().string() + "' && '" + kTool + "' " + arguments + " >out 2>err </dev/null";
        const int status = std::system(command.c_str());
        if (err != nullptr) *err = readBytes(dir.path() / "err");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string file(const std::string& name) const { return readBytes(dir.path() / name); }
    // The song alone, as every render without a tail writes it.
    std::string plain() {
        EXPECT_EQ(run("render song.txt -o plain.wav"), 0);
        return file("plain.wav");
    }

    test::TempDir dir{"velmora-render-parts"};
};

TEST_F(RenderParts, FixedTailFollowsTheUnchangedSong) {
    const std::vector<int16_t> song = samplesOf(plain());
    ASSERT_EQ(song.size(), 2u * 8 * 5512); // 8 rows of 2646000 / 480 frames
    for (const char* seconds : {"0", "1.5"}) {
        SCOPED_TRACE(seconds);
        ASSERT_EQ(run(std::string("render song.txt --tail ") + seconds + " -o tail.wav"), 0);
        const std::vector<int16_t> tail = samplesOf(file("tail.wav"));
        const size_t tailFrames = std::string(seconds) == "0" ? 0 : 66150;
        ASSERT_EQ(tail.size(), song.size() + 2 * tailFrames);
        EXPECT_TRUE(std::equal(song.begin(), song.end(), tail.begin()));
        // The delay rings on past the last row.
        if (tailFrames > 0) {
            EXPECT_FALSE(silent(tail, song.size(), song.size() + 2 * 4410));
        }
    }
}

TEST_F(RenderParts, AutoTailEndsWhereASecondOfSilenceBegins) {
    const std::vector<int16_t> song = samplesOf(plain());
    ASSERT_EQ(run("render song.txt --tail auto -o auto.wav"), 0);
    ASSERT_EQ(run("render song.txt --tail 30 -o long.wav"), 0);
    const std::string autoFile = file("auto.wav");
    const std::vector<int16_t> autoTail = samplesOf(autoFile), longTail = samplesOf(file("long.wav"));
    ASSERT_GT(autoTail.size(), song.size());
    ASSERT_LT(autoTail.size() + 2 * 44100, longTail.size());
    // The same render, cut after its last sound, and a second of silence follows.
    EXPECT_TRUE(std::equal(autoTail.begin(), autoTail.end(), longTail.begin()));
    EXPECT_FALSE(silent(autoTail, autoTail.size() - 2, autoTail.size()));
    EXPECT_TRUE(silent(longTail, autoTail.size(), autoTail.size() + 2 * 44100));
    // A stream gets the same bytes, its header right from the first byte.
    ASSERT_EQ(run("render song.txt --tail auto -o -"), 0);
    EXPECT_EQ(file("out"), autoFile);
}

TEST_F(RenderParts, ProgressBarCoversTheTail) {
    ASSERT_EQ(run("build song.txt -o song.bin"), 0);
    const std::string image = file("song.bin");
    for (const Tail& tail : {Tail{0, true}, Tail{10 * 44100, false}}) {
        const std::unique_ptr<Engine> engine = test::loadOrFail(std::vector<uint8_t>(image.begin(), image.end()));
        std::string bar;
        const WavResult result = renderToWav(
            *engine, (dir.path() / "bar.wav").string(), [&](char c) { bar.push_back(c); }, tail);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(std::count(bar.begin(), bar.end(), '*'), 60) << bar;
    }
}

TEST_F(RenderParts, StemsSoloAndMuteKeepOneInstrumentEach) {
    const std::vector<int16_t> full = samplesOf(plain());
    ASSERT_EQ(run("render song.txt --stems stems --threads 2"), 0);
    const std::string lead = file("stems/lead.wav"), drums = file("stems/drums.wav");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "stems"), fs::directory_iterator()), 2);
    EXPECT_NE(lead, drums);
    // Solo, mute and a device number give the stem, byte for byte.
    for (const char* choice : {"--solo lead", "--mute drums", "--solo 1", "--solo lead,drums --mute 2"}) {
        SCOPED_TRACE(choice);
        ASSERT_EQ(run(std::string("render song.txt -o solo.wav ") + choice), 0);
        EXPECT_EQ(file("solo.wav"), lead);
    }
    // Nothing is shared, so the stems add up to the song, within the
    // truncation to 16 bits of each part and of the whole.
    const std::vector<int16_t> leadSamples = samplesOf(lead), drumSamples = samplesOf(drums);
    ASSERT_EQ(leadSamples.size(), full.size());
    ASSERT_EQ(drumSamples.size(), full.size());
    int worst = 0;
    for (size_t i = 0; i < full.size(); ++i)
        worst = std::max(worst, std::abs(leadSamples[i] + drumSamples[i] - full[i]));
    EXPECT_LE(worst, 1);
    EXPECT_FALSE(silent(leadSamples, 0, leadSamples.size()));
    EXPECT_FALSE(silent(drumSamples, 0, drumSamples.size()));
    // An image names its devices as velmora dump does.
    ASSERT_EQ(run("build song.txt -o song.bin"), 0);
    ASSERT_EQ(run("render song.bin --stems image-stems --tail 0.5"), 0);
    const std::string imageLead = file("image-stems/polySynth1.wav");
    ASSERT_GT(imageLead.size(), lead.size());
    EXPECT_EQ(imageLead.substr(44, lead.size() - 44), lead.substr(44));
    EXPECT_TRUE(fs::exists(dir.path() / "image-stems" / "drumGenerator1.wav"));
}

TEST_F(RenderParts, WrongChoicesAndTargetsAreRefused) {
    std::ofstream(dir.path() / "plain-file") << "x";
    fs::create_directories(dir.path() / "taken" / "drums.wav");
    struct Case {
        const char* arguments;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {"render song.txt --solo nope", 2,
         "no instrument 'nope'; instruments (by name or number): lead (1), drums (2)"},
        {"render song.txt --mute echo", 2, "'echo' is a StereoDelay, not an instrument"},
        {"render song.txt --solo 3", 2, "'3' is a StereoDelay, not an instrument"},
        {"render song.txt --solo lead,", 2, "--solo expects instrument names separated by commas"},
        {"play song.txt --mute 7", 2, "velmora play: --mute: no instrument '7'"},
        {"render song.txt --tail -1", 2, "--tail expects seconds from 0 to 3600, or auto, not '-1'"},
        {"render song.txt --tail soon", 2, "not 'soon'"},
        {"render song.txt --stems out -o x.wav", 2, "-o and --stems exclude each other"},
        {"render song.txt --stems plain-file", 1, "cannot write stems into plain-file: not a directory"},
        {"render song.txt --stems missing/stems", 1, "cannot create directory missing/stems"},
        {"render song.txt --stems taken", 1, "cannot write WAV file taken/drums.wav: Is a directory"},
        {"render song.txt --stems none --solo lead --mute lead", 1, "no instrument to write a stem of"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        std::string err;
        EXPECT_EQ(run(c.arguments, &err), c.exitCode);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    // Refused before anything was rendered or made.
    EXPECT_FALSE(fs::exists(dir.path() / "taken" / "lead.wav"));
    EXPECT_FALSE(fs::exists(dir.path() / "none"));
    EXPECT_FALSE(fs::exists(dir.path() / "song.wav"));
}

} // namespace
} // namespace velmora
