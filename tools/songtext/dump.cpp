// Image → song text. The walk checks what a valid image promises; the text
// keeps every byte, so building it again gives the same image.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>

#include "format/device_kinds.h"
#include "tools/songbuilder/song_builder.h"
#include "tools/songtext/columns.h"
#include "tools/songtext/notation.h"
#include "tools/songtext/song_text.h"

namespace velmora::songtext {

namespace {

constexpr int kChunkRows = 16;       // one pattern per 16 rows: a bar at 4 rows per beat
constexpr size_t kHexBytesPerLine = 32;
constexpr size_t kOrderItemsPerLine = 16;

struct SampleRecord {
    uint8_t slot = 0;
    int32_t decodedLength = 0;
    std::array<uint32_t, 8> format = {};
    std::vector<uint8_t> data = {};
};

struct DeviceRecord {
    uint8_t kind = 0;
    uint16_t firstRow = 0;
    uint16_t lastRow = 0;
    uint8_t channels = 0;
    int rows = 0;
    std::vector<uint8_t> table = {}; // row-major, rows × width
    std::vector<SampleRecord> samples = {};
    std::array<uint8_t, kBankWaveHeaderSize> bank = {};
};

struct SongRecord {
    uint8_t tag[4] = {};
    uint8_t bpm = 0;
    uint8_t rowsPerBeat = 0;
    int32_t rowCount = 0;
    std::vector<uint8_t> kinds = {};
    std::vector<uint8_t> renderOrder = {};
    std::vector<Route> routes = {};
    int masterRows = 0;
    std::vector<uint8_t> lanes = {}; // row-major, masterRows × 3
    std::vector<DeviceRecord> devices = {}; // devices 1..N-1
};

class ImageWalker {
public:
    explicit ImageWalker(const std::vector<uint8_t>& image) : image_(image) {}

    bool walk(SongRecord* song) {
        if (!need(11, "the song header")) return false;
        std::memcpy(song->tag, here(), 4);
        offset_ += 4;
        song->bpm = u8();
        song->rowsPerBeat = u8();
        if (song->bpm * song->rowsPerBeat < 30)
            return failAt(4, "tempo " + std::to_string(song->bpm) + " × " + std::to_string(song->rowsPerBeat) +
                                 " rows per beat: expected a product of at least 30");
        song->rowCount = static_cast<int32_t>(u32());
        const size_t countAt = offset_;
        const int n = u8();
        if (n == 0) return failAt(countAt, "no devices: expected at least the master bus");
        if (!need(2 * static_cast<size_t>(n), "the device kinds and render order")) return false;
        const size_t kindsAt = offset_;
        song->kinds.assign(here(), here() + n);
        offset_ += static_cast<size_t>(n);
        const size_t orderAt = offset_;
        song->renderOrder.assign(here(), here() + n);
        offset_ += static_cast<size_t>(n);
        for (int d = 0; d < n; ++d) {
            const uint8_t k = song->kinds[static_cast<size_t>(d)];
            const size_t at = kindsAt + static_cast<size_t>(d);
            if (d == 0 && k != kind::MasterBus)
                return failAt(at, "device 0 has kind " + std::to_string(k) + ": expected the master bus (kind 0)");
            if (d > 0 && k == kind::MasterBus)
                return failAt(at, "device " + std::to_string(d) + " has kind 0: only device 0 is the master bus");
            if (d > 0 && !kindInfo(k).constructed)
                return failAt(at, "device " + std::to_string(d) + " has kind " + std::to_string(k) +
                                      ", which is no device kind");
        }
        std::vector<bool> placed(static_cast<size_t>(n), false);
        for (int i = 0; i < n; ++i) {
            const uint8_t d = song->renderOrder[static_cast<size_t>(i)];
            if (d >= n || placed[d])
                return failAt(orderAt + static_cast<size_t>(i),
                              "render order entry " + std::to_string(d) + ": expected a permutation of the devices");
            placed[d] = true;
        }
        if (song->renderOrder.back() != 0)
            return failAt(orderAt + static_cast<size_t>(n) - 1, "render order does not end with the master bus");

        if (!need(1, "the route count")) return false;
        const int routeCount = u8();
        if (!need(3 * static_cast<size_t>(routeCount), "the routes")) return false;
        for (int r = 0; r < routeCount; ++r) {
            Route route;
            route.source = u8();
            route.destination = u8();
            route.gain = u8();
            if (route.source >= n || route.destination >= n)
                return failAt(offset_ - 3, "route " + std::to_string(r) + " names a device beyond the " +
                                               std::to_string(n) + " devices");
            song->routes.push_back(route);
        }

        if (!need(2, "the master lanes")) return false;
        song->masterRows = u16();
        const size_t laneRows = static_cast<size_t>(song->masterRows);
        if (!need(3 * laneRows, "the master lanes")) return false;
        song->lanes.resize(3 * laneRows);
        for (size_t lane = 0; lane < 3; ++lane)
            for (size_t r = 0; r < laneRows; ++r) song->lanes[r * 3 + lane] = here()[lane * laneRows + r];
        offset_ += 3 * laneRows;

        for (int d = 1; d < n; ++d) {
            DeviceRecord device;
            device.kind = song->kinds[static_cast<size_t>(d)];
            if (!walkDevice(d, &device)) return false;
            song->devices.push_back(std::move(device));
        }
        if (offset_ != image_.size())
            return failAt(offset_, std::to_string(image_.size() - offset_) +
                                       (image_.size() - offset_ == 1 ? " byte" : " bytes") +
                                       " after the last device block");
        return true;
    }

    const std::string& error() const { return error_; }

private:
    bool walkDevice(int index, DeviceRecord* device) {
        const std::string which = "device " + std::to_string(index);
        if (!need(7, (which + " header").c_str())) return false;
        device->firstRow = u16();
        device->lastRow = u16();
        device->rows = u16();
        const size_t channelsAt = offset_;
        device->channels = u8();
        if (kindInfo(device->kind).hasChannels() && device->channels > 10)
            return failAt(channelsAt, which + " has " + std::to_string(device->channels) +
                                          " channels: expected at most 10");
        if (device->kind == kind::Sampler && !walkSamples(which, device)) return false;
        if (device->kind == kind::GrainSampler) {
            if (!need(kBankWaveHeaderSize, (which + " bank header").c_str())) return false;
            std::memcpy(device->bank.data(), here(), kBankWaveHeaderSize);
            offset_ += kBankWaveHeaderSize;
        }
        const size_t width = static_cast<size_t>(kindInfo(device->kind).rowWidth(device->channels));
        const size_t rows = static_cast<size_t>(device->rows);
        if (!need(rows * width, (which + " row table").c_str())) return false;
        device->table.resize(rows * width);
        for (size_t c = 0; c < width; ++c)
            for (size_t r = 0; r < rows; ++r) device->table[r * width + c] = here()[c * rows + r];
        offset_ += rows * width;
        return true;
    }

    bool walkSamples(const std::string& which, DeviceRecord* device) {
        if (!need(1, (which + " sample count").c_str())) return false;
        const int count = u8();
        bool used[256] = {};
        for (int i = 0; i < count; ++i) {
            if (!need(kSampleEntryHeader, (which + " sample entry").c_str())) return false;
            SampleRecord sample;
            const size_t entryAt = offset_;
            sample.slot = u8();
            const int32_t compressed = static_cast<int32_t>(u32());
            sample.decodedLength = static_cast<int32_t>(u32());
            if (sample.slot >= 10 || used[sample.slot])
                return failAt(entryAt, which + " sample slot " + std::to_string(sample.slot) +
                                           ": expected distinct slots 0..9");
            used[sample.slot] = true;
            if (compressed <= 0)
                return failAt(entryAt + 1, which + " sample length " + std::to_string(compressed) +
                                               ": expected a positive length");
            for (size_t f = 0; f < 8; ++f) sample.format[f] = kFormatFieldBytes[f] == 2 ? u16() : u32();
            if (!need(static_cast<size_t>(compressed), (which + " sample data").c_str())) return false;
            sample.data.assign(here(), here() + compressed);
            offset_ += static_cast<size_t>(compressed);
            device->samples.push_back(std::move(sample));
        }
        return true;
    }

    bool failAt(size_t offset, const std::string& message) {
        error_ = "byte " + std::to_string(offset) + ": " + message;
        return false;
    }
    bool need(size_t bytes, const std::string& what) {
        if (bytes <= image_.size() - offset_) return true;
        return failAt(offset_, "the image ends inside " + what + " (" + std::to_string(bytes) + " bytes needed, " +
                                   std::to_string(image_.size() - offset_) + " left)");
    }
    const uint8_t* here() const { return image_.data() + offset_; }
    uint8_t u8() { return image_[offset_++]; }
    uint16_t u16() {
        const uint16_t v = static_cast<uint16_t>(image_[offset_] | (image_[offset_ + 1] << 8));
        offset_ += 2;
        return v;
    }
    uint32_t u32() {
        uint32_t v = 0;
        for (size_t i = 4; i-- > 0;) v = (v << 8) | image_[offset_ + i];
        offset_ += 4;
        return v;
    }

    const std::vector<uint8_t>& image_;
    size_t offset_ = 0;
    std::string error_ = {};
};

// ---- text

std::string cellText(uint8_t value, const Column& column) {
    if (value == column.blank) return ".";
    if (column.note) {
        if (value == 255) return "off";
        const std::string name = noteName(value);
        if (!name.empty()) return name;
    }
    return std::to_string(value);
}

std::string padded(const std::string& text, size_t width) {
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
    if (rows == 0) return;
    if (width == 0) {
        out += "  rows " + std::to_string(rows) + "\n";
        return;
    }
    // A first-row value goes to 'set' when its column is otherwise empty in
    // the first chunk; the chunk then often matches the ones after it.
    bool anySet = false;
    const int firstChunk = std::min(kChunkRows, rows);
    for (size_t c = 0; c < width; ++c) {
        if (table[c] == columns[c].blank) continue;
        bool alone = true;
        for (int r = 1; r < firstChunk && alone; ++r) alone = table[static_cast<size_t>(r) * width + c] == columns[c].blank;
        if (!alone) continue;
        out += "  set " + columns[c].name + " " + cellText(table[c], columns[c]) + "\n";
        table[c] = columns[c].blank;
        anySet = true;
    }
    if (rows == 1 && anySet) return;
    std::map<std::vector<uint8_t>, std::string> names;
    std::vector<std::string> order;
    for (int start = 0; start < rows; start += kChunkRows) {
        const int count = std::min(kChunkRows, rows - start);
        const auto first = table.begin() + static_cast<long>(static_cast<size_t>(start) * width);
        const std::vector<uint8_t> chunk(first, first + static_cast<long>(static_cast<size_t>(count) * width));
        auto found = names.find(chunk);
        if (found == names.end()) {
            const std::string name = "p" + std::to_string(names.size() + 1);
            found = names.emplace(chunk, name).first;
            std::vector<size_t> used;
            for (size_t c = 0; c < width; ++c)
                for (int r = 0; r < count; ++r)
                    if (chunk[static_cast<size_t>(r) * width + c] != columns[c].blank) {
                        used.push_back(c);
                        break;
                    }
            if (used.empty()) used.push_back(0);
            std::vector<size_t> cellWidth;
            for (size_t c : used) {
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

void writeSamples(std::string& out, const DeviceRecord& device) {
    static const char* const kHex = "0123456789abcdef";
    for (const SampleRecord& s : device.samples) {
        out += "  sample " + std::to_string(s.slot) + " raw\n";
        out += "    decodedLength " + std::to_string(s.decodedLength) + "\n";
        if (s.format != kGsmFormat) {
            out += "    format";
            for (uint32_t field : s.format) out += " " + std::to_string(field);
            out += "\n";
        }
        for (size_t i = 0; i < s.data.size(); i += kHexBytesPerLine) {
            out += "    data ";
            for (size_t j = i; j < std::min(s.data.size(), i + kHexBytesPerLine); ++j) {
                out += kHex[s.data[j] >> 4];
                out += kHex[s.data[j] & 15];
            }
            out += "\n";
        }
        out += "  end\n";
    }
}

void writeBank(std::string& out, const DeviceRecord& device) {
    const uint8_t* b = device.bank.data();
    auto u32At = [](const uint8_t* p) {
        return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
               (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    };
    out += "  bank flags " + std::to_string(b[0]) + " rootKey " + std::to_string(static_cast<int8_t>(b[1])) +
           " offset " + std::to_string(u32At(b + 2)) + " loopStart " + std::to_string(u32At(b + 6)) + " loopEnd " +
           std::to_string(u32At(b + 10)) + "\n";
}

std::string songText(const SongRecord& song) {
    std::string out = "# Written by velmora dump: velmora build turns it back into the same image.\n";
    const bool printableTag = std::all_of(song.tag, song.tag + 4, [](uint8_t c) { return c > 32 && c < 127 && c != '"'; });
    if (printableTag) {
        out += "tag \"" + std::string(song.tag, song.tag + 4) + "\"\n";
    } else {
        char hex[9];
        std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", song.tag[0], song.tag[1], song.tag[2], song.tag[3]);
        out += std::string("tag hex ") + hex + "\n";
    }
    out += "bpm " + std::to_string(song.bpm) + "\n";
    out += "rowsPerBeat " + std::to_string(song.rowsPerBeat) + "\n";
    out += "rows " + std::to_string(song.rowCount) + "\n";

    if (song.masterRows > 0) {
        out += "\nmaster\n";
        writeTable(out, song.lanes, song.masterRows, masterColumns());
        out += "end\n";
    }

    std::vector<std::string> names{"master"};
    std::map<uint8_t, int> perKind;
    for (const DeviceRecord& device : song.devices) {
        const std::string kindName = kindInfo(device.kind).name;
        const std::string name = lowerFirst(kindName) + std::to_string(++perKind[device.kind]);
        names.push_back(name);
        out += "\ndevice " + name + " " + kindName + "\n";
        if (device.firstRow != 0) out += "  firstRow " + std::to_string(device.firstRow) + "\n";
        if (device.lastRow != 65535) out += "  lastRow " + std::to_string(device.lastRow) + "\n";
        if (device.channels != defaultChannels(device.kind))
            out += "  channels " + std::to_string(device.channels) + "\n";
        if (device.kind == kind::Sampler) writeSamples(out, device);
        if (device.kind == kind::GrainSampler) writeBank(out, device);
        writeTable(out, device.table, device.rows, kindColumns(device.kind, device.channels));
        out += "end\n";
    }

    if (!song.routes.empty()) out += "\n";
    for (const Route& r : song.routes)
        out += "route " + names[r.source] + " -> " + names[r.destination] + " " + std::to_string(r.gain) + "\n";

    if (song.renderOrder != builder::deriveRenderOrder(song.kinds.size(), song.routes)) {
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

bool dumpImage(const std::vector<uint8_t>& image, std::string* text, std::string* error) {
    SongRecord song;
    ImageWalker walker(image);
    if (!walker.walk(&song)) {
        *error = walker.error();
        return false;
    }
    *text = songText(song);
    return true;
}

} // namespace velmora::songtext
