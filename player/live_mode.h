#pragma once
// Live playback of a song image on a sound device, with the position line,
// until Escape (or SIGINT/SIGTERM/SIGHUP).
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/engine.h"

namespace velmora {

struct LiveOptions {
    std::string deviceName = "default"; // ALSA playback device
    EngineOptions engine = {};
    // Put before every message on stderr ("velmora play: " for the tool; the
    // programs print theirs bare).
    std::string messagePrefix = {};
};

// Returns the exit code: 0 when the user stopped playback, non-zero (with
// one line on stderr) when there is no sound device or the image is bad.
int runLivePlayback(const uint8_t* image, size_t length, const LiveOptions& options);
// The same for a parsed image: the engine is built once the device is open.
int runLivePlayback(const SongImage& song, const LiveOptions& options);

} // namespace velmora
