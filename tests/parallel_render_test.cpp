// Rendering with several threads gives the serial render's bytes: the
// full-scale benchmark song (four unison synths with the noise shape, drum
// generators and a granular instrument drawing from the shared generator
// and the noise pool while rendering, chains and buses with fan-in), and
// graphs the parallel pass leaves to the serial one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/scale_song.h"
#include "format/device_kinds.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

std::vector<int16_t> render(const std::vector<uint8_t>& image, const EngineOptions& options, int threads) {
    auto engine = test::loadOrFail(image, options);
    if (!engine) return {};
    engine->allocateMixBuffers();
    engine->setRenderThreads(threads);
    std::vector<int16_t> pcm;
    renderSong(*engine, [&](const int16_t* samples, int frames) {
        pcm.insert(pcm.end(), samples, samples + 2 * static_cast<size_t>(frames));
        return true;
    });
    return pcm;
}

TEST(ParallelRender, ScaleSongIsTheSameWithOneTwoAndThreeThreads) {
    const std::filesystem::path bank =
        std::filesystem::temp_directory_path() /
        ("velmora-parallel-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".dls");
    uint32_t bankOffset = 0;
    ASSERT_TRUE(bench::writeScaleBank(bank.string(), &bankOffset));
    EngineOptions options;
    options.bankFile = bank;
    // Row 160: the noise-shape synths (entering at row 128) play beside the drums and the grains.
    const std::vector<uint8_t> image = builder::buildImage(bench::scaleSong(160, bankOffset));

    {
        auto engine = test::loadOrFail(image, options);
        ASSERT_TRUE(engine);
        for (int r = 0; r < 130; ++r) engine->advanceRow();
        int drawing = 0;
        int drawingSynths = 0;
        for (size_t d = 1; d < engine->graph().devices.size(); ++d) {
            if (!engine->graph().devices[d] || !engine->graph().devices[d]->drawsWhileRendering()) continue;
            drawing += 1;
            if (engine->graph().kinds[d] == kind::UnisonSynth) drawingSynths += 1;
        }
        EXPECT_EQ(drawingSynths, 4);
        EXPECT_EQ(drawing, 9); // and four drum generators and the granular instrument
    }

    const std::vector<int16_t> serial = render(image, options, 1);
    ASSERT_FALSE(serial.empty());
    EXPECT_EQ(render(image, options, 2), serial);
    EXPECT_EQ(render(image, options, 3), serial);
    std::filesystem::remove(bank);
}

// A drum through a filter and a stereo filter; extra routes that the serial
// pass applies after their destination has rendered.
builder::SongPlan oddRoutes(bool selfRoute) {
    builder::SongPlan song;
    song.rowCount = 6;
    builder::DevicePlan drum;
    drum.kind = kind::DrumGenerator;
    drum.lastRow = 100;
    drum.rows = {{40, 20, 30, 0, 60, 128, 50, 128, 100, 0, 100, 0, 100, 0, 254, 200, 120},
                 {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
                 {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 200, 255, 90}};
    builder::DevicePlan filter;
    filter.kind = kind::StereoFilter;
    filter.rows = {{1, 60, 120}};
    builder::DevicePlan clipper;
    clipper.kind = kind::DriveClipper;
    clipper.rows = {{80, 200}};
    song.devices = {drum, filter, clipper};
    song.routes = {{1, 2, 200}, {2, 3, 255}, {3, 1, 90}, {3, 2, 70}, {2, 0, 180}, {3, 0, 255}, {1, 0, 60}};
    if (selfRoute) song.routes.insert(song.routes.begin() + 1, {2, 2, 40});
    song.renderOrder = {1, 2, 3, 0};
    return song;
}

TEST(ParallelRender, RoutesIntoEarlierDevicesAndSelfRoutesGiveTheSerialBytes) {
    for (bool selfRoute : {false, true}) {
        const std::vector<uint8_t> image = builder::buildImage(oddRoutes(selfRoute));
        const std::vector<int16_t> serial = render(image, {}, 1);
        ASSERT_FALSE(serial.empty());
        EXPECT_EQ(render(image, {}, 2), serial) << "self route " << selfRoute;
    }
}

} // namespace
} // namespace velmora
