#pragma once
// Listening to part of a song: --solo and --mute of render and play, and the
// stems of render. An instrument left out still renders in every block it
// renders in the whole song, so every device draws the same random numbers
// and an effect fed by it is still fed (a route of gain 0 still feeds its
// destination); only its routes carry it at gain 0.
#include <cstdint>
#include <string>
#include <vector>

#include "format/song_image.h"
#include "tools/velmora/song_file.h"

namespace velmora::tool {

// The instruments named on the command line, as given: names or device
// numbers.
struct PartChoice {
    std::vector<std::string> solo = {};
    std::vector<std::string> mute = {};
    bool any() const { return !solo.empty() || !mute.empty(); }
};

// Whether `arg` is --solo or --mute.
bool isPartOption(const std::string& arg);
// Takes the value of --solo or --mute at args[i] (NAME[,NAME...]) into
// `choice` and moves i onto it; false after a usage error message.
bool readPartOption(const std::vector<std::string>& args, size_t& i, const char* command, PartChoice* choice);

// The instrument kinds: those the mix pass renders by their rows (drum
// generator, poly synth, sampler, unison synth, granular instrument).
bool isInstrumentKind(uint8_t kind);

// The instruments heard, by increasing device index: all of them, or the
// soloed ones, less the muted ones. `names` gives each device's name by
// index. A name is an instrument's name in `names` or its device number.
// False, with a message naming the name and listing the instruments, for
// anything else.
bool chooseInstruments(const SongImage& song, const std::vector<std::string>& names, const PartChoice& choice,
                       std::vector<int>* heard, std::string* error);

// Gives every route that leaves an instrument not in `heard` the gain 0.
void keepInstruments(SongImage* song, const std::vector<int>& heard);

// What render and play do with --solo and --mute: the song's routes changed
// to keep the chosen instruments alone. 0, or 2 after a usage error message.
int applyPartChoice(const PartChoice& choice, LoadedSong* song, const char* command);

} // namespace velmora::tool
