// velmora picture and velmora stats on synthesized WAV files.
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "player/wav_writer.h"
#include "tools/velmora/picture.h"
#include "tools/velmora/png_encoder.h"
#include "tools/velmora/stats.h"
#include "tools/velmora/wav_input.h"

namespace velmora::tool {
namespace {

constexpr int kRate = 44100;

// Interleaved stereo silence: frame f's channel c sits at index f * 2 + c, so 1000 frames give
// 2000 zeroed samples.
WavData stereo(int64_t frames) {
    WavData wav;
    wav.sampleRate = kRate;
    wav.channels = 2;
    wav.samples.assign(static_cast<size_t>(frames * 2), 0);
    return wav;
}

// Overwrites, rather than mixes into, the frames [from, to) of one channel; the phase is taken
// from the absolute frame number, so separate calls on the same channel continue one unbroken
// sine.
void addSine(WavData& wav, int channel, int64_t from, int64_t to, double hz, double amplitude) {
    for (int64_t f = from; f < to; ++f)
        wav.samples[static_cast<size_t>(f * 2 + channel)] =
            static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(f) / kRate)));
}

// The bytes the renderer writes: its 44-byte header, then the samples.
std::vector<uint8_t> wavBytes(const WavData& wav) {
    std::vector<uint8_t> bytes(kWavHeaderSize);
    // The header is told the data size in bytes, two per sample: 1000 stereo frames are 2000
    // samples and 4000 bytes.
    fillWavHeader(bytes.data(), static_cast<uint32_t>(wav.samples.size() * 2));
    for (int16_t s : wav.samples) {
        // Little-endian, low byte first; the cast to uint16_t keeps the shift off a negative
        // value, so -2 (0xFFFE) is written as 0xFE then 0xFF.
        bytes.push_back(static_cast<uint8_t>(s & 0xFF));
        bytes.push_back(static_cast<uint8_t>((static_cast<uint16_t>(s) >> 8) & 0xFF));
    }
    return bytes;
}

// PNG stores chunk lengths, image sizes and CRCs big-endian, most significant byte first.
uint32_t be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

TEST(Wav, ReadsTheRendererFormatAndRefusesOthers) {
    WavData wav = stereo(1000);
    addSine(wav, 0, 0, 1000, 440.0, 12000.0);
    std::vector<uint8_t> bytes = wavBytes(wav);
    WavData back;
    std::string error;
    ASSERT_TRUE(parseWav(bytes, &back, &error)) << error;
    EXPECT_EQ(back.sampleRate, kRate);
    EXPECT_EQ(back.channels, 2);
    EXPECT_EQ(back.samples, wav.samples);

    // A data chunk longer than the file is cut to whole frames.
    bytes.resize(bytes.size() - 3);
    // Dropping 3 bytes leaves 3999 data bytes: 999 whole four-byte frames, and the 3 stray bytes
    // are ignored.
    ASSERT_TRUE(parseWav(bytes, &back, &error));
    EXPECT_EQ(back.frames(), 999);

    std::vector<uint8_t> eightBit = wavBytes(wav);
    // In the canonical 44-byte header, offset 34 holds bits per sample; 8 instead of 16 must be
    // refused.
    eightBit[34] = 8;
    EXPECT_FALSE(parseWav(eightBit, &back, &error));
    // Ten bytes cannot hold a header at all.
    EXPECT_FALSE(parseWav(std::vector<uint8_t>(10, 0), &back, &error));
}

TEST(Picture, PngDecodesToTheDrawnPixels) {
    WavData wav = stereo(kRate);
    addSine(wav, 0, 0, kRate, 220.0, 8000.0);
    const Image image = drawPicture(wav, 300, 200);
    const std::vector<uint8_t> png = encodePng(image);

    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ASSERT_GT(png.size(), 8u);
    ASSERT_EQ(std::memcmp(png.data(), kSignature, 8), 0);
    std::vector<std::string> types;
    std::vector<uint8_t> idat;
    size_t pos = 8;
    // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, hence 12 bytes
    // beyond the data.
    while (pos + 12 <= png.size()) {
        const uint32_t length = be32(png.data() + pos);
        ASSERT_LE(pos + 12 + length, png.size());
        const uint8_t* type = png.data() + pos + 4;
        types.emplace_back(reinterpret_cast<const char*>(type), 4);
        // The CRC covers the type and the data but not the length field.
        EXPECT_EQ(be32(type + 4 + length), static_cast<uint32_t>(crc32(0L, type, 4 + length))) << types.back();
        if (types.back() == "IHDR") {
            ASSERT_EQ(length, 13u);
            // IHDR data starts at type + 4, so width and height are its first two words and the
            // single-byte fields follow at data offsets 8, 9 and 12.
            EXPECT_EQ(be32(type + 4), 300u);
            EXPECT_EQ(be32(type + 8), 200u);
            EXPECT_EQ(type[12], 8); // bit depth
            EXPECT_EQ(type[13], 2); // RGB
            EXPECT_EQ(type[16], 0); // not interlaced
        }
        // The zlib stream may be split over several IDAT chunks, so their data is joined in order
        // before inflating.
        if (types.back() == "IDAT") idat.insert(idat.end(), type + 4, type + 4 + length);
        pos += 12 + length;
    }
    // The chunk walk must land exactly on the end, with no trailing bytes.
    EXPECT_EQ(pos, png.size());
    ASSERT_EQ(types.front(), "IHDR");
    ASSERT_EQ(types.back(), "IEND");

    // Each scanline is a filter byte plus 300 three-byte pixels, 901 bytes; 200 of them make
    // 180200.
    const size_t stride = 1 + 300 * 3;
    // One spare byte, so a stream that inflates to more than 200 scanlines cannot report exactly
    // stride * 200.
    std::vector<uint8_t> raw(stride * 200 + 1);
    uLongf rawSize = static_cast<uLongf>(raw.size());
    ASSERT_EQ(uncompress(raw.data(), &rawSize, idat.data(), static_cast<uLong>(idat.size())), Z_OK);
    ASSERT_EQ(rawSize, stride * 200);
    for (int y = 0; y < 200; ++y) {
        // Filter type 0 leaves the row bytes as raw pixels, which must equal the image's tightly
        // packed 900-byte rows.
        ASSERT_EQ(raw[stride * static_cast<size_t>(y)], 0) << "filter of row " << y;
        ASSERT_EQ(std::memcmp(raw.data() + stride * static_cast<size_t>(y) + 1,
                              image.rgb.data() + (stride - 1) * static_cast<size_t>(y), stride - 1),
                  0)
            << "row " << y;
    }
}

// Rows of one column of a lane that the waveform covers.
std::pair<int, int> envelopeRows(const Image& image, const PictureLayout& l, int lane, int x) {
    // Returns the first and last covered rows relative to the lane top; if no pixel matches, both
    // are negative.
    int first = -1, last = -1;
    for (int y = l.laneTop(lane); y < l.laneTop(lane) + l.laneHeight; ++y) {
        const Rgb c = image.at(x, y);
        if (c == kEnvelope || c == kRmsBand) {
            if (first < 0) first = y;
            last = y;
        }
    }
    return {first - l.laneTop(lane), last - l.laneTop(lane)};
}

TEST(Picture, WaveformSpansTheSignalsAmplitude) {
    // Left at half scale fills the middle half of its lane, right at a quarter
    // the middle quarter; each column holds several periods.
    WavData wav = stereo(2 * kRate);
    addSine(wav, 0, 0, 2 * kRate, 441.0, 16384.0);
    addSine(wav, 1, 0, 2 * kRate, 441.0, 8192.0);
    const int width = 400, height = 300;
    const Image image = drawPicture(wav, width, height);
    const PictureLayout l = pictureLayout(width, height, 2, kRate);
    // Rows run 0 to h within a lane, so half scale (16384) covers 0.25h to 0.75h and quarter scale
    // (8192) covers 0.375h to 0.625h.
    const double h = l.laneHeight - 1;
    // At 44100 Hz a 441 Hz sine repeats every 100 frames, so each column sees both of its peaks.
    for (int x : {37, 150, 333}) {
        const auto [top0, bottom0] = envelopeRows(image, l, 0, x);
        EXPECT_NEAR(top0, h * 0.25, 1.0) << x;
        EXPECT_NEAR(bottom0, h * 0.75, 1.0) << x;
        const auto [top1, bottom1] = envelopeRows(image, l, 1, x);
        EXPECT_NEAR(top1, h * 0.375, 1.0) << x;
        EXPECT_NEAR(bottom1, h * 0.625, 1.0) << x;
        // The waveform crosses zero, so the lane's middle row is drawn in every column.
        EXPECT_NE(image.at(x, l.laneTop(0) + l.laneHeight / 2), kBackground);
    }
    // Nothing drawn outside the envelope but the centre line and time ticks.
    EXPECT_EQ(image.at(37, l.laneTop(0) + 2), kBackground);
}

TEST(Picture, ClippedColumnsAreMarked) {
    WavData wav = stereo(kRate);
    // Twenty full-scale frames at 0.5 s on the left only, which on a 200-wide picture falls in
    // column 100.
    for (int64_t f = kRate / 2; f < kRate / 2 + 20; ++f) wav.samples[static_cast<size_t>(f * 2)] = 32767;
    const Image image = drawPicture(wav, 200, 200);
    const PictureLayout l = pictureLayout(200, 200, 2, kRate);
    // The clip mark sits on the top row of the affected lane; the right lane and column 20, far
    // from the run, stay unmarked.
    EXPECT_EQ(image.at(100, l.laneTop(0)), kClipMark);
    EXPECT_NE(image.at(100, l.laneTop(1)), kClipMark);
    EXPECT_NE(image.at(20, l.laneTop(0)), kClipMark);
}

// Sums R + G + B across the middle half of the columns for each spectrogram row; a later row must
// be strictly brighter to win, so ties keep the earlier row.
int brightestRow(const Image& image, const PictureLayout& l) {
    int best = -1;
    long bestSum = -1;
    for (int r = 0; r < l.spectrumHeight; ++r) {
        long sum = 0;
        for (int x = l.width / 4; x < l.width * 3 / 4; ++x) {
            const Rgb c = image.at(x, l.spectrumTop + r);
            sum += c.r + c.g + c.b;
        }
        if (sum > bestSum) bestSum = sum, best = r;
    }
    return best;
}

TEST(Picture, PureToneLightsItsOwnSpectrogramRow) {
    const int width = 240, height = 400;
    const PictureLayout l = pictureLayout(width, height, 2, kRate);
    // Mapping a frequency to a row and back must come within 3 %.
    EXPECT_NEAR(l.rowFrequency(l.frequencyRow(1000.0)), 1000.0, 1000.0 * 0.03);
    // From low bass to near the 22050 Hz Nyquist limit, each tone must light a row within one of
    // its own.
    for (double hz : {110.0, 1000.0, 6300.0, 17000.0}) {
        WavData wav = stereo(3 * kRate);
        addSine(wav, 0, 0, 3 * kRate, hz, 10000.0);
        addSine(wav, 1, 0, 3 * kRate, hz, 10000.0);
        const Image image = drawPicture(wav, width, height);
        EXPECT_NEAR(brightestRow(image, l), l.frequencyRow(hz), 1) << hz << " Hz";
    }
}

TEST(Stats, PeaksClippingWindowsAndSilences) {
    // 1 s tone, 3 s of near silence, 1 s tone with clipped runs on the right,
    // then 1.5 s of silence, too short to report.
    WavData wav = stereo(13 * kRate / 2);
    addSine(wav, 0, 0, kRate, 441.0, 20000.0);
    addSine(wav, 1, 0, kRate, 441.0, 10000.0);
    // An alternating ±1 on the left; the right channel stays at zero for these three seconds.
    for (int64_t f = kRate; f < 4 * kRate; ++f) wav.samples[static_cast<size_t>(f * 2)] = (f & 1) ? 1 : -1;
    addSine(wav, 0, 4 * kRate, 5 * kRate, 441.0, 5000.0);
    addSine(wav, 1, 4 * kRate, 5 * kRate, 441.0, 5000.0);
    // 1000 frames into the second tone, inside window 4.
    const int64_t at = 4 * kRate + 1000;
    // Five consecutive full-scale samples on the right give the longest clip run of 5.
    for (int64_t f = at; f < at + 5; ++f) wav.samples[static_cast<size_t>(f * 2 + 1)] = 32767;
    // Two more at negative full scale bring the clipped count to 7; the peak is reported as the
    // magnitude 32768, and levelDb treats 32768 as 0 dB.
    wav.samples[static_cast<size_t>((at + 100) * 2 + 1)] = -32768;
    wav.samples[static_cast<size_t>((at + 101) * 2 + 1)] = -32768;

    StatsOptions options;
    options.windowSeconds = 1.0;
    const LevelStats stats = measureLevels(wav, options);
    ASSERT_EQ(stats.channels.size(), 2u);
    EXPECT_EQ(stats.channels[0].peak, 20000);
    EXPECT_EQ(stats.channels[0].clipped, 0);
    EXPECT_EQ(stats.channels[1].peak, 32768);
    EXPECT_EQ(stats.channels[1].peakSample, -32768);
    EXPECT_EQ(stats.channels[1].clipped, 7);
    EXPECT_EQ(stats.channels[1].longestClipRun, 5);
    EXPECT_NEAR(levelDb(stats.channels[1].peak), 0.0, 1e-12);

    // 6.5 s in one-second windows is 7 windows, the last a half window ending at frame 286650.
    ASSERT_EQ(stats.windows.size(), 7u);
    EXPECT_EQ(stats.windows[6].endFrame, 13 * kRate / 2);
    // A sine's RMS is its amplitude over √2: 20000 gives about 14142.
    EXPECT_NEAR(stats.windows[0].rms[0], 20000.0 / std::sqrt(2.0), 20.0);
    EXPECT_NEAR(stats.windows[0].rms[1], 10000.0 / std::sqrt(2.0), 20.0);
    EXPECT_LT(levelDb(stats.windows[2].rms[0]), -80.0);

    // The ±1 stretch from 1 s to 4 s counts as silence; the trailing 1.5 s is not reported.
    ASSERT_EQ(stats.silences.size(), 1u);
    EXPECT_EQ(stats.silences[0].startFrame, kRate);
    EXPECT_EQ(stats.silences[0].endFrame, 4 * kRate);
}

TEST(Stats, WindowsFollowSongRows) {
    WavData wav = stereo(1000);
    addSine(wav, 0, 600, 1000, 441.0, 1000.0);
    StatsOptions options;
    // Two rows per window: rows 0–1 span frames 0–600 and are silent; rows 2–3 span 600 onward,
    // and row 3's end at 1200 is cut to the file's 1000 frames.
    options.rowStarts = {0, 300, 600, 900, 1200}; // the last row runs past the file
    options.rowsPerWindow = 2;
    const LevelStats stats = measureLevels(wav, options);
    ASSERT_EQ(stats.windows.size(), 2u);
    EXPECT_EQ(stats.windows[0].firstRow, 0);
    EXPECT_EQ(stats.windows[0].lastRow, 1);
    EXPECT_EQ(stats.windows[0].rms[0], 0.0);
    EXPECT_EQ(stats.windows[1].startFrame, 600);
    EXPECT_EQ(stats.windows[1].endFrame, 1000);
    // 400 frames of a 1000-amplitude 441 Hz sine reach close to their crest.
    EXPECT_GT(stats.windows[1].peak, 900);
}

TEST(Stats, DcOffsetPerChannelAndPerWindow) {
    // Constant offsets, a different one per channel, that change after 1 s on the left.
    WavData wav = stereo(2 * kRate);
    for (int64_t f = 0; f < 2 * kRate; ++f) {
        wav.samples[static_cast<size_t>(f * 2)] = f < kRate ? 1024 : 0;
        wav.samples[static_cast<size_t>(f * 2 + 1)] = -300;
    }
    StatsOptions options;
    options.windowSeconds = 1.0;
    const LevelStats stats = measureLevels(wav, options);
    // DC is the mean over 32768: the left averages 1024 over the first half and 0 over the second,
    // 512, so 0.015625; these power-of-two divisions are exact, which is why EXPECT_EQ holds.
    EXPECT_EQ(stats.channels[0].dc, 512.0 / 32768.0);
    EXPECT_EQ(stats.channels[1].dc, -300.0 / 32768.0);
    ASSERT_EQ(stats.windows.size(), 2u);
    // The first window sees only the 1024 offset: 1024 / 32768 = 0.03125.
    EXPECT_EQ(stats.windows[0].dc[0], 0.03125);
    EXPECT_EQ(stats.windows[1].dc[0], 0.0);
    EXPECT_EQ(stats.windows[1].dc[1], -300.0 / 32768.0);
}

// A 1 kHz sine whose peak is at `peakDbfs`, in every channel, as the bytes
// of a 16-bit WAV file read back.
WavData toneWav(int channels, double seconds, double peakDbfs) {
    WavData wav;
    wav.sampleRate = kRate;
    wav.channels = static_cast<uint16_t>(channels);
    const auto frames = static_cast<int64_t>(seconds * kRate);
    // -23 dBFS gives an amplitude of about 2318; -inf makes pow return 0, so the file is silent.
    const double amplitude = 32768.0 * std::pow(10.0, peakDbfs / 20.0);
    for (int64_t f = 0; f < frames; ++f) {
        const auto v = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(f) / kRate)));
        for (int c = 0; c < channels; ++c) wav.samples.push_back(v);
    }
    std::vector<uint8_t> bytes = wavBytes(wav);
    // wavBytes writes the renderer's stereo header: give it this channel count.
    bytes[22] = static_cast<uint8_t>(channels);
    const uint32_t bytesPerSecond = static_cast<uint32_t>(kRate * channels * 2);
    for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(28 + i)] = static_cast<uint8_t>(bytesPerSecond >> (8 * i));
    bytes[32] = static_cast<uint8_t>(channels * 2);
    WavData back;
    std::string error;
    EXPECT_TRUE(parseWav(bytes, &back, &error)) << error;
    // The fixed-up header must read back to the very samples written.
    EXPECT_EQ(back.samples, wav.samples);
    return back;
}

TEST(Loudness, CalibrationToneSilenceAndMono) {
    struct Case {
        int channels = 2;
        double peakDbfs = -23.0; // of the tone; -inf for silence
        double lufs = -23.0; // expected integrated loudness
    };
    const double minusInf = -std::numeric_limits<double>::infinity();
    // The calibration signal reads -23 LUFS in stereo; alone in one channel
    // it is counted once, 3 dB lower.
    const Case cases[] = {{2, -23.0, -23.0}, {1, -23.0, -23.0 - 10.0 * std::log10(2.0)}, {2, minusInf, minusInf}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channel(s), tone at " << c.peakDbfs << " dBFS");
        const WavData wav = toneWav(c.channels, 20.0, c.peakDbfs);
        Loudness loudness;
        std::string error;
        ASSERT_TRUE(measureLoudness(wav, &loudness, &error)) << error;
        ASSERT_EQ(loudness.channelTruePeaks.size(), static_cast<size_t>(c.channels));
        // Silence reads -inf LUFS with a zero true peak and a zero loudness range.
        if (std::isinf(c.lufs)) {
            EXPECT_EQ(loudness.integratedLufs, minusInf);
            EXPECT_EQ(loudness.truePeak, 0.0);
            EXPECT_EQ(loudness.rangeLu, 0.0);
            continue;
        }
        EXPECT_NEAR(loudness.integratedLufs, c.lufs, 0.1);
        EXPECT_NEAR(loudness.rangeLu, 0.0, 0.1); // a steady tone
        EXPECT_NEAR(20.0 * std::log10(loudness.truePeak), c.peakDbfs, 0.1);
        // Every channel holds identical samples, so each channel peak equals the overall one.
        for (double peak : loudness.channelTruePeaks) EXPECT_EQ(peak, loudness.truePeak);
    }
}

TEST(Loudness, RefusesWhatTheMeterCannotMeasure) {
    // A rate the WAV reader takes but the meter does not.
    WavData wav = stereo(100);
    // The WAV reader accepts 8 Hz, but the meter must refuse it with this exact message.
    wav.sampleRate = 8;
    Loudness loudness;
    std::string error;
    EXPECT_FALSE(measureLoudness(wav, &loudness, &error));
    EXPECT_EQ(error, "libebur128 cannot measure 2 channel(s) at 8 Hz");
}

} // namespace
} // namespace velmora::tool
