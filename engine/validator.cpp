/*
 * Checks a loaded engine against the image it came from and collects every violation together with
 * the byte offset it refers to. The graph and tempo checks always run. The per-device checks run
 * only when those found nothing, and the trailing-bytes check only when nothing at all was found,
 * so later checks can rely on a sound graph. Offsets follow the layout the code assumes: device
 * kinds from byte 11, the render order after them, one more byte, three bytes per route, then the
 * master lanes.
 */
#include "engine/validator.h"

#include <algorithm>

#include "engine/device_kinds.h"
#include "engine/device_rules.h"

namespace velmora {

std::string Violation::describe() const {
    // Device, row and column are added only when not negative: device 3, row 7 at byte 40 gives
    // "byte 40: device 3, row 7: " followed by the message.
    std::string text = "byte " + std::to_string(offset) + ": ";
    if (device >= 0) text += "device " + std::to_string(device);
    if (row >= 0) text += (device >= 0 ? ", row " : "row ") + std::to_string(row);
    if (column >= 0) text += ", column " + std::to_string(column);
    if (device >= 0 || row >= 0) text += ": ";
    return text + message;
}

namespace {

uint16_t u16At(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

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

constexpr size_t kKindsOffset = 11;

void checkGraph(const Engine& engine, Collector& out) {
    const DeviceGraph& graph = engine.graph;
    const int n = graph.deviceCount;
    const size_t orderOffset = kKindsOffset + static_cast<size_t>(n);
    const size_t routesOffset = kKindsOffset + 2 * static_cast<size_t>(n) + 1;
    // Returned early because the render order check below reads entry n - 1.
    if (n == 0) {
        out.add(-1, -1, -1, 10, "the song has no devices (device 0 must be the master bus)");
        return;
    }
    for (int i = 0; i < n; ++i) {
        const uint8_t k = graph.kinds[static_cast<size_t>(i)];
        const size_t at = kKindsOffset + static_cast<size_t>(i);
        if (i == 0 && k != kind::MasterBus)
            out.add(0, -1, -1, at, "device 0 has kind " + std::to_string(k) + ", must be the master bus (0)");
        else if (i > 0 && k == kind::MasterBus)
            out.add(i, -1, -1, at, "only device 0 may be the master bus");
        else if (i > 0 && !kindShape(k).constructed)
            out.add(i, -1, -1, at, "unknown device kind " + std::to_string(k));
    }
    std::vector<bool> seen(static_cast<size_t>(n), false);
    // Every entry in range and none repeated across n entries means the order is a permutation of
    // the devices.
    for (int k = 0; k < n; ++k) {
        const uint8_t d = graph.renderOrder[static_cast<size_t>(k)];
        const size_t at = orderOffset + static_cast<size_t>(k);
        if (d >= n) {
            out.add(-1, -1, -1, at, "render order names device " + std::to_string(d) + " of " + std::to_string(n));
        } else if (seen[d]) {
            out.add(-1, -1, -1, at, "render order names device " + std::to_string(d) + " twice");
        } else {
            seen[d] = true;
        }
    }
    // A separate check from the permutation test, since a valid permutation can still put another
    // device last.
    if (graph.renderOrder[static_cast<size_t>(n - 1)] != 0)
        out.add(-1, -1, -1, orderOffset + static_cast<size_t>(n - 1), "render order must end with the master bus (0)");
    for (size_t r = 0; r < graph.routes.size(); ++r) {
        const Route& route = graph.routes[r];
        // Each route takes three bytes, so route 2's violation points at routesOffset + 6.
        const size_t at = routesOffset + 3 * r;
        if (route.source >= n || route.destination >= n)
            out.add(-1, -1, -1, at,
                    "route " + std::to_string(r) + " connects " + std::to_string(route.source) + " -> " +
                        std::to_string(route.destination) + ", beyond the " + std::to_string(n) + " devices");
    }
}

void checkTempo(const Engine& engine, size_t lanesOffset, Collector& out) {
    const RowClock& clock = engine.clock;
    // Reported without returning, so the remaining tempo checks still run.
    if (clock.rowCount > kMaxValidatedRows)
        out.add(-1, -1, -1, 6, "song of " + std::to_string(clock.rowCount) + " rows, more than " +
                                   std::to_string(kMaxValidatedRows));
    if (clock.bpm * clock.rowsPerBeat < 30) {
        out.add(-1, -1, -1, 4, "tempo " + std::to_string(clock.bpm) + " bpm x " + std::to_string(clock.rowsPerBeat) +
                                   " rows per beat is below 30: a row would not fit a mix buffer");
        // Stopped here because the lane checks compare against the first row's length.
        return;
    }
    // Matches renderSong's buffer, which holds twice the first row's frames.
    const int32_t limit = 2 * clock.samplesPerRow;
    const MasterLanes& lanes = engine.lanes;
    uint32_t bpm = clock.bpm, rowsPerBeat = clock.rowsPerBeat;
    const size_t tempoOffset = lanesOffset + 2 + 2 * static_cast<size_t>(lanes.masterRows);
    const size_t rowsPerBeatOffset = lanesOffset + 2 + static_cast<size_t>(lanes.masterRows);
    for (int r = 0; r < lanes.masterRows; ++r) {
        const size_t i = static_cast<size_t>(r);
        // KEEP leaves the previous value in force, so bpm and rowsPerBeat carry the lanes' running
        // state row by row.
        if (lanes.rowsPerBeat[i] != KEEP) rowsPerBeat = lanes.rowsPerBeat[i];
        if (lanes.tempo[i] != KEEP) bpm = lanes.tempo[i];
        // Points at the tempo byte when this row sets one, and otherwise at its rows-per-beat
        // byte.
        const size_t at = lanes.tempo[i] != KEEP ? tempoOffset + i : rowsPerBeatOffset + i;
        if (bpm * rowsPerBeat < 30) {
            out.add(-1, r, -1, at, "master lanes set " + std::to_string(bpm) + " bpm x " + std::to_string(rowsPerBeat) +
                                       " rows per beat, below 30");
            // Only the first failing row is reported, since later rows inherit its values.
            return;
        }
        if (samplesPerRowFor(bpm, rowsPerBeat) > limit) {
            out.add(-1, r, -1, at, "master lanes slow a row to " + std::to_string(samplesPerRowFor(bpm, rowsPerBeat)) +
                                       " frames, more than twice the first row's " + std::to_string(clock.samplesPerRow));
            return;
        }
    }
}

void checkDevices(const Engine& engine, const uint8_t* image, size_t length, Collector& out) {
    const DeviceGraph& graph = engine.graph;
    std::vector<DeviceRows> tables;
    for (int i = 1; i < graph.deviceCount; ++i) {
        const uint8_t k = graph.kinds[static_cast<size_t>(i)];
        const KindShape shape = kindShape(k);
        if (!shape.constructed) continue;
        const size_t block = graph.blockOffset[static_cast<size_t>(i)];
        // A header needs 7 bytes: the row count sits at +4 and the channel count at +6.
        if (block + 7 > length) continue; // the loader has already refused such images
        const uint8_t* header = image + block;
        const int rows = u16At(header + 4);
        const int channels = header[6];
        if (shape.columnsPerChannel > 0 && shape.readsChannels && channels > kMaxChannels)
            out.add(i, -1, -1, block + 6, std::to_string(channels) + " channels, at most 10");
        size_t tableOffset = block + 7;
        if (k == kind::Sampler) {
            const uint8_t* p = image + tableOffset;
            const int count = p[0];
            size_t at = tableOffset + 1;
            // 256 entries, so any slot byte can be marked, including those already reported as out
            // of range.
            bool used[256] = {};
            // Each entry is a header of kSampleEntryHeader bytes, starting with a slot byte and a
            // 4-byte little-endian compressed length, followed by that many bytes; the walk stops
            // when a header would run past the image.
            for (int e = 0; e < count && at + kSampleEntryHeader <= length; ++e) {
                const uint8_t slot = image[at];
                if (slot >= 10) out.add(i, -1, -1, at, "sample slot " + std::to_string(slot) + ", must be below 10");
                else if (used[slot]) out.add(i, -1, -1, at, "sample slot " + std::to_string(slot) + " used twice");
                used[slot] = true;
                int32_t compressed = 0;
                for (int b = 3; b >= 0; --b) compressed = (compressed << 8) | image[at + 1 + static_cast<size_t>(b)];
                if (compressed <= 0) out.add(i, -1, -1, at + 1, "compressed sample length must be above 0");
                // A length of 0 or less advances past the header only, so the entries after it are
                // still checked.
                at += kSampleEntryHeader + static_cast<size_t>(std::max(compressed, 0));
            }
            tableOffset = at;
        } else if (k == kind::GrainSampler) {
            tableOffset += kBankWaveHeaderSize;
        }
        // Such devices stay out of the row check, so it never reads a table laid out for that
        // channel count.
        if (shape.readsChannels && channels > kMaxChannels) continue;
        DeviceRows table;
        table.device = i;
        table.kind = k;
        table.rows = rows;
        table.channels = channels;
        table.table = image + tableOffset;
        table.tableOffset = tableOffset;
        table.headerOffset = block;
        tables.push_back(table);
    }
    // Row limits only once the graph and the sections are sound: the replay
    // renders in the song's order and reads every table.
    if (!out.found.empty()) return;
    checkDeviceRows(engine, tables, [&](int device, int row, int column, size_t offset, std::string message) {
        out.add(device, row, column, offset, std::move(message));
    });
}

} // namespace

std::vector<Violation> validateSong(const Engine& engine, const uint8_t* image, size_t length) {
    Collector out;
    checkGraph(engine, out);
    const size_t lanesOffset = kKindsOffset + 2 * static_cast<size_t>(engine.graph.deviceCount) + 1 +
                               3 * engine.graph.routes.size();
    checkTempo(engine, lanesOffset, out);
    if (out.found.empty()) checkDevices(engine, image, length, out);
    // The walk's end must match the image length exactly; any bytes after the last block are
    // reported at walkEnd.
    if (out.found.empty() && engine.walkEnd != length)
        out.add(-1, -1, -1, engine.walkEnd,
                std::to_string(length - engine.walkEnd) + " bytes after the last device block");
    return out.found;
}

} // namespace velmora
