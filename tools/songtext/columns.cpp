/*
 * Builds the song text's view of each device kind's row table from the shared kind table: each
 * column's name, the byte an empty cell stands for, and whether the cell prints as a note. It also
 * maps the song-file names of constructed kinds to kind bytes and lists those names for messages.
 * The dump uses kindColumns, masterColumns and defaultChannels to lay out devices, and the parser
 * uses kindByName and kindNameList.
 */
#include "tools/songtext/columns.h"

#include "format/device_kinds.h"

namespace velmora::songtext {

namespace {

// The sampler's record starts with its note: written as a note name like the
// instruments' note columns, though it has no KEEP of its own.
bool readsAsNote(const KindInfo& info, int c) {
    const ColumnRole role = info.column(c).role;
    if (role == ColumnRole::Note) return true;
    // A record column reads as a note only when its offset within its channel's group is the
    // sampler's sampleNote. That offset is counted from the first column after the fixed ones.
    return role == ColumnRole::Record &&
           (c - info.fixedColumns) % info.columnsPerChannel == column::sampler::sampleNote;
}

} // namespace

std::vector<Column> kindColumns(uint8_t k, int channels) {
    const KindInfo& info = kindInfo(k);
    std::vector<Column> columns;
    // A kind that is not constructed gets no columns, so the dump writes only a "rows" count for
    // its table.
    if (!info.constructed) return columns;
    for (int c = 0; c < info.rowWidth(channels); ++c) {
        // Only Parameter columns take KEEP as their blank. Note and record columns, and any other
        // role, take 0.
        const uint8_t blank = info.column(c).role == ColumnRole::Parameter ? KEEP : 0;
        columns.push_back({info.columnName(c), blank, readsAsNote(info, c)});
    }
    return columns;
}

std::vector<Column> masterColumns() {
    return {{"masterVolume", KEEP, false}, {"rowsPerBeat", KEEP, false}, {"bpm", KEEP, false}};
}

bool kindByName(const std::string& name, uint8_t* k) {
    for (int i = 0; i < kConstructedKindCount; ++i) {
        const KindInfo& info = *constructedKinds()[i];
        if (name == info.name) {
            *k = info.kind;
            return true;
        }
    }
    return false;
}

std::string kindNameList() {
    std::string list;
    for (int i = 0; i < kConstructedKindCount; ++i) {
        // Example with names A, B and C: before B, 2 < 3 gives ", ", and before C, 3 < 3 fails and
        // gives " or ", so the list is "A, B or C". A single kind gets no separator.
        if (i > 0) list += i + 1 < kConstructedKindCount ? ", " : " or ";
        list += constructedKinds()[i]->name;
    }
    return list;
}

// The dump leaves out a device's "channels" line when its count equals this default.
int defaultChannels(uint8_t k) { return kindInfo(k).hasChannels() ? 1 : 0; }

} // namespace velmora::songtext
