// Offline render speed of the stand-in songs, as a realtime factor (seconds
// of audio per CPU second). Prints; asserts nothing.
#include <ctime>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/render.h"

namespace {

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> songs;
    for (int i = 1; i < argc; ++i) songs.push_back(argv[i]);
    if (songs.empty()) {
        songs.push_back(std::string(VELMORA_SOURCE_DIR) + "/songs/velmora-compo.bin");
        songs.push_back(std::string(VELMORA_SOURCE_DIR) + "/songs/velmora-final.bin");
    }
    for (const std::string& path : songs) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        velmora::LoadError error;
        auto engine = velmora::Engine::load(image.data(), image.size(), velmora::EngineOptions{}, &error);
        if (!engine) {
            std::fprintf(stderr, "%s: byte %zu: %s\n", path.c_str(), error.offset, error.message.c_str());
            return 1;
        }
        engine->allocateMixBuffers();
        int64_t frames = 0;
        const double start = cpuSeconds();
        velmora::renderSong(*engine, [&](const int16_t*, int n) { frames += n; });
        const double cpu = cpuSeconds() - start;
        const double audio = static_cast<double>(frames) / 44100.0;
        std::printf("%-40s %8.2f s audio  %8.3f s cpu  %8.2fx realtime\n", path.c_str(), audio, cpu,
                    cpu > 0 ? audio / cpu : 0.0);
    }
    return 0;
}
