/*
 * Compiles a SongPlan into a song image. Each planned device becomes a column-major block placed
 * after the master bus at index 0, and its prefix bytes are parsed back into sampler records or a
 * bank wave header. The render order is derived from the routes unless the plan gives one, and the
 * three master lanes are padded to one length before writeImage. The helpers build the byte forms
 * those prefixes are parsed from, and a skeleton song with an alternating tempo.
 */
#include "tools/songbuilder/song_builder.h"

#include <algorithm>

#include "format/byte_io.h"
#include "format/device_kinds.h"

namespace velmora::builder {

namespace {

// Reads back a sample section as sampleSection writes it: the count byte and
// the entries in the order given (slots as they come, repeated or not).
bool readSampleSection(const std::vector<uint8_t>& bytes, std::vector<SampleRecord>* records) {
    ByteReader in(bytes.data(), bytes.size());
    const int count = in.u8();
    for (int i = 0; i < count && !in.failed(); ++i) {
        SampleRecord record;
        record.slot = in.u8();
        const int32_t compressed = in.i32();
        record.decodedLength = in.i32();
        const std::vector<uint8_t> descriptor = in.bytes(SampleRecord::kDescriptorBytes);
        // The loop stops at the first read failure. Any failure, a negative compressed length or
        // bytes left over make the whole section invalid.
        if (in.failed() || compressed < 0) return false;
        std::copy(descriptor.begin(), descriptor.end(), record.descriptor.begin());
        record.data = in.bytes(static_cast<size_t>(compressed));
        records->push_back(std::move(record));
    }
    return !in.failed() && in.remaining() == 0;
}

// Accepts exactly 14 bytes: flags, root key and three u32 fields; more or fewer fail.
bool readBankWaveHeader(const std::vector<uint8_t>& bytes, BankWaveHeader* bank) {
    ByteReader in(bytes.data(), bytes.size());
    bank->flags = in.u8();
    bank->rootKey = static_cast<int8_t>(in.u8());
    bank->bankOffset = in.u32();
    bank->loopStart = in.u32();
    bank->loopEnd = in.u32();
    return !in.failed() && in.remaining() == 0;
}

bool deviceBlock(const DevicePlan& plan, DeviceBlock* block) {
    block->kind = plan.kind;
    block->firstRow = plan.firstRow;
    block->lastRow = plan.lastRow;
    block->rows = static_cast<uint16_t>(plan.rows.size());
    block->channels = plan.channels;
    // Column-major, as the image stores it.
    const size_t width = static_cast<size_t>(rowWidth(plan.kind, plan.channels));
    const size_t rows = plan.rows.size();
    block->table.assign(width * rows, 0);
    for (size_t r = 0; r < rows; ++r)
        for (size_t c = 0; c < width && c < plan.rows[r].size(); ++c) block->table[c * rows + r] = plan.rows[r][c];
    if (plan.kind == kind::Sampler) return readSampleSection(plan.prefix, &block->samples);
    if (plan.kind == kind::GrainSampler) return readBankWaveHeader(plan.prefix, &block->bank);
    // Other kinds must carry no prefix; false here makes buildImage return an empty image.
    return plan.prefix.empty();
}

} // namespace

int rowWidth(uint8_t kind, int channels) { return kindInfo(kind).rowWidth(channels); }

std::vector<uint8_t> keepRow(int width) { return std::vector<uint8_t>(static_cast<size_t>(width), KEEP); }

std::vector<uint8_t> deriveRenderOrder(size_t deviceCount, const std::vector<Route>& routes) {
    // pending[d] counts routes into d from other devices, ignoring self routes, routes into the
    // master and out-of-range indices. A route from device 0 is counted but never released, since
    // device 0 is never placed in the loop.
    std::vector<int> pending(deviceCount, 0);
    for (const Route& r : routes)
        if (r.source != r.destination && r.destination != 0 && r.source < deviceCount && r.destination < deviceCount)
            ++pending[r.destination];
    std::vector<uint8_t> order;
    std::vector<bool> placed(deviceCount, false);
    placed[0] = true;
    bool progress = true;
    while (order.size() + 1 < deviceCount && progress) {
        progress = false;
        // Each pass places the lowest-index device with no pending input, then restarts the scan.
        // With routes 2→1 and 1→0 over three devices, device 2 goes first and releases device 1,
        // giving the order 2, 1, 0.
        for (size_t d = 1; d < deviceCount; ++d) {
            if (placed[d] || pending[d] > 0) continue;
            placed[d] = true;
            order.push_back(static_cast<uint8_t>(d));
            for (const Route& r : routes)
                if (r.source == d && r.destination != d && r.destination != 0 && r.destination < deviceCount)
                    --pending[r.destination];
            progress = true;
            break;
        }
    }
    // Devices still pending, through a cycle or a route from device 0, follow in index order; the
    // master always ends the order.
    for (size_t d = 1; d < deviceCount; ++d)
        if (!placed[d]) order.push_back(static_cast<uint8_t>(d));
    order.push_back(0);
    return order;
}

std::vector<uint8_t> buildImage(const SongPlan& plan) {
    SongImage song;
    std::copy(plan.tag, plan.tag + 4, song.tag.begin());
    song.bpm = plan.bpm;
    song.rowsPerBeat = plan.rowsPerBeat;
    song.rowCount = plan.rowCount;
    for (const RoutePlan& r : plan.routes) song.routes.push_back({r.source, r.destination, r.gain});

    // The master bus, then the devices.
    song.devices.resize(plan.devices.size() + 1);
    // Plan device i becomes block i + 1, and block 0 stays the default master.
    for (size_t i = 0; i < plan.devices.size(); ++i)
        if (!deviceBlock(plan.devices[i], &song.devices[i + 1])) return {};
    song.renderOrder =
        plan.renderOrder.empty() ? deriveRenderOrder(song.devices.size(), song.routes) : plan.renderOrder;

    // Three lanes of one length; the shorter ones keep their values.
    MasterLanes& lanes = song.lanes;
    // A 10-row tempo lane and a 4-row volume lane give masterRows 10, and the volume lane gains 6
    // KEEP entries.
    const size_t masterRows = std::max({plan.volumeLane.size(), plan.rowsPerBeatLane.size(), plan.tempoLane.size()});
    lanes.masterRows = static_cast<int>(masterRows);
    lanes.volume = plan.volumeLane;
    lanes.rowsPerBeat = plan.rowsPerBeatLane;
    lanes.tempo = plan.tempoLane;
    for (std::vector<uint8_t>* lane : {&lanes.volume, &lanes.rowsPerBeat, &lanes.tempo}) lane->resize(masterRows, KEEP);
    return writeImage(song);
}

std::vector<uint8_t> sampleEntry(const SampleRecord& record) {
    DeviceBlock sampler;
    sampler.kind = kind::Sampler;
    sampler.samples = {record};
    // The body of a sampler with this one record and no rows, without its count byte.
    std::vector<uint8_t> body = deviceBody(sampler);
    // Dropping the leading count byte lets sampleSection join several entries under a single
    // count.
    body.erase(body.begin());
    return body;
}

std::vector<uint8_t> sampleSection(const std::vector<std::vector<uint8_t>>& entries) {
    std::vector<uint8_t> out;
    out.push_back(static_cast<uint8_t>(entries.size()));
    for (const auto& e : entries) out.insert(out.end(), e.begin(), e.end());
    return out;
}

std::vector<uint8_t> bankWaveHeader(uint8_t flags, int8_t rootKey, uint32_t bankOffset, uint32_t loopStart,
                                    uint32_t loopEnd) {
    DeviceBlock grain;
    grain.kind = kind::GrainSampler;
    grain.bank = {flags, rootKey, bankOffset, loopStart, loopEnd};
    return deviceBody(grain); // no rows: the header alone
}

SongPlan swingSkeleton(int32_t rowCount) {
    SongPlan song;
    song.bpm = 142;
    song.rowsPerBeat = 4;
    song.rowCount = rowCount;
    song.tempoLane.resize(static_cast<size_t>(rowCount));
    // Even rows get 130 bpm and odd rows 142, with 142 as the song's base bpm; the volume and
    // rows-per-beat lanes stay KEEP throughout.
    for (int32_t r = 0; r < rowCount; ++r) song.tempoLane[static_cast<size_t>(r)] = (r % 2 == 0) ? 130 : 142;
    song.volumeLane.assign(static_cast<size_t>(rowCount), KEEP);
    song.rowsPerBeatLane.assign(static_cast<size_t>(rowCount), KEEP);
    return song;
}

} // namespace velmora::builder
