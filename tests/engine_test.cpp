/*
 * Tests Engine's image loading, row clock, PCM conversion and mix pass. headerWith and appendBlock
 * write image bytes by hand so that the loader's walk over device blocks can be checked byte for
 * byte; other loader and clock tests use images from the song builder. For the mix pass,
 * emptyGraph loads a header whose devices are all kind 3, which builds nothing, and install then
 * places ConstantDevice objects into slots with chosen kinds and row ranges. Each ConstantDevice
 * records its renders, its gain and its first input sample, so a test can see which devices
 * rendered, what they were fed and what reached the master. Routes are triples of source,
 * destination and a gain byte scaled by 1/255.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "format/device_kinds.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "tests/support/test_support.h"
#include "tools/songbuilder/song_builder.h"

using namespace velmora;
using builder::DevicePlan;
using builder::SongPlan;

namespace {

// Image bytes up to and including the master bus block, for a song whose
// device kinds are `kinds` (device 0 excluded) and that has no routes.
std::vector<uint8_t> headerWith(const std::vector<uint8_t>& kinds) {
    // After the magic and the fixed header bytes come the device count including device 0, a 0
    // byte, one kind byte per device, the indices 1..n-1 and a closing 0.
    std::vector<uint8_t> out = {'V', 'L', 'M', 'R', 142, 4, 10, 0, 0, 0};
    const size_t n = kinds.size() + 1;
    out.push_back(static_cast<uint8_t>(n));
    out.push_back(0);
    out.insert(out.end(), kinds.begin(), kinds.end());
    for (size_t i = 1; i < n; ++i) out.push_back(static_cast<uint8_t>(i));
    out.push_back(0);
    out.push_back(0); // no routes
    out.push_back(0); // master lanes: 0 rows
    out.push_back(0);
    return out;
}

// Writes a block header, with first row, last row and row count as little-endian 16-bit values
// followed by the channels byte, then bodyBytes copies of fill.
void appendBlock(std::vector<uint8_t>& out, uint16_t first, uint16_t last, uint16_t rows, uint8_t channels,
                 size_t bodyBytes, uint8_t fill) {
    out.push_back(static_cast<uint8_t>(first));
    out.push_back(static_cast<uint8_t>(first >> 8));
    out.push_back(static_cast<uint8_t>(last));
    out.push_back(static_cast<uint8_t>(last >> 8));
    out.push_back(static_cast<uint8_t>(rows));
    out.push_back(static_cast<uint8_t>(rows >> 8));
    out.push_back(channels);
    out.insert(out.end(), bodyBytes, fill);
}

// A device whose output is a constant; it records how often it was rendered.
class ConstantDevice : public Device {
public:
    explicit ConstantDevice(float value, bool produces = true) : value_(value), produces_(produces) {}
    void onRow() override { ++rowsSeen; }
    bool drawsWhileRendering() const override { return false; }
    bool render(float* buffer, int frames, float gain) override {
        ++renders;
        lastGain = gain;
        // firstInput keeps the left sample of frame 0 before the add, which shows what the routes
        // delivered.
        firstInput = buffer[0];
        for (int i = 0; i < 2 * frames; ++i) buffer[i] += value_;
        return produces_;
    }
    int rowsSeen = 0;
    int renders = 0;
    float lastGain = 0.0f;
    float firstInput = 0.0f;

private:
    float value_;
    bool produces_;
};

// An engine of `n` devices (plus the master bus) whose slots the test fills.
std::unique_ptr<Engine> emptyGraph(int n, std::vector<Route> routes, std::vector<uint8_t> order = {}) {
    // Every slot starts empty; the routes and an optional render order are then set on the loaded
    // engine.
    std::vector<uint8_t> kinds(static_cast<size_t>(n), 3); // no constructor: consumes nothing
    auto engine = test::loadOrFail(headerWith(kinds));
    engine->setRoutes(std::move(routes));
    if (!order.empty()) engine->setRenderOrder(order);
    return engine;
}

template <typename T>
T* install(Engine& engine, int index, uint8_t kind, std::unique_ptr<T> device, int first = 0, int last = 0) {
    T* raw = device.get();
    engine.setDevice(index, kind, first, last, std::move(device));
    return raw;
}

} // namespace

TEST(Loader, WalkStepsOverEveryKindsBlock) {
    // One block of every kind, each filled with a distinct byte, so a wrong
    // width shows as a misread header further on.
    const uint8_t kinds[] = {1, 2, 4, 5, 6, 8, 9, 15, 17, 18, 19, 20, 22, 23, 24};
    std::vector<uint8_t> kindList(std::begin(kinds), std::end(kinds));
    std::vector<uint8_t> image = headerWith(kindList);
    const uint16_t rows = 3;
    // Each block's body is rows times the kind's row width at 2 channels. The sampler gets a
    // sample-count byte of 0 before its table, and the grain sampler gets kBankWaveHeaderSize
    // header bytes before its table.
    for (uint8_t k : kinds) {
        const uint8_t channels = 2;
        const KindInfo& shape = kindInfo(k);
        const size_t table = static_cast<size_t>(rows) * static_cast<size_t>(shape.rowWidth(channels));
        if (k == kind::Sampler) {
            appendBlock(image, 7, 9, rows, channels, 0, 0);
            image.push_back(0); // no samples
            image.insert(image.end(), table, 0);
        } else if (k == kind::GrainSampler) {
            appendBlock(image, 7, 9, rows, channels, kBankWaveHeaderSize + table, 0);
        } else {
            appendBlock(image, 7, 9, rows, channels, table, 0);
        }
    }
    LoadError error;
    auto engine = Engine::load(image.data(), image.size(), EngineOptions{}, &error);
    ASSERT_NE(engine, nullptr) << error.message << " at " << error.offset;
    // walkEnd equal to the image size means every block was consumed at exactly its width.
    EXPECT_EQ(engine->walkEnd, image.size());
    for (size_t i = 1; i < engine->graph().firstRow.size(); ++i) {
        EXPECT_EQ(engine->graph().firstRow[i], 7) << "device " << i;
        EXPECT_EQ(engine->graph().lastRow[i], 9) << "device " << i;
    }
    // Device 0 is the master bus, which has no block, no row range and no device object.
    EXPECT_EQ(engine->graph().firstRow[0], 0);
    EXPECT_EQ(engine->graph().lastRow[0], 0);
    EXPECT_EQ(engine->graph().devices[0], nullptr);
}

TEST(Loader, ChannelsByteIgnoredByFixedWidthKinds) {
    // Kind 1 is always 17 wide; kinds 6 and 22 with channels 0 still have fixedColumns.
    std::vector<uint8_t> image = headerWith({1, 6, 22});
    appendBlock(image, 1, 1, 2, 9, 2 * 17, 0);
    appendBlock(image, 2, 2, 2, 0, 2 * 3, 0);
    appendBlock(image, 3, 3, 2, 0, 2 * 5, 0);
    auto engine = test::loadOrFail(image);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->walkEnd, image.size());
    // Device 3 reading first row 3 shows that the first two blocks were stepped over at 17 and 3
    // columns.
    EXPECT_EQ(engine->graph().firstRow[3], 3);
}

TEST(Loader, SamplerSectionAndUnknownKind) {
    // Kind 3 consumes nothing: the next block is read at the same place.
    std::vector<uint8_t> image = headerWith({3, 18});
    appendBlock(image, 4, 5, 1, 1, 0, 0);
    image.push_back(1); // one sample entry, slot 2, 3 compressed bytes
    // The 29-byte entry is zero past its first two bytes, and its 3 data bytes follow it.
    const uint8_t entry[29] = {2, 3, 0, 0, 0, 0, 0, 0, 0};
    image.insert(image.end(), entry, entry + 29);
    image.insert(image.end(), {0xAA, 0xBB, 0xCC});
    image.insert(image.end(), 5, 0); // 1 row x 5 columns
    auto engine = test::loadOrFail(image);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->walkEnd, image.size());
    // Device 1, of kind 3, got no block and keeps first row 0, so the block was read for device 2.
    EXPECT_EQ(engine->graph().firstRow[1], 0);
    EXPECT_EQ(engine->graph().firstRow[2], 4);
}

// Every proper prefix of a valid image must fail to load, with an error offset no later than the
// cut and a message that is not empty.
TEST(Loader, TruncatedImagesReportTheOffset) {
    SongPlan song = builder::swingSkeleton(4);
    DevicePlan delay;
    delay.kind = kind::StereoDelay;
    delay.rows = {std::vector<uint8_t>(10, 1)};
    song.devices.push_back(delay);
    song.routes.push_back({1, 0, 255});
    const std::vector<uint8_t> image = builder::buildImage(song);
    ASSERT_NE(test::loadOrFail(image), nullptr);
    for (size_t cut = 0; cut < image.size(); ++cut) {
        LoadError error;
        EXPECT_EQ(Engine::load(image.data(), cut, EngineOptions{}, &error), nullptr) << "cut at " << cut;
        EXPECT_LE(error.offset, cut);
        EXPECT_FALSE(error.message.empty());
    }
}

TEST(Loader, HeaderFactsAndLanes) {
    SongPlan song = builder::swingSkeleton(2160);
    auto engine = test::loadOrFail(builder::buildImage(song));
    ASSERT_NE(engine, nullptr);
    // The clock starts from the header: 142 bpm at 4 rows per beat gives 2646000 / 568 samples per
    // row, since 568 = 142 × 4.
    EXPECT_EQ(engine->clock().bpm, 142u);
    EXPECT_EQ(engine->clock().rowsPerBeat, 4u);
    EXPECT_EQ(engine->clock().samplesPerRow, 2646000 / 568);
    EXPECT_EQ(engine->clock().rowCount, 2160);
    EXPECT_EQ(engine->clock().masterVolume, 254);
    EXPECT_EQ(engine->lanes().masterRows, 2160);
    // Rows alternate 130 and 142 bpm from row 0.
    engine->advanceRow();
    EXPECT_EQ(engine->clock().samplesPerRow, 2646000 / 520);
    engine->advanceRow();
    EXPECT_EQ(engine->clock().samplesPerRow, 2646000 / 568);
    // The 2160 rows split evenly into 1080 at each tempo, each row using the integer samples per
    // row.
    EXPECT_EQ(songFrameCount(*engine), 1080 * (2646000 / 520) + 1080 * (2646000 / 568));
}

// In the lanes 255 is KEEP. Row 0 keeps 120 bpm at 4 rows per beat (480); row 1 sets 60 bpm (240);
// row 2 keeps 60 but sets 8 rows per beat (480). Rows 3 and 4 lie past the lanes and keep the last
// values.
TEST(RowClock, LanesLatchWithKeepAndFreezeAfterTheirEnd) {
    SongPlan song;
    song.bpm = 120;
    song.rowsPerBeat = 4;
    song.rowCount = 5;
    song.tempoLane = {255, 60, 255};
    song.rowsPerBeatLane = {255, 255, 8};
    song.volumeLane = {100, 255, 255};
    auto engine = test::loadOrFail(builder::buildImage(song));
    ASSERT_NE(engine, nullptr);
    const int32_t expected[] = {2646000 / 480, 2646000 / 240, 2646000 / 480, 2646000 / 480, 2646000 / 480};
    for (int32_t spr : expected) {
        engine->advanceRow();
        EXPECT_EQ(engine->clock().samplesPerRow, spr);
    }
    // Volume 100 from row 0 holds, and the counter has counted all five rows.
    EXPECT_EQ(engine->clock().masterVolume, 100);
    EXPECT_EQ(engine->clock().rowCounter, 5);
}

TEST(Pcm16, ConversionCases) {
    EXPECT_EQ(toPcm16(254, 0.5f), 127 * 127);
    EXPECT_EQ(toPcm16(254, -1.0f), -(254 * 127));
    EXPECT_EQ(toPcm16(254, 1.02f), 32767);
    EXPECT_EQ(toPcm16(254, -1.02f), -32768);
    EXPECT_EQ(toPcm16(254, 0.0001f), 3); // 3.2258 truncated
    EXPECT_EQ(toPcm16(254, -0.0001f), -3); // toward zero
    EXPECT_EQ(toPcm16(0, 1.0f), 0);
    EXPECT_EQ(toPcm16(254, 1e30f), 32767);
}

TEST(MixPass, RoutesGatingAndMasterOutput) {
    // 1 -> 2 (fed effect) -> 0, 3 renders false, 4 is gated to rows 2..3.
    auto engine = emptyGraph(4, {{1, 2, 255}, {2, 0, 128}, {3, 0, 255}, {4, 0, 255}});
    auto* source = install(*engine, 1, kind::DrumGenerator, std::make_unique<ConstantDevice>(0.5f), 0, 100);
    auto* effect = install(*engine, 2, kind::DriveClipper, std::make_unique<ConstantDevice>(0.25f));
    auto* silent = install(*engine, 3, kind::PolySynth, std::make_unique<ConstantDevice>(9.0f, false), 0, 100);
    auto* gated = install(*engine, 4, kind::PolySynth, std::make_unique<ConstantDevice>(0.125f), 2, 3);

    // At row 1 the gated device, with range 2..3, is skipped, while the effect renders despite its
    // default range of 0..0.
    engine->setRowCounter(1);
    std::vector<float> out = test::mixFrames(*engine, 64);
    const float g128 = static_cast<float>(128.0 / 255.0);
    // The source's 0.5 reaches the effect at full gain and the effect adds 0.25. The 0.75 then
    // reaches the master at 128/255, while the 9.0 from the silent device is absent because its
    // render returned false.
    const float viaEffect = static_cast<float>(static_cast<double>(g128) * (0.5 + 0.25));
    EXPECT_EQ(out[0], viaEffect);
    EXPECT_EQ(out[127], viaEffect);
    EXPECT_EQ(effect->firstInput, 0.5f);
    // Devices are rendered with a gain of 1.
    EXPECT_EQ(source->lastGain, 1.0f);
    EXPECT_EQ(silent->renders, 1);
    EXPECT_EQ(gated->renders, 0);

    engine->setRowCounter(2); // firstRow: rendered
    out = test::mixFrames(*engine, 8);
    EXPECT_EQ(gated->renders, 1);
    EXPECT_EQ(out[0], static_cast<float>(static_cast<double>(viaEffect) + 0.125));
    // Row 4 is one past lastRow 3.
    engine->setRowCounter(4); // lastRow + 1: not rendered
    test::mixFrames(*engine, 8);
    EXPECT_EQ(gated->renders, 1);
}

// A route with gain byte 0 still feeds, so device 2 renders with a zero input. Device 3 returns
// false, so device 4, which lies outside its row range at row 1, is not rendered at all.
TEST(MixPass, ZeroGainStillFeedsAndFalseDoesNot) {
    auto engine = emptyGraph(4, {{1, 2, 0}, {3, 4, 255}, {2, 0, 255}, {4, 0, 255}});
    install(*engine, 1, kind::DrumGenerator, std::make_unique<ConstantDevice>(0.5f), 0, 9);
    auto* fedByZero = install(*engine, 2, kind::DriveClipper, std::make_unique<ConstantDevice>(0.0f));
    install(*engine, 3, kind::DrumGenerator, std::make_unique<ConstantDevice>(0.5f, false), 0, 9);
    auto* notFed = install(*engine, 4, kind::DriveClipper, std::make_unique<ConstantDevice>(0.0f));
    engine->setRowCounter(1);
    test::mixFrames(*engine, 4);
    EXPECT_EQ(fedByZero->renders, 1);
    EXPECT_EQ(fedByZero->firstInput, 0.0f);
    EXPECT_EQ(notFed->renders, 0);
}

TEST(MixPass, GatedInstrumentOutsideItsRangeRendersWhenFed) {
    auto engine = emptyGraph(2, {{1, 2, 255}, {2, 0, 255}});
    install(*engine, 1, kind::StereoDelay, std::make_unique<ConstantDevice>(0.5f)); // always
    // Row 1 lies outside 50..60, yet the route from device 1 makes the device render.
    auto* gated = install(*engine, 2, kind::UnisonSynth, std::make_unique<ConstantDevice>(0.0f), 50, 60);
    engine->setRowCounter(1);
    test::mixFrames(*engine, 4);
    EXPECT_EQ(gated->renders, 1);
}

TEST(MixPass, RouteAgainstTheOrderIsLostExceptIntoTheMaster) {
    // Order 2, 1, 0: the route 1 -> 2 arrives after 2 rendered and is cleared next pass.
    auto engine = emptyGraph(2, {{1, 2, 255}, {1, 0, 255}, {2, 0, 255}}, {2, 1, 0});
    install(*engine, 1, kind::StereoDelay, std::make_unique<ConstantDevice>(0.5f));
    auto* late = install(*engine, 2, kind::StereoDelay, std::make_unique<ConstantDevice>(0.25f));
    engine->setRowCounter(1);
    // Both devices also reach the master directly, giving 0.25 + 0.5.
    std::vector<float> out = test::mixFrames(*engine, 4);
    EXPECT_EQ(out[0], 0.75f);
    test::mixFrames(*engine, 4);
    // What device 1 wrote into device 2's input after device 2 had rendered is cleared before the
    // next pass, so device 2 sees 0.
    EXPECT_EQ(late->firstInput, 0.0f);
}

TEST(MixPass, SeveralRoutesAddUpAndNothingReachingTheMasterIsSilence) {
    // Two identical routes add device 1's 0.5 twice, and device 2's 1.0 arrives at 51/255.
    auto engine = emptyGraph(2, {{1, 0, 255}, {1, 0, 255}, {2, 0, 51}});
    install(*engine, 1, kind::StereoDelay, std::make_unique<ConstantDevice>(0.5f));
    install(*engine, 2, kind::StereoDelay, std::make_unique<ConstantDevice>(1.0f));
    std::vector<float> out = test::mixFrames(*engine, 4);
    const double fifth = static_cast<double>(static_cast<float>(51.0 / 255.0));
    EXPECT_EQ(out[0], static_cast<float>(1.0 + fifth));
    // With one empty slot and no routes, every master sample is 0.
    auto quiet = emptyGraph(1, {});
    out = test::mixFrames(*quiet, 4);
    for (float v : out) EXPECT_EQ(v, 0.0f);
}

TEST(MixPass, RoutesSetBetweenPassesAreTheOnesTheNextPassFollows) {
    auto engine = emptyGraph(2, {{1, 0, 255}, {2, 0, 255}});
    install(*engine, 1, kind::StereoDelay, std::make_unique<ConstantDevice>(0.5f));
    install(*engine, 2, kind::StereoDelay, std::make_unique<ConstantDevice>(0.25f));
    EXPECT_EQ(test::mixFrames(*engine, 4)[0], 0.75f);
    // Device 1 now routes only to the missing device 9, so only device 2's 0.25 reaches the
    // master.
    engine->setRoutes({{2, 0, 255}, {9, 0, 255}, {1, 9, 255}}); // 9: no such device
    EXPECT_EQ(test::mixFrames(*engine, 4)[0], 0.25f);
    engine->setRoutes({{2, 0, 255}, {1, 2, 255}});
    engine->setRenderOrder({2, 1, 0});
    EXPECT_EQ(test::mixFrames(*engine, 4)[0], 0.25f); // 1 -> 2 comes after 2 renders
    // Rendering 1 before 2 lets the route deliver, giving 0.5 + 0.25.
    engine->setRenderOrder({1, 2, 0});
    EXPECT_EQ(test::mixFrames(*engine, 4)[0], 0.75f);
}

// renderSong hands each row's PCM block to the sink and stops once the sink returns false. After
// three blocks the device has had three onRow calls and three renders, and each block held 2646000
// / 568 frames.
TEST(RowAdvance, DevicesSeeTheirRowBeforeTheTempo) {
    auto engine = emptyGraph(1, {{1, 0, 255}});
    auto* device = install(*engine, 1, kind::StereoDelay, std::make_unique<ConstantDevice>(0.0f));
    int64_t frames = 0;
    int blocks = 0;
    renderSong(*engine, [&](const int16_t*, int n) {
        frames += n;
        return ++blocks < 3; // the sink ends the render after three rows
    });
    EXPECT_EQ(device->rowsSeen, 3);
    EXPECT_EQ(device->renders, 3);
    EXPECT_EQ(frames, 3 * (2646000 / 568));
}
