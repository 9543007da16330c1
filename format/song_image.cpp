/*
 * Parses a song image into a SongImage and writes one back out. parseImage reads the fixed header,
 * the kind bytes and render order, and the routes. It then walks the devices in index order: the
 * master bus reads the three lanes, a kind that is not constructed reads nothing, and every other
 * kind reads a block through readDeviceBlock (samplers through readSampleSection). Every read is
 * preceded by a ByteReader::need check, and the first failure is copied into ImageError with the
 * reader's offset. writeImage emits the same fields in the same order, taking each block's body
 * from deviceBody.
 */
#include "format/song_image.h"

#include <algorithm>

#include "format/byte_io.h"

namespace velmora {

namespace {

// A sampler's sample section. The walk steps over the count byte and, for
// each slot that ends up holding a sample, 29 + its compressed length; the
// row table follows the last entry. With distinct slots below 10 (every
// valid song) the two agree; otherwise the table is where the device reads
// it and the walk goes on where the slots say, both inside the image.
bool readSampleSection(ByteReader& reader, DeviceBlock& block, size_t* walkedBytes) {
    if (!reader.need(1, "sample count")) return false;
    const int count = reader.u8();
    // Sizes are kept per slot, not per entry: a later entry with the same slot overwrites the
    // earlier one's size, so the walk counts only the last entry of each slot.
    int64_t slotBytes[256] = {};
    bool slotUsed[256] = {};
    for (int i = 0; i < count; ++i) {
        SampleRecord record;
        record.offset = reader.offset();
        // The fixed part of the entry is the slot byte, two 32-bit lengths and the 20-byte
        // descriptor; the compressed data is checked separately once its length is known.
        if (!reader.need(kSampleEntryHeader, "sample entry")) return false;
        record.slot = reader.u8();
        const int32_t compressed = reader.i32();
        // The length is refused while it is still signed, before it becomes a size_t for the need
        // call and the read.
        if (compressed < 0) {
            reader.failAt(record.offset, "negative compressed sample length " + std::to_string(compressed));
            return false;
        }
        record.decodedLength = reader.i32();
        const std::vector<uint8_t> descriptor = reader.bytes(SampleRecord::kDescriptorBytes);
        std::copy(descriptor.begin(), descriptor.end(), record.descriptor.begin());
        if (!reader.need(static_cast<size_t>(compressed), "compressed sample data")) return false;
        record.data = reader.bytes(static_cast<size_t>(compressed));
        // slot is a byte, so it always indexes inside the 256-entry arrays, even for slots the
        // walk ignores.
        slotBytes[record.slot] = kSampleEntryHeader + static_cast<int64_t>(compressed);
        slotUsed[record.slot] = true;
        block.samples.push_back(std::move(record));
    }
    // Starts at 1 for the count byte. For example, slots 0 and 1 with 100 and 50 compressed bytes
    // give 1 + 129 + 79 = 209, the same as the bytes read.
    size_t counted = 1;
    for (int s = 0; s < 10; ++s)
        if (slotUsed[s]) counted += static_cast<size_t>(slotBytes[s]);
    *walkedBytes = counted;
    return true;
}

bool readDeviceBlock(ByteReader& reader, DeviceBlock& block) {
    const KindInfo& info = kindInfo(block.kind);
    block.offset = reader.offset();
    // The 7 bytes are three u16 fields and the channel byte.
    if (!reader.need(7, "device header")) return false;
    block.present = true;
    block.firstRow = reader.u16();
    block.lastRow = reader.u16();
    block.rows = reader.u16();
    block.channels = reader.u8();
    // For example, 4 rows at a row width of 12 give a 48-byte table.
    const size_t tableBytes = static_cast<size_t>(block.rows) * static_cast<size_t>(info.rowWidth(block.channels));

    const size_t bodyStart = reader.offset();
    size_t walkedBytes = 0; // of the body before the table, as the walk counts them
    if (block.kind == kind::Sampler) {
        if (!readSampleSection(reader, block, &walkedBytes)) return false;
    } else if (block.kind == kind::GrainSampler) {
        // The bank header and the table are checked together before any header field is read.
        if (!reader.need(kBankWaveHeaderSize + tableBytes, "device row table")) return false;
        block.bank.flags = reader.u8();
        block.bank.rootKey = static_cast<int8_t>(reader.u8());
        block.bank.bankOffset = reader.u32();
        block.bank.loopStart = reader.u32();
        block.bank.loopEnd = reader.u32();
        walkedBytes = kBankWaveHeaderSize;
    }
    // Everything the device reads must lie inside the image, and so must the
    // next block.
    const size_t readBytes = reader.offset() - bodyStart;
    // The reader rewinds to the body start so that one need call can cover both layouts. The table
    // starts right after the bytes actually read, and the next block starts where the walk puts
    // it. With read 209 and walked 130, the table sits at body + 209 and the next block at body +
    // 130 + table.
    reader.seek(bodyStart);
    if (!reader.need(std::max(walkedBytes, readBytes) + tableBytes, "device row table")) return false;
    reader.skip(readBytes);
    block.tableOffset = reader.offset();
    block.table = reader.bytes(tableBytes);
    reader.seek(bodyStart + walkedBytes + tableBytes);
    return true;
}

} // namespace

bool parseImage(const uint8_t* data, size_t length, SongImage& song, ImageError* error) {
    // Reset first, so a failed parse leaves no fields from an earlier song.
    song = SongImage{};
    song.length = length;
    ByteReader reader(data, length);
    auto failed = [&]() {
        if (error) *error = ImageError{reader.errorOffset(), reader.error()};
        return false;
    };

    // The 11 bytes are the 4 tag bytes, bpm, rows per beat, the 32-bit row count and the device
    // count byte.
    if (!reader.need(11, "song header")) return failed();
    for (uint8_t& b : song.tag) b = reader.u8(); // not checked
    song.bpm = reader.u8();
    song.rowsPerBeat = reader.u8();
    song.rowCount = reader.i32();
    const int n = reader.u8();
    if (!reader.need(2 * static_cast<size_t>(n), "device kinds and render order")) return failed();
    song.devices.resize(static_cast<size_t>(n));
    for (DeviceBlock& block : song.devices) block.kind = reader.u8();
    song.renderOrder = reader.bytes(static_cast<size_t>(n));

    if (!reader.need(1, "route count")) return failed();
    const int routeCount = reader.u8();
    if (!reader.need(3 * static_cast<size_t>(routeCount), "routes")) return failed();
    for (int r = 0; r < routeCount; ++r) {
        Route route;
        route.source = reader.u8();
        route.destination = reader.u8();
        route.gain = reader.u8();
        song.routes.push_back(route);
    }

    for (DeviceBlock& block : song.devices) {
        if (block.kind == kind::MasterBus) {
            song.lanesOffset = reader.offset();
            if (!reader.need(2, "master lane length")) return failed();
            const int masterRows = reader.u16();
            // The lanes are three arrays of masterRows bytes, stored one after the other. Every
            // master bus kind byte reads into the same song.lanes, so a later one replaces an
            // earlier one.
            if (!reader.need(3 * static_cast<size_t>(masterRows), "master lanes")) return failed();
            MasterLanes& lanes = song.lanes;
            lanes.masterRows = masterRows;
            lanes.volume = reader.bytes(static_cast<size_t>(masterRows));
            lanes.rowsPerBeat = reader.bytes(static_cast<size_t>(masterRows));
            lanes.tempo = reader.bytes(static_cast<size_t>(masterRows));
            continue;
        }
        // A device like this keeps present false, and checkSections skips it.
        if (!kindInfo(block.kind).constructed) continue; // consumes nothing
        if (!readDeviceBlock(reader, block)) return failed();
    }
    // validateStructure compares this with length to report trailing bytes.
    song.walkEnd = reader.offset();
    return true;
}

std::vector<uint8_t> deviceBody(const DeviceBlock& block) {
    ByteWriter out;
    if (block.kind == kind::Sampler) {
        out.u8(static_cast<uint8_t>(block.samples.size()));
        for (const SampleRecord& record : block.samples) {
            out.u8(record.slot);
            // The length field is taken from the data size, not from the stored value.
            out.i32(static_cast<int32_t>(record.data.size()));
            out.i32(record.decodedLength);
            out.bytes(record.descriptor.data(), record.descriptor.size());
            out.bytes(record.data);
        }
    } else if (block.kind == kind::GrainSampler) {
        out.u8(block.bank.flags);
        out.u8(static_cast<uint8_t>(block.bank.rootKey));
        out.u32(block.bank.bankOffset);
        out.u32(block.bank.loopStart);
        out.u32(block.bank.loopEnd);
    }
    out.bytes(block.table);
    return out.take();
}

std::vector<uint8_t> writeImage(const SongImage& song) {
    ByteWriter out;
    out.bytes(song.tag.data(), song.tag.size());
    out.u8(song.bpm);
    out.u8(song.rowsPerBeat);
    out.i32(song.rowCount);
    // The device and route counts are written as single bytes, and masterRows below as a u16.
    out.u8(static_cast<uint8_t>(song.devices.size()));
    for (const DeviceBlock& block : song.devices) out.u8(block.kind);
    out.bytes(song.renderOrder);
    out.u8(static_cast<uint8_t>(song.routes.size()));
    for (const Route& route : song.routes) {
        out.u8(route.source);
        out.u8(route.destination);
        out.u8(route.gain);
    }
    for (const DeviceBlock& block : song.devices) {
        // Every master bus entry writes song.lanes again, just as parsing reads them once per
        // entry.
        if (block.kind == kind::MasterBus) {
            out.u16(static_cast<uint16_t>(song.lanes.masterRows));
            out.bytes(song.lanes.volume);
            out.bytes(song.lanes.rowsPerBeat);
            out.bytes(song.lanes.tempo);
            continue;
        }
        if (!kindInfo(block.kind).constructed) continue;
        out.u16(block.firstRow);
        out.u16(block.lastRow);
        out.u16(block.rows);
        out.u8(block.channels);
        out.bytes(deviceBody(block));
    }
    return out.take();
}

} // namespace velmora
