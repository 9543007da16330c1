/*
 * Turns the --from text into a row or a time, maps it onto the song's rows, and watches the song
 * file for --watch. parsePlayStart checks only the form of the text; startRowFor then needs the
 * song's row start frames to place it. SongFileWatch keeps two file stamps between polls: one to
 * see that the file has held still, and one so that each version is tried only once.
 */
#include "tools/velmora/play_start.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "tools/velmora/song_file.h"

namespace velmora::tool {

namespace {

bool allDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Anything this long is past the end of every song; the cap keeps the
// arithmetic below in range.
constexpr int64_t kLargest = 1000000000;

// Capped at each step, so value * 10 stays below 10^10 + 10; eleven nines give 1000000000.
int64_t digitsValue(const std::string& digits) {
    int64_t value = 0;
    for (const char c : digits) value = std::min(kLargest, value * 10 + (c - '0'));
    return value;
}

// "SS" or "SS.FFF" (or any number of second digits when `twoDigits` is
// false) as microseconds.
bool parseSeconds(const std::string& text, bool twoDigits, int64_t* microseconds) {
    const size_t point = text.find('.');
    // With no point, substr takes the whole text; an empty whole part, as in ".5", fails
    // allDigits.
    const std::string whole = text.substr(0, point);
    if (!allDigits(whole) || (twoDigits && whole.size() != 2)) return false;
    const int64_t seconds = digitsValue(whole);
    if (twoDigits && seconds >= 60) return false;
    int64_t fraction = 0;
    // "05.25" gives 5 seconds, and its fraction digits 25 are padded to 250000, so 5250000
    // microseconds; digits past the sixth are dropped.
    if (point != std::string::npos) {
        const std::string digits = text.substr(point + 1);
        if (!allDigits(digits)) return false;
        // Microseconds: the first six digits count.
        for (size_t i = 0; i < 6; ++i) fraction = fraction * 10 + (i < digits.size() ? digits[i] - '0' : 0);
    }
    *microseconds = seconds * 1000000 + fraction;
    return true;
}

// 3:58.66: minutes, seconds and hundredths, truncated.
std::string formatLength(int64_t frames) {
    // At 44100 frames a second, 441 frames are a hundredth: 10524906 frames are 23866 hundredths,
    // shown as 3:58.66.
    const int64_t hundredths = frames / 441;
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld.%02lld", static_cast<long long>(hundredths / 6000),
                  static_cast<long long>(hundredths / 100 % 60), static_cast<long long>(hundredths % 100));
    return text;
}

} // namespace

bool parsePlayStart(const std::string& text, PlayStart* start) {
    PlayStart parsed;
    parsed.text = text;
    const size_t colon = text.find(':');
    if (allDigits(text)) {
        parsed.row = digitsValue(text);
    } else if (colon != std::string::npos) {
        const std::string minutes = text.substr(0, colon);
        int64_t microseconds = 0;
        if (!allDigits(minutes) || !parseSeconds(text.substr(colon + 1), true, &microseconds)) return false;
        parsed.isTime = true;
        // "1:02.5" gives 60000000 + 2500000 = 62500000; "1:2" fails because its seconds need two
        // digits.
        parsed.microseconds = digitsValue(minutes) * 60000000 + microseconds;
    } else {
        // Plain seconds need their decimal point: without it they are a row.
        if (text.find('.') == std::string::npos || !parseSeconds(text, false, &parsed.microseconds)) return false;
        parsed.isTime = true;
    }
    *start = std::move(parsed);
    return true;
}

bool startRowFor(const PlayStart& start, const std::vector<int64_t>& rowStarts, int32_t* row, std::string* error) {
    // rowStarts has one entry more than there are rows, the last being the frame where the song
    // ends, so it must not be empty.
    const int64_t rows = static_cast<int64_t>(rowStarts.size()) - 1;
    const std::string length = formatLength(rowStarts.back());
    if (!start.isTime) {
        if (start.row < rows) {
            *row = static_cast<int32_t>(start.row);
            return true;
        }
        *error = "--from " + start.text + ": the song has " + std::to_string(rows) + " rows (0 to " +
                 std::to_string(rows - 1) + "), " + length + " long";
        return false;
    }
    // Whole seconds and the remainder are scaled apart, which keeps the product small and exact:
    // 62500000 gives 62 * 44100 + 22050 = 2756250.
    const int64_t frame = start.microseconds / 1000000 * 44100 + start.microseconds % 1000000 * 44100 / 1000000;
    // With starts {0, 5512, 11025, ...} and frame 6000, upper_bound finds index 2, the first start
    // past the frame, so the row is 1; frame 0 gives row 0.
    if (frame < rowStarts.back()) {
        // The row whose frames hold that time.
        *row =
            static_cast<int32_t>(std::upper_bound(rowStarts.begin(), rowStarts.end(), frame) - rowStarts.begin() - 1);
        return true;
    }
    *error = "--from " + start.text + ": the song is " + length + " long (" + std::to_string(rows) + " rows)";
    return false;
}

SongFileWatch::SongFileWatch(std::string path, EngineOptions options, PartChoice parts, const char* command)
        : path_(std::move(path)), options_(std::move(options)), parts_(std::move(parts)), command_(command) {
    seen_ = fileStamp(path_);
    tried_ = seen_;
}

bool SongFileWatch::poll(SongImage* song) {
    const FileStamp now = fileStamp(path_);
    const bool settled = now == seen_;
    seen_ = now;
    // A version is taken only when the same stamp shows on two polls running and was not tried
    // before: stamps A, B, B load B on the third poll, and later polls that still see B return
    // false.
    if (!settled || now == tried_) return false;
    // Set before loading, so a failing version is reported once and retried only after another
    // change.
    tried_ = now;
    LoadedSong loaded;
    if (!loadSong(path_, options_, &loaded, false, command_)) return false;
    if (applyPartChoice(parts_, &loaded, command_) != 0) return false;
    *song = std::move(loaded.parsed);
    return true;
}

} // namespace velmora::tool
