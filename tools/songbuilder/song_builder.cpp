#include "tools/songbuilder/song_builder.h"

#include <algorithm>

#include "format/device_kinds.h"
#include "tools/songbuilder/little_endian.h"

namespace velmora::builder {

int rowWidth(uint8_t kind, int channels) { return kindInfo(kind).rowWidth(channels); }

std::vector<uint8_t> keepRow(int width) { return std::vector<uint8_t>(static_cast<size_t>(width), 255); }

std::vector<uint8_t> deriveRenderOrder(size_t deviceCount, const std::vector<RouteSpec>& routes) {
    std::vector<int> pending(deviceCount, 0);
    for (const RouteSpec& r : routes)
        if (r.source != r.destination && r.destination != 0 && r.source < deviceCount && r.destination < deviceCount)
            ++pending[r.destination];
    std::vector<uint8_t> order;
    std::vector<bool> placed(deviceCount, false);
    placed[0] = true;
    bool progress = true;
    while (order.size() + 1 < deviceCount && progress) {
        progress = false;
        for (size_t d = 1; d < deviceCount; ++d) {
            if (placed[d] || pending[d] > 0) continue;
            placed[d] = true;
            order.push_back(static_cast<uint8_t>(d));
            for (const RouteSpec& r : routes)
                if (r.source == d && r.destination != d && r.destination != 0 && r.destination < deviceCount)
                    --pending[r.destination];
            progress = true;
            break;
        }
    }
    for (size_t d = 1; d < deviceCount; ++d)
        if (!placed[d]) order.push_back(static_cast<uint8_t>(d));
    order.push_back(0);
    return order;
}

std::vector<uint8_t> buildImage(const SongSpec& song) {
    std::vector<uint8_t> out;
    out.insert(out.end(), song.tag, song.tag + 4);
    out.push_back(song.bpm);
    out.push_back(song.rowsPerBeat);
    putU32(out, static_cast<uint32_t>(song.rowCount));
    const size_t n = song.devices.size() + 1;
    out.push_back(static_cast<uint8_t>(n));
    out.push_back(0);
    for (const DeviceSpec& d : song.devices) out.push_back(d.kind);
    std::vector<uint8_t> order = song.renderOrder.empty() ? deriveRenderOrder(n, song.routes) : song.renderOrder;
    out.insert(out.end(), order.begin(), order.end());
    out.push_back(static_cast<uint8_t>(song.routes.size()));
    for (const RouteSpec& r : song.routes) {
        out.push_back(r.source);
        out.push_back(r.destination);
        out.push_back(r.gain);
    }
    // Master bus: three lanes of one length.
    const size_t masterRows =
        std::max({song.volumeLane.size(), song.rowsPerBeatLane.size(), song.tempoLane.size()});
    putU16(out, static_cast<uint32_t>(masterRows));
    for (const std::vector<uint8_t>* lane : {&song.volumeLane, &song.rowsPerBeatLane, &song.tempoLane}) {
        std::vector<uint8_t> padded = *lane;
        padded.resize(masterRows, 255);
        out.insert(out.end(), padded.begin(), padded.end());
    }
    for (const DeviceSpec& d : song.devices) {
        putU16(out, d.firstRow);
        putU16(out, d.lastRow);
        putU16(out, static_cast<uint32_t>(d.rows.size()));
        out.push_back(d.channels);
        out.insert(out.end(), d.prefix.begin(), d.prefix.end());
        const int width = rowWidth(d.kind, d.channels);
        for (int c = 0; c < width; ++c)
            for (const std::vector<uint8_t>& row : d.rows)
                out.push_back(static_cast<size_t>(c) < row.size() ? row[static_cast<size_t>(c)] : 0);
    }
    return out;
}

std::vector<uint8_t> sampleSection(const std::vector<std::vector<uint8_t>>& entries) {
    std::vector<uint8_t> out;
    out.push_back(static_cast<uint8_t>(entries.size()));
    for (const auto& e : entries) out.insert(out.end(), e.begin(), e.end());
    return out;
}

std::vector<uint8_t> bankWaveHeader(uint8_t flags, int8_t rootKey, uint32_t bankOffset, uint32_t loopStart,
                                    uint32_t loopEnd) {
    std::vector<uint8_t> out;
    out.push_back(flags);
    out.push_back(static_cast<uint8_t>(rootKey));
    putU32(out, bankOffset);
    putU32(out, loopStart);
    putU32(out, loopEnd);
    return out;
}

SongSpec swingSkeleton(int32_t rowCount) {
    SongSpec song;
    song.bpm = 142;
    song.rowsPerBeat = 4;
    song.rowCount = rowCount;
    song.tempoLane.resize(static_cast<size_t>(rowCount));
    for (int32_t r = 0; r < rowCount; ++r) song.tempoLane[static_cast<size_t>(r)] = (r % 2 == 0) ? 130 : 142;
    song.volumeLane.assign(static_cast<size_t>(rowCount), 255);
    song.rowsPerBeatLane.assign(static_cast<size_t>(rowCount), 255);
    return song;
}

} // namespace velmora::builder
