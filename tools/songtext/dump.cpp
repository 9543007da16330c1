// Image → song text: the image parser reads it, the structure checks hold it
// to what a valid song promises, and the text keeps every byte, so building
// it again gives the same image.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <map>

#include "format/device_kinds.h"
#include "format/song_image.h"
#include "format/validator.h"
#include "tools/songbuilder/song_builder.h"
#include "tools/songtext/columns.h"
#include "tools/songtext/notation.h"
#include "tools/songtext/song_text.h"

namespace velmora::songtext {

namespace {

constexpr int kChunkRows = 16; // one pattern per 16 rows: a bar at 4 rows per beat
// 32 bytes per data line, which is 64 hex digits.
constexpr size_t kHexBytesPerLine = 32;
// Both pattern order lines and renderOrder lines carry at most 16 items each.
constexpr size_t kOrderItemsPerLine = 16;

std::string cellText(uint8_t value, const Column& column) {
    // The blank check comes first, so a note column's blank 0 prints "." rather than a note. A
    // note byte without a name falls through to its decimal value.
    if (value == column.blank) return ".";
    if (column.note) {
        if (value == kNoteOff) return "off";
        const std::string name = noteName(value);
        if (!name.empty()) return name;
    }
    return std::to_string(value);
}

std::string padded(const std::string& text, size_t width) {
    // Only pads; text longer than `width` is kept whole.
    return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

std::string trimmedRight(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// A row table: the first row's settings as 'set' lines, the rest as
// patterns of 16 rows (repeated chunks shared) and the order that places them.
void writeTable(std::string& out, std::vector<uint8_t> table, int rows, const std::vector<Column>& columns) {
    const size_t width = columns.size();
    // An empty table writes nothing. A kind without columns writes only its row count.
    if (rows == 0) return;
    if (width == 0) {
        out += "  rows " + std::to_string(rows) + "\n";
        return;
    }
    // A first-row value goes to 'set' when its column is otherwise empty in
    // the first chunk; the chunk then often matches the ones after it.
    bool anySet = false;
    // Example: a column holding 5 in row 0 and blanks in rows 1..15 becomes "set name 5". That
    // cell is then blanked in this local copy, since the table is taken by value, so the patterns
    // no longer hold it.
    const int firstChunk = std::min(kChunkRows, rows);
    for (size_t c = 0; c < width; ++c) {
        if (table[c] == columns[c].blank) continue;
        bool alone = true;
        for (int r = 1; r < firstChunk && alone; ++r)
            alone = table[static_cast<size_t>(r) * width + c] == columns[c].blank;
        if (!alone) continue;
        out += "  set " + columns[c].name + " " + cellText(table[c], columns[c]) + "\n";
        table[c] = columns[c].blank;
        anySet = true;
    }
    // With one row, firstChunk is 1 and every non-blank cell goes to 'set', leaving a blank row.
    // Writing no pattern then keeps the output short. If nothing went to 'set', the row was
    // already all blank and still gets a pattern.
    if (rows == 1 && anySet) return;
    // Chunks are keyed by their bytes, so identical chunks share one pattern. Names run p1, p2,
    // ... in order of first appearance.
    std::map<std::vector<uint8_t>, std::string> names;
    std::vector<std::string> order;
    for (int start = 0; start < rows; start += kChunkRows) {
        // The last chunk may be shorter: 40 rows give chunks of 16, 16 and 8.
        const int count = std::min(kChunkRows, rows - start);
        const auto first = table.begin() + static_cast<long>(static_cast<size_t>(start) * width);
        const std::vector<uint8_t> chunk(first, first + static_cast<long>(static_cast<size_t>(count) * width));
        auto found = names.find(chunk);
        if (found == names.end()) {
            const std::string name = "p" + std::to_string(names.size() + 1);
            found = names.emplace(chunk, name).first;
            // Only columns with at least one non-blank cell in this chunk are listed in the
            // pattern's 'columns' line.
            std::vector<size_t> used;
            for (size_t c = 0; c < width; ++c)
                for (int r = 0; r < count; ++r)
                    if (chunk[static_cast<size_t>(r) * width + c] != columns[c].blank) {
                        used.push_back(c);
                        break;
                    }
            // An all-blank chunk still lists column 0, because the parser rejects a 'columns' line
            // without names and a pattern without rows.
            if (used.empty()) used.push_back(0);
            std::vector<size_t> cellWidth;
            for (size_t c : used) {
                // Each column is as wide as its widest text, name or cell, plus the one separating
                // space that padded adds.
                size_t w = columns[c].name.size();
                for (int r = 0; r < count; ++r)
                    w = std::max(w, cellText(chunk[static_cast<size_t>(r) * width + c], columns[c]).size());
                cellWidth.push_back(w);
            }
            out += "  pattern " + name + "\n";
            std::string line = "    columns ";
            for (size_t i = 0; i < used.size(); ++i) line += padded(columns[used[i]].name, cellWidth[i] + 1);
            out += trimmedRight(line) + "\n";
            for (int r = 0; r < count; ++r) {
                // Twelve spaces match the length of "    columns ", so cells line up under their
                // names.
                line = "            ";
                for (size_t i = 0; i < used.size(); ++i)
                    line += padded(cellText(chunk[static_cast<size_t>(r) * width + used[i]], columns[used[i]]),
                                   cellWidth[i] + 1);
                out += trimmedRight(line) + "\n";
            }
            out += "  end\n";
        }
        order.push_back(found->second);
    }
    std::vector<std::string> items;
    // Runs of equal names are written as name*count. For example, p1 p1 p1 p2 gives "p1*3 p2",
    // which the parser's order entries read back.
    for (size_t i = 0; i < order.size();) {
        size_t j = i;
        while (j < order.size() && order[j] == order[i]) ++j;
        items.push_back(j - i == 1 ? order[i] : order[i] + "*" + std::to_string(j - i));
        i = j;
    }
    for (size_t i = 0; i < items.size(); i += kOrderItemsPerLine) {
        std::string line = "  order";
        for (size_t j = i; j < std::min(items.size(), i + kOrderItemsPerLine); ++j) line += " " + items[j];
        out += line + "\n";
    }
}

std::string lowerFirst(std::string text) {
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// Row-major, as writeTable reads a table.
std::vector<uint8_t> rowMajor(const DeviceBlock& block) {
    // Copies the cells one row at a time through block.cell.
    const int width = block.rowWidth();
    std::vector<uint8_t> rows;
    rows.reserve(static_cast<size_t>(block.rows) * static_cast<size_t>(width));
    for (int r = 0; r < block.rows; ++r)
        for (int c = 0; c < width; ++c) rows.push_back(block.cell(r, c));
    return rows;
}

std::vector<uint8_t> rowMajor(const MasterLanes& lanes) {
    std::vector<uint8_t> rows;
    // Each row interleaves volume, rows per beat and tempo, the order masterColumns names them.
    // masterRows entries are read from each lane.
    for (size_t r = 0; r < static_cast<size_t>(lanes.masterRows); ++r)
        rows.insert(rows.end(), {lanes.volume[r], lanes.rowsPerBeat[r], lanes.tempo[r]});
    return rows;
}

void writeSamples(std::string& out, const DeviceBlock& device) {
    static const char* const kHex = "0123456789abcdef";
    // Each sample is written as a raw block: slot, decoded length, a format line, and data lines
    // of up to 32 bytes.
    for (const SampleRecord& s : device.samples) {
        out += "  sample " + std::to_string(s.slot) + " raw\n";
        out += "    decodedLength " + std::to_string(s.decodedLength) + "\n";
        const FormatFields format = descriptorFields(s.descriptor);
        // The format line is omitted when the fields equal kGsmFormat.
        if (format != kGsmFormat) {
            out += "    format";
            for (uint32_t field : format) out += " " + std::to_string(field);
            out += "\n";
        }
        for (size_t i = 0; i < s.data.size(); i += kHexBytesPerLine) {
            out += "    data ";
            for (size_t j = i; j < std::min(s.data.size(), i + kHexBytesPerLine); ++j) {
                // High nibble first: the byte 0x3c is written as "3c".
                out += kHex[s.data[j] >> 4];
                out += kHex[s.data[j] & 15];
            }
            out += "\n";
        }
        out += "  end\n";
    }
}

void writeBank(std::string& out, const BankWaveHeader& bank) {
    out += "  bank flags " + std::to_string(bank.flags) + " rootKey " + std::to_string(bank.rootKey) + " offset " +
           std::to_string(bank.bankOffset) + " loopStart " + std::to_string(bank.loopStart) + " loopEnd " +
           std::to_string(bank.loopEnd) + "\n";
}

std::string songText(const SongImage& song) {
    std::string out = "# Written by velmora dump: velmora build turns it back into the same image.\n";
    const std::array<uint8_t, 4>& tag = song.tag;
    const bool printableTag =
        std::all_of(tag.begin(), tag.end(), [](uint8_t c) { return c > 32 && c < 127 && c != '"'; });
    if (printableTag) {
        out += "tag \"" + std::string(tag.begin(), tag.end()) + "\"\n";
    } else {
        char hex[9];
        std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", tag[0], tag[1], tag[2], tag[3]);
        out += std::string("tag hex ") + hex + "\n";
    }
    out += "bpm " + std::to_string(song.bpm) + "\n";
    out += "rowsPerBeat " + std::to_string(song.rowsPerBeat) + "\n";
    out += "rows " + std::to_string(song.rowCount) + "\n";

    // The master block is written only when the lanes hold rows.
    if (song.lanes.masterRows > 0) {
        out += "\nmaster\n";
        writeTable(out, rowMajor(song.lanes), song.lanes.masterRows, masterColumns());
        out += "end\n";
    }

    const std::vector<std::string> names = dumpDeviceNames(song);
    // Device 0 is the master bus, already written above; the others are named by dumpDeviceNames.
    for (size_t i = 1; i < song.devices.size(); ++i) {
        const DeviceBlock& device = song.devices[i];
        const std::string kindName = kindInfo(device.kind).name;
        const std::string& name = names[i];
        out += "\ndevice " + name + " " + kindName + "\n";
        // Default values are omitted: firstRow 0, lastRow 65535, and the kind's default channel
        // count.
        if (device.firstRow != 0) out += "  firstRow " + std::to_string(device.firstRow) + "\n";
        if (device.lastRow != 65535) out += "  lastRow " + std::to_string(device.lastRow) + "\n";
        if (device.channels != defaultChannels(device.kind))
            out += "  channels " + std::to_string(device.channels) + "\n";
        if (device.kind == kind::Sampler) writeSamples(out, device);
        if (device.kind == kind::GrainSampler) writeBank(out, device.bank);
        writeTable(out, rowMajor(device), device.rows, kindColumns(device.kind, device.channels));
        out += "end\n";
    }

    if (!song.routes.empty()) out += "\n";
    for (const Route& r : song.routes)
        out += "route " + names[r.source] + " -> " + names[r.destination] + " " + std::to_string(r.gain) + "\n";

    // The render order is written only when it differs from the one deriveRenderOrder gives for
    // these devices and routes. An order that matches the derived one is left implicit.
    if (song.renderOrder != builder::deriveRenderOrder(song.devices.size(), song.routes)) {
        out += "\n";
        for (size_t i = 0; i < song.renderOrder.size(); i += kOrderItemsPerLine) {
            std::string line = "renderOrder";
            for (size_t j = i; j < std::min(song.renderOrder.size(), i + kOrderItemsPerLine); ++j)
                line += " " + names[song.renderOrder[j]];
            out += line + "\n";
        }
    }
    return out;
}

} // namespace

std::vector<std::string> dumpDeviceNames(const SongImage& song) {
    std::vector<std::string> names{"master"};
    std::map<uint8_t, int> perKind;
    for (size_t i = 1; i < song.devices.size(); ++i) {
        const uint8_t kind = song.devices[i].kind;
        // Names are the kind name with its first letter lowered, plus a per-kind counter starting
        // at 1. For devices Reverb, UnisonSynth, Reverb this gives reverb1, unisonSynth1, reverb2.
        names.push_back(lowerFirst(kindInfo(kind).name) + std::to_string(++perKind[kind]));
    }
    return names;
}

bool dumpImage(const std::vector<uint8_t>& image, std::string* text, std::string* error) {
    SongImage song;
    ImageError problem;
    // Images that fail to parse report the byte offset, and images that fail the structure checks
    // report only their first violation.
    if (!parseImage(image.data(), image.size(), song, &problem)) {
        *error = "byte " + std::to_string(problem.offset) + ": " + problem.message;
        return false;
    }
    const std::vector<Violation> violations = validateStructure(song);
    if (!violations.empty()) {
        *error = violations[0].describe();
        return false;
    }
    *text = songText(song);
    return true;
}

} // namespace velmora::songtext
