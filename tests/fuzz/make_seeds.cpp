// Writes a seed corpus for the song fuzzer: small valid images using every
// device kind. Usage: velmora-fuzz-seeds DIR
#include <cstdio>
#include <fstream>
#include <string>

#include "format/device_kinds.h"
#include "tools/songbuilder/song_builder.h"

using namespace velmora;

// For every listed kind code and for 0, 1 and 2 channels, builds a four-row song in which a drum
// generator precedes the device under test, then writes the image to DIR. That makes 15 × 3 = 45
// files.
int main(int argc, char** argv) {
    // Any argument count other than one directory exits with status 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: velmora-fuzz-seeds DIR\n");
        return 2;
    }
    const uint8_t kinds[] = {1, 2, 4, 5, 6, 8, 9, 15, 17, 18, 19, 20, 22, 23, 24};
    int written = 0;
    for (uint8_t k : kinds) {
        for (int channels : {0, 1, 2}) {
            builder::SongPlan song;
            song.bpm = 250;
            song.rowsPerBeat = 8;
            song.rowCount = 4;
            builder::DevicePlan device;
            device.kind = k;
            device.firstRow = 0;
            device.lastRow = 3;
            device.channels = static_cast<uint8_t>(channels);
            // The row width depends on both the kind and the channel count, so both rows are sized
            // per pass.
            const int width = builder::rowWidth(k, channels);
            std::vector<uint8_t> first(static_cast<size_t>(width), 64);
            std::vector<uint8_t> second(static_cast<size_t>(width), 255);
            // Columns up to fixedColumns keep 64 in the first row and 255 in the second. The
            // columns after them get 0x41 in the first row and 0 in the second.
            const int fixed = kindInfo(k).fixedColumns;
            for (int c = fixed; c < width; ++c) {
                first[static_cast<size_t>(c)] = 0x41;
                second[static_cast<size_t>(c)] = 0;
            }
            // Some kinds get particular first-row values in chosen columns on top of the uniform
            // fill.
            if (k == kind::UnisonSynth) first[0] = 2, first[1] = 1, first[11] = 1, first[3] = first[6] = first[9] = 128;
            if (k == kind::Stutter) first[0] = 2;
            if (k == kind::MultiChorus) first[7] = 3, first[2] = 100;
            if (k == kind::PolySynth) first[7] = 1;
            if (k == kind::StereoFilter) first[0] = 1;
            device.rows = {first, second};
            // Only these two kinds get a prefix before their rows, and each kind gets its own.
            if (k == kind::Sampler) device.prefix = {0};
            if (k == kind::GrainSampler) device.prefix = builder::bankWaveHeader(1, 60, 0, 10, 100);
            builder::DevicePlan source;
            source.kind = kind::DrumGenerator;
            source.lastRow = 3;
            // The drum generator has one row of 17 bytes, all 40.
            std::vector<uint8_t> hit(17, 40);
            source.rows = {hit};
            song.devices = {source, device};
            song.routes = {{1, 2, 255}, {2, 0, 200}};
            const std::vector<uint8_t> image = builder::buildImage(song);
            // std::to_string receives the uint8_t promoted to int, so names carry the decimal
            // code, for example kind4-ch2.bin.
            const std::string path =
                std::string(argv[1]) + "/kind" + std::to_string(k) + "-ch" + std::to_string(channels) + ".bin";
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
            // Counts every image built and handed to the stream for writing.
            ++written;
        }
    }
    std::printf("%d seeds\n", written);
    return 0;
}
