// Walks a song image once from the front and builds the engine's graph.
#include <algorithm>
#include <string>

#include "engine/device_factory.h"
#include "engine/device_kinds.h"
#include "engine/engine.h"

namespace velmora {

namespace {

// Bounds-checked little-endian reader over the image.
class ImageReader {
public:
    ImageReader(const uint8_t* data, size_t length) : data_(data), length_(length) {}

    size_t offset() const { return offset_; }
    const uint8_t* here() const { return data_ + offset_; }
    bool has(size_t bytes) const { return bytes <= length_ - offset_; }
    bool failed() const { return failed_; }
    const LoadError& error() const { return error_; }

    bool need(size_t bytes, const char* what) {
        if (failed_) return false;
        if (!has(bytes)) {
            fail(std::string("image ends inside ") + what + " (needs " + std::to_string(bytes) +
                 " bytes, " + std::to_string(length_ - offset_) + " left)");
            return false;
        }
        return true;
    }
    void fail(std::string message) {
        if (failed_) return;
        failed_ = true;
        error_.offset = offset_;
        error_.message = std::move(message);
    }
    void skip(size_t bytes) { offset_ += bytes; }
    void seek(size_t offset) { offset_ = offset; }
    uint8_t u8() { return data_[offset_++]; }
    uint16_t u16() {
        const uint16_t v = static_cast<uint16_t>(data_[offset_] | (data_[offset_ + 1] << 8));
        offset_ += 2;
        return v;
    }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | data_[offset_ + static_cast<size_t>(i)];
        offset_ += 4;
        return v;
    }

private:
    const uint8_t* data_;
    size_t length_;
    size_t offset_ = 0;
    bool failed_ = false;
    LoadError error_ = {};
};

int32_t readI32At(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return static_cast<int32_t>(v);
}

// Size of a sampler body's sample section as the walk counts it: the count
// byte, then 29 + compressed length for each slot that ends up holding a
// sample (a later entry for the same slot replaces the earlier one).
bool measureSampleSection(ImageReader& reader, size_t* sectionBytes, size_t* scannedBytes) {
    const size_t start = reader.offset();
    if (!reader.need(1, "sample count")) return false;
    const int count = reader.u8();
    int64_t slotBytes[256] = {};
    bool slotUsed[256] = {};
    for (int i = 0; i < count; ++i) {
        if (!reader.need(kSampleEntryHeader, "sample entry")) return false;
        const uint8_t slot = reader.here()[0];
        const int32_t compressed = readI32At(reader.here() + 1);
        if (compressed < 0) {
            reader.fail("negative compressed sample length " + std::to_string(compressed));
            return false;
        }
        reader.skip(kSampleEntryHeader);
        if (!reader.need(static_cast<size_t>(compressed), "compressed sample data")) return false;
        reader.skip(static_cast<size_t>(compressed));
        slotBytes[slot] = kSampleEntryHeader + static_cast<int64_t>(compressed);
        slotUsed[slot] = true;
    }
    // With distinct slots below 10 the two agree. Otherwise the constructor
    // finds the row table after the last entry while the walk continues
    // where the slots say; both must stay inside the image.
    *scannedBytes = reader.offset() - start;
    size_t counted = 1;
    for (int s = 0; s < 10; ++s)
        if (slotUsed[s]) counted += static_cast<size_t>(slotBytes[s]);
    *sectionBytes = counted;
    reader.seek(start);
    return true;
}

} // namespace

std::unique_ptr<Engine> Engine::load(const uint8_t* image, size_t length, const EngineOptions& options,
                                     LoadError* error) {
    std::unique_ptr<Engine> engine(new Engine());
    engine->options = options;
    engine->imageLength = length;
    engine->shared.build();

    ImageReader reader(image, length);
    auto failWith = [&]() -> std::unique_ptr<Engine> {
        if (error) *error = reader.error();
        return nullptr;
    };

    if (!reader.need(11, "song header")) return failWith();
    reader.skip(4); // tag, not checked
    RowClock& clock = engine->clock;
    clock.bpm = reader.u8();
    clock.rowsPerBeat = reader.u8();
    clock.samplesPerRow = samplesPerRowFor(clock.bpm, clock.rowsPerBeat);
    clock.rowCount = static_cast<int32_t>(reader.u32());
    const int n = reader.u8();

    DeviceGraph& graph = engine->graph;
    graph.deviceCount = n;
    if (!reader.need(2 * static_cast<size_t>(n), "device kinds and render order")) return failWith();
    graph.kinds.assign(reader.here(), reader.here() + n);
    graph.renderOrder.assign(reader.here() + n, reader.here() + 2 * n);
    reader.skip(2 * static_cast<size_t>(n));
    graph.devices.resize(static_cast<size_t>(n));
    graph.firstRow.assign(static_cast<size_t>(n), 0);
    graph.lastRow.assign(static_cast<size_t>(n), 0);
    graph.blockOffset.assign(static_cast<size_t>(n), 0);

    if (!reader.need(1, "route count")) return failWith();
    const int routeCount = reader.u8();
    if (!reader.need(3 * static_cast<size_t>(routeCount), "routes")) return failWith();
    for (int r = 0; r < routeCount; ++r) {
        Route route;
        route.source = reader.u8();
        route.destination = reader.u8();
        route.gain = reader.u8();
        graph.routes.push_back(route);
    }

    DeviceContext context;
    context.shared = &engine->shared;
    context.options = &engine->options;

    for (int i = 0; i < n; ++i) {
        const uint8_t kindByte = graph.kinds[static_cast<size_t>(i)];
        if (kindByte == kind::MasterBus) {
            if (!reader.need(2, "master lane length")) return failWith();
            const int masterRows = reader.u16();
            if (!reader.need(3 * static_cast<size_t>(masterRows), "master lanes")) return failWith();
            MasterLanes& lanes = engine->lanes;
            lanes.masterRows = masterRows;
            const uint8_t* p = reader.here();
            lanes.volume.assign(p, p + masterRows);
            lanes.rowsPerBeat.assign(p + masterRows, p + 2 * masterRows);
            lanes.tempo.assign(p + 2 * masterRows, p + 3 * masterRows);
            reader.skip(3 * static_cast<size_t>(masterRows));
            continue;
        }
        const KindShape shape = kindShape(kindByte);
        if (!shape.constructed) continue; // consumes nothing

        const size_t blockStart = reader.offset();
        if (!reader.need(7, "device header")) return failWith();
        const int32_t firstRow = reader.u16();
        const int32_t lastRow = reader.u16();
        const int rows = reader.u16();
        const int channelsByte = reader.u8();
        const int channels = shape.readsChannels ? channelsByte : 0;
        const size_t width = static_cast<size_t>(shape.rowWidth(channelsByte));
        const size_t tableBytes = static_cast<size_t>(rows) * width;

        // Everything the constructor will read must lie inside the image.
        size_t prefixBytes = 0;
        size_t readBytes = 0;
        if (kindByte == kind::Sampler) {
            if (!measureSampleSection(reader, &prefixBytes, &readBytes)) return failWith();
        } else if (kindByte == kind::GrainSampler) {
            prefixBytes = kBankWaveHeaderSize;
            readBytes = prefixBytes;
        }
        if (!reader.need(std::max(prefixBytes, readBytes) + tableBytes, "device row table")) return failWith();

        graph.firstRow[static_cast<size_t>(i)] = firstRow;
        graph.lastRow[static_cast<size_t>(i)] = lastRow;
        graph.blockOffset[static_cast<size_t>(i)] = blockStart;

        const uint8_t* position = reader.here();
        graph.devices[static_cast<size_t>(i)] =
            makeDevice(kindByte, context, rows, position, channels);
        reader.skip(prefixBytes + tableBytes);
    }

    engine->walkEnd = reader.offset();
    return engine;
}

} // namespace velmora
