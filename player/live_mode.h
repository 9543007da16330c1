#pragma once
// Live playback of a song image on a sound device, with the position line,
// until Escape (or SIGINT/SIGTERM/SIGHUP; Ctrl-C/Ctrl-Break on Windows).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/engine.h"

namespace velmora {

struct LiveOptions {
    std::string deviceName = "default"; // ALSA playback device; Windows plays on the default one
    EngineOptions engine = {};
    // Threads the feeder mixes each piece on (0: one). The sound is the same
    // for every count.
    int renderThreads = 0;
    // Put before every message on stderr ("velmora play: " for the tool; the
    // programs print theirs bare).
    std::string messagePrefix = {};
    // Rows rendered silently before playback, as fast as the machine allows,
    // so that playback starts at that row in the state an offline render has
    // there; the position line counts from that row's time.
    int32_t startRow = 0;
    // When set, asked about every 250 ms while playing: true, with *song set,
    // when a new version of the song is to take over. It is brought to the row
    // being played and takes over at the next row boundary.
    std::function<bool(SongImage* song)> pollSong = {};
    // Named in the line that reports a new version taking over.
    std::string songName = {};
};

// Returns the exit code: 0 when the user stopped playback, non-zero (with
// one line on stderr) when there is no sound device or the image is bad.
int runLivePlayback(const uint8_t* image, size_t length, const LiveOptions& options);
// The same for a parsed image: the engine is built once the device is open.
int runLivePlayback(const SongImage& song, const LiveOptions& options);

} // namespace velmora
