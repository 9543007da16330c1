#pragma once
// velmora play --from and --watch: where playback starts, and the song file
// watched for new versions.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tools/velmora/file_stamp.h"
#include "tools/velmora/song_parts.h"

namespace velmora::tool {

// Where --from starts: a row, or a time of the song.
struct PlayStart {
    bool isTime = false;
    int64_t row = 0; // when not a time
    int64_t microseconds = 0; // when a time
    std::string text = {}; // as given, for messages
};

// Reads ROW (digits), M:SS or MM:SS (any number of minute digits, seconds
// below 60) or seconds with a decimal point (12.5); a time may end in a
// fraction of a second (1:02.5). False when the text is none of these.
bool parsePlayStart(const std::string& text, PlayStart* start);

// The row playback starts at: the row given, or the one whose frames hold
// the time given (`rowStarts` as songRowStarts gives them). False, with a
// message naming the song's length, when that is past the song's end.
bool startRowFor(const PlayStart& start, const std::vector<int64_t>& rowStarts, int32_t* row, std::string* error);

// A song file watched for new versions: a change of its modification time,
// size or identity (an editor that writes a new file and renames it), once
// the file has held still for one poll, is loaded as the commands load
// songs; what fails to load is reported once, as loading reports it.
class SongFileWatch {
public:
    // Notes the file as it is now: take it before the first load, so that a
    // change made meanwhile is seen.
    SongFileWatch(std::string path, EngineOptions options, PartChoice parts, const char* command);
    // True, with *song set, when the file has changed since the last poll
    // before this one and now loads (with --solo and --mute applied again:
    // a version whose instruments no longer match them is reported and not
    // taken).
    bool poll(SongImage* song);

private:
    std::string path_ = {};
    EngineOptions options_ = {};
    PartChoice parts_ = {};
    const char* command_ = "";
    FileStamp seen_ = {}; // at the last poll
    FileStamp tried_ = {}; // the version last loaded or reported
};

} // namespace velmora::tool
