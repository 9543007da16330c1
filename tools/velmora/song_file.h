#pragma once
// Loading a song from outside: read, compile when it is text, parse,
// validate, build the engine.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace velmora::tool {

struct LoadedSong {
    std::vector<uint8_t> image = {};
    SongImage parsed = {};
    std::unique_ptr<Engine> engine = {}; // when asked for
    // Each device's name by index, "master" first: the song text's names, or
    // for an image those of velmora dump (filled by loadSong).
    std::vector<std::string> deviceNames = {};
};

// Reads and parses the song image at `path`, then checks it against every
// limit the engine relies on, and builds the engine when `buildEngine` is
// set. On failure prints the reasons on stderr (prefixed with "velmora
// COMMAND: PATH: ", or "velmora: PATH: " without a command) and returns
// false; the song is not to be played.
bool loadSongFile(const std::string& path, const EngineOptions& options, LoadedSong* song, bool buildEngine = true,
                  const char* command = nullptr);

// The same for the bytes already in song->image, read from `path`.
bool loadSongImage(const std::string& path, const EngineOptions& options, LoadedSong* song, bool buildEngine,
                   const char* command);

// As loadSongFile, for a song image or song text: a file that holds no
// control characters but tabs and line ends is song text, compiled in memory
// (WAV files it names relative to its directory), with compiler errors
// printed as "velmora build" prints them. Names the devices as the text
// does, or as velmora dump does. (In song_source.cpp, which alone needs the
// song text compiler.)
bool loadSong(const std::string& path, const EngineOptions& options, LoadedSong* song, bool buildEngine,
              const char* command);

// --bank FILE: false, after a message with the reason, when the file cannot
// be opened or is not a RIFF file.
bool checkBankFile(const std::string& path, const char* command);

// One warning line when the song holds a granular instrument and no bank
// file is found; it names the places looked in. The instrument then stays
// silent, as in the programs.
void warnWithoutBank(const SongImage& song, const EngineOptions& options, const char* command);

// Reads a whole file; false with a reason when it cannot (a directory, too
// large for a song, unreadable).
bool readFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// The sampler slots of a loaded song that hold GSM 06.10 data, and what
// decoded them: the platform's decoder, or nothing (the slot is then silent).
struct SampleDecoding {
    int samples = 0;
    int undecoded = 0;
    std::string decoders = {};
};
SampleDecoding sampleDecoding(const Engine& engine);

// One line on stderr when samples could not be decoded on this system.
void warnUndecodedSamples(const Engine& engine, const char* command);

} // namespace velmora::tool
