/*
 * Turns --solo and --mute into a change of routes. readPartOption splits each option's comma list
 * into a PartChoice. chooseInstruments resolves those names against the song's device names or
 * numbers and picks the instruments to hear. keepInstruments then sets the gain of each route
 * leaving an instrument that is not heard to 0. applyPartChoice runs those last two steps for
 * render and play, does nothing when neither option was given, and changes no route when any name
 * fails to resolve.
 */
#include "tools/velmora/song_parts.h"

#include <algorithm>

#include "format/device_kinds.h"
#include "tools/velmora/command_line.h"

namespace velmora::tool {

namespace {

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// "drums (1), bass (3), lead (4)"
std::string instrumentList(const SongImage& song, const std::vector<std::string>& names) {
    std::string list;
    // Starts at 1, so device 0 is never listed, and the list follows device index order.
    for (int d = 1; d < song.deviceCount(); ++d) {
        if (!isInstrumentKind(song.kindOf(d))) continue;
        list += (list.empty() ? "" : ", ") + names[static_cast<size_t>(d)] + " (" + std::to_string(d) + ")";
    }
    return list.empty() ? "the song has none" : list;
}

// The device `name` stands for: its name, else its device number; -1 for
// neither.
int deviceNamed(const std::string& name, const std::vector<std::string>& names, int deviceCount) {
    // A name match is tried first, so a device whose name is "3" is found by that name before the
    // text is ever read as device number 3.
    for (size_t d = 1; d < names.size(); ++d)
        if (names[d] == name) return static_cast<int>(d);
    // Only one to three decimal digits count as a number, which keeps std::stoi from throwing or
    // overflowing: "007" reads as 7, while "-1" and "1000" give -1.
    if (name.empty() || name.size() > 3 ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    const int number = std::stoi(name);
    return number >= 1 && number < deviceCount ? number : -1;
}

// Resolves the names of one option into device indices.
bool resolve(const SongImage& song, const std::vector<std::string>& names, const std::vector<std::string>& given,
             const char* option, std::vector<int>* devices, std::string* error) {
    for (const std::string& name : given) {
        const int d = deviceNamed(name, names, song.deviceCount());
        // d is -1 for an unknown name, so d > 0 guards the kindOf call; a known device that is not
        // an instrument gets its own message naming its kind.
        const bool instrument = d > 0 && isInstrumentKind(song.kindOf(d));
        if (instrument) {
            devices->push_back(d);
            continue;
        }
        const std::string what = d > 0 ? quoted(name) + " is a " + kindInfo(song.kindOf(d)).name + ", not an instrument"
                                       : "no instrument " + quoted(name);
        *error =
            std::string(option) + ": " + what + "; instruments (by name or number): " + instrumentList(song, names);
        // The first bad name ends the scan; names before it were already pushed into devices, but
        // the caller drops that vector on failure.
        return false;
    }
    return true;
}

} // namespace

bool isPartOption(const std::string& arg) { return arg == "--solo" || arg == "--mute"; }

bool readPartOption(const std::vector<std::string>& args, size_t& i, const char* command, PartChoice* choice) {
    const std::string option = args[i];
    std::string value;
    if (!optionValue(args, i, command, "instrument names (NAME[,NAME...])", &value)) return false;
    // A repeated --solo or --mute appends to the same list instead of replacing it.
    std::vector<std::string>& list = option == "--solo" ? choice->solo : choice->mute;
    size_t start = 0;
    for (;;) {
        const size_t comma = value.find(',', start);
        const std::string name = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // An empty piece, as in "a,,b", ",a" or "a,", rejects the whole value, although names
        // before it have already been appended.
        if (name.empty()) {
            usageError(command, option + " expects instrument names separated by commas, not '" + value + "'");
            return false;
        }
        list.push_back(name);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

bool isInstrumentKind(uint8_t kind) {
    const KindInfo& info = kindInfo(kind);
    return info.constructed && info.renderClass == RenderClass::Gated;
}

bool chooseInstruments(const SongImage& song, const std::vector<std::string>& names, const PartChoice& choice,
                       std::vector<int>* heard, std::string* error) {
    std::vector<int> soloed, muted;
    // Both lists resolve before heard is cleared, so on failure heard keeps what it held.
    if (!resolve(song, names, choice.solo, "--solo", &soloed, error) ||
        !resolve(song, names, choice.mute, "--mute", &muted, error))
        return false;
    heard->clear();
    for (int d = 1; d < song.deviceCount(); ++d) {
        if (!isInstrumentKind(song.kindOf(d))) continue;
        // An empty solo list lets every instrument pass, and a mute beats a solo: with --solo 1,3
        // --mute 3, heard is just [1].
        const bool inSolo = choice.solo.empty() || std::count(soloed.begin(), soloed.end(), d) > 0;
        if (inSolo && std::count(muted.begin(), muted.end(), d) == 0) heard->push_back(d);
    }
    return true;
}

void keepInstruments(SongImage* song, const std::vector<int>& heard) {
    for (Route& route : song->routes) {
        const int source = route.source;
        // Routes whose source is not below deviceCount, and routes from devices that are not
        // instruments, keep their gain.
        if (source < song->deviceCount() && isInstrumentKind(song->kindOf(source)) &&
            std::count(heard.begin(), heard.end(), source) == 0)
            route.gain = 0;
    }
}

int applyPartChoice(const PartChoice& choice, LoadedSong* song, const char* command) {
    if (!choice.any()) return 0;
    std::vector<int> heard;
    std::string error;
    // The result of usageError, which prints the message, becomes the return value.
    if (!chooseInstruments(song->parsed, song->deviceNames, choice, &heard, &error)) return usageError(command, error);
    keepInstruments(&song->parsed, heard);
    return 0;
}

} // namespace velmora::tool
