/*
 * Checks a parsed SongImage and collects every violation it finds, each with the byte offset it
 * comes from. validateStructure always runs the graph and tempo checks. It runs the section checks
 * and the trailing-byte check only while nothing has been found. validateSong replays the device
 * rows through checkDeviceRows only when the structure is clean. Offsets are derived from the
 * fixed header layout and from offsets recorded by parseImage.
 */
#include "format/validator.h"

#include <algorithm>

#include "format/device_kinds.h"
#include "format/device_rules.h"

namespace velmora {

// For example, device 3, row 5, column 2 at byte 120 gives "byte 120: device 3, row 5, column 2:
// message", and a lane row alone gives "byte 40: row 7: message".
std::string Violation::describe() const {
    std::string text = "byte " + std::to_string(offset) + ": ";
    if (device >= 0) text += "device " + std::to_string(device);
    if (row >= 0) text += (device >= 0 ? ", row " : "row ") + std::to_string(row);
    if (column >= 0) text += ", column " + std::to_string(column);
    if (device >= 0 || row >= 0) text += ": ";
    return text + message;
}

namespace {

struct Collector {
    std::vector<Violation> found;
    void add(int device, int row, int column, size_t offset, std::string message) {
        Violation v;
        v.device = device;
        v.row = row;
        v.column = column;
        v.offset = offset;
        v.message = std::move(message);
        found.push_back(std::move(v));
    }
};

void checkGraph(const SongImage& song, Collector& out) {
    const int n = song.deviceCount();
    // For n = 3, the kinds sit at bytes 11..13, the render order at 14..16, the route count at 17
    // and the routes from 18 on, 3 bytes each.
    const size_t orderOffset = image_offset::kKinds + static_cast<size_t>(n);
    const size_t routesOffset = image_offset::kKinds + 2 * static_cast<size_t>(n) + 1;
    // Returning here keeps renderOrder[n - 1] below from indexing an empty order.
    if (n == 0) {
        out.add(-1, -1, -1, image_offset::kDeviceCount, "the song has no devices (device 0 must be the master bus)");
        return;
    }
    for (int i = 0; i < n; ++i) {
        const uint8_t k = song.kindOf(i);
        const size_t at = image_offset::kKinds + static_cast<size_t>(i);
        // Device 0 is only checked for being the master bus; every later device must be
        // constructed and must not be the master bus.
        if (i == 0 && k != kind::MasterBus)
            out.add(0, -1, -1, at, "device 0 has kind " + std::to_string(k) + ", must be the master bus (0)");
        else if (i > 0 && k == kind::MasterBus)
            out.add(i, -1, -1, at, "only device 0 may be the master bus");
        else if (i > 0 && !kindInfo(k).constructed)
            out.add(i, -1, -1, at, "unknown device kind " + std::to_string(k));
    }
    std::vector<bool> seen(static_cast<size_t>(n), false);
    // With n entries that are each below n and none repeated, every device appears exactly once,
    // so the order is a permutation.
    for (int k = 0; k < n; ++k) {
        const uint8_t d = song.renderOrder[static_cast<size_t>(k)];
        const size_t at = orderOffset + static_cast<size_t>(k);
        if (d >= n) {
            out.add(-1, -1, -1, at, "render order names device " + std::to_string(d) + " of " + std::to_string(n));
        } else if (seen[d]) {
            out.add(-1, -1, -1, at, "render order names device " + std::to_string(d) + " twice");
        } else {
            seen[d] = true;
        }
    }
    if (song.renderOrder[static_cast<size_t>(n - 1)] != 0)
        out.add(-1, -1, -1, orderOffset + static_cast<size_t>(n - 1), "render order must end with the master bus (0)");
    for (size_t r = 0; r < song.routes.size(); ++r) {
        const Route& route = song.routes[r];
        const size_t at = routesOffset + 3 * r;
        if (route.source >= n || route.destination >= n)
            out.add(-1, -1, -1, at,
                    "route " + std::to_string(r) + " connects " + std::to_string(route.source) + " -> " +
                        std::to_string(route.destination) + ", beyond the " + std::to_string(n) + " devices");
    }
}

void checkTempo(const SongImage& song, Collector& out) {
    if (song.rowCount > kMaxValidatedRows)
        out.add(-1, -1, -1, image_offset::kRowCount,
                "song of " + std::to_string(song.rowCount) + " rows, more than " + std::to_string(kMaxValidatedRows));
    // The product is computed in int, at most 255 x 255. The early return means every tempo used
    // below gives a row of at most 2646000 / 30 = 88200 frames.
    if (song.bpm * song.rowsPerBeat < 30) {
        out.add(-1, -1, -1, image_offset::kTempo,
                "tempo " + std::to_string(song.bpm) + " bpm x " + std::to_string(song.rowsPerBeat) +
                    " rows per beat is below 30: a row would not fit a mix buffer");
        return;
    }
    // For example, 120 bpm x 4 gives 2646000 / 480 = 5512 frames, so the limit is 11024. At 60 bpm
    // x 4 a row would take 11025 frames, which is refused.
    const int32_t first = samplesPerRowFor(song.bpm, song.rowsPerBeat);
    const int32_t limit = 2 * first;
    const MasterLanes& lanes = song.lanes;
    uint32_t bpm = song.bpm, rowsPerBeat = song.rowsPerBeat;
    // The lanes block holds a u16 length, then the volume, rows-per-beat and tempo lanes of
    // masterRows bytes each.
    const size_t tempoOffset = song.lanesOffset + 2 + 2 * static_cast<size_t>(lanes.masterRows);
    const size_t rowsPerBeatOffset = song.lanesOffset + 2 + static_cast<size_t>(lanes.masterRows);
    // The lanes are replayed in order with KEEP latching, as the engine sets the tempo row by row.
    for (int r = 0; r < lanes.masterRows; ++r) {
        const size_t i = static_cast<size_t>(r);
        if (lanes.rowsPerBeat[i] != KEEP) rowsPerBeat = lanes.rowsPerBeat[i];
        if (lanes.tempo[i] != KEEP) bpm = lanes.tempo[i];
        // The violation points at the tempo byte when this row set one, and otherwise at the row's
        // rows-per-beat byte.
        const size_t at = lanes.tempo[i] != KEEP ? tempoOffset + i : rowsPerBeatOffset + i;
        if (bpm * rowsPerBeat < 30) {
            out.add(-1, r, -1, at,
                    "master lanes set " + std::to_string(bpm) + " bpm x " + std::to_string(rowsPerBeat) +
                        " rows per beat, below 30");
            // Only the first lane violation is reported.
            return;
        }
        if (samplesPerRowFor(bpm, rowsPerBeat) > limit) {
            out.add(-1, r, -1, at,
                    "master lanes slow a row to " + std::to_string(samplesPerRowFor(bpm, rowsPerBeat)) +
                        " frames, more than twice the first row's " + std::to_string(first));
            return;
        }
    }
}

void checkSections(const SongImage& song, Collector& out) {
    for (int i = 1; i < song.deviceCount(); ++i) {
        const DeviceBlock& block = song.devices[static_cast<size_t>(i)];
        if (!block.present) continue;
        const KindInfo& info = kindInfo(block.kind);
        if (info.hasChannels() && block.channels > kMaxChannels)
            out.add(i, -1, -1, block.offset + 6, std::to_string(block.channels) + " channels, at most 10");
        bool used[256] = {};
        for (const SampleRecord& record : block.samples) {
            if (record.slot >= 10)
                out.add(i, -1, -1, record.offset, "sample slot " + std::to_string(record.slot) + ", must be below 10");
            else if (used[record.slot])
                out.add(i, -1, -1, record.offset, "sample slot " + std::to_string(record.slot) + " used twice");
            // Slots of 10 and above are marked too; only slots below 10 are compared for
            // duplicates.
            used[record.slot] = true;
            // offset + 1 is the compressed length field, which follows the slot byte.
            if (record.data.empty()) out.add(i, -1, -1, record.offset + 1, "compressed sample length must be above 0");
        }
    }
}

} // namespace

std::vector<Violation> validateStructure(const SongImage& song) {
    Collector out;
    checkGraph(song, out);
    checkTempo(song, out);
    // Section checks rely on a sound graph. The trailing-byte count is reported only for an
    // otherwise clean structure.
    if (out.found.empty()) checkSections(song, out);
    if (out.found.empty() && song.walkEnd != song.length)
        out.add(-1, -1, -1, song.walkEnd,
                std::to_string(song.length - song.walkEnd) + " bytes after the last device block");
    return out.found;
}

std::vector<Violation> validateSong(const SongImage& song) {
    Collector out;
    out.found = validateStructure(song);
    // Row limits only once the graph and the sections are sound: the replay
    // renders in the song's order and reads every table.
    if (!out.found.empty()) return out.found;
    // Each row violation reported by the replay becomes a Violation with the device, table row and
    // column it names.
    checkDeviceRows(song, [&](int device, int row, int column, size_t offset, std::string message) {
        out.add(device, row, column, offset, std::move(message));
    });
    return out.found;
}

} // namespace velmora
