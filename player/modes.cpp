#include "player/modes.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "engine/engine.h"
#include "player/console.h"
#include "player/live_mode.h"
#include "player/wav_writer.h"

namespace velmora {

int runProgram(const ProgramIdentity& program, const EmbeddedSong& song, int argc, const char* const* argv) {
    printConsole("%s", program.banner);
    if (hasRenderOption(joinCommandLine(argc, argv))) return runOfflineMode(program, song);
    return runLiveMode(program, song);
}

int runLiveMode(const ProgramIdentity& /*program*/, const EmbeddedSong& song) {
    return runLivePlayback(song.image, song.length, LiveOptions{});
}

int runOfflineMode(const ProgramIdentity& program, const EmbeddedSong& song) {
    // Offline rendering needs no sound device: load, allocate, render.
    LoadError error;
    std::unique_ptr<Engine> engine = Engine::load(song.image, song.length, EngineOptions{}, &error);
    if (!engine) {
        std::fprintf(stderr, "song image: %s at byte %zu\n", error.message.c_str(), error.offset);
        return 1;
    }
    engine->allocateMixBuffers();
    // As fast as the machine allows: every core renders (the output does not
    // depend on the thread count).
    engine->setRenderThreads(static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, kMaxRenderThreads)));
    const WavResult result = renderToWav(*engine, program.wavFileName, writeStdoutChar);
    if (!result.ok) {
        std::fprintf(stderr, "\n%s\n", result.error.c_str());
        return 1;
    }
    return 0;
}

} // namespace velmora
