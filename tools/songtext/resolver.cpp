/*
 * Turns a parsed song tree into a song image and records, in a SourceMap, the text position behind
 * the image fields it fills, so that later checks on the image can be reported at a line and
 * column of the text. resolveSong resets both outputs and runs one Resolver. The Resolver first
 * gives every device name a slot, then expands the master lanes and each device's order list of
 * patterns into row tables, encodes samples, and resolves routes and finally the render order. The
 * first error is written through failAt and stops the run. locateViolation works the other way,
 * from an image offset back to a Place.
 */
#include "tools/songtext/resolver.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "format/device_kinds.h"
#include "tools/common/wav_file.h"
#include "tools/songbuilder/song_builder.h"
#include "tools/songtext/columns.h"
#include "tools/songtext/notation.h"

namespace velmora::songtext {

namespace {

using Rows = std::vector<std::vector<uint8_t>>; // row-major, as the text writes them
using Places = std::vector<std::vector<Place>>; // the same shape: where each cell came from

Place placeOf(const Token& token) { return {token.line, token.column}; }

// One or more dots, e.g. "." or "...". The empty string is not blank, so an empty cell falls
// through to the number checks.
bool isBlankCell(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c == '.'; });
}

// Column-major, as the image stores a row table.
std::vector<uint8_t> columnMajor(const Rows& rows, size_t width) {
    // Cell (r, c) lands at c * rows.size() + r. With 3 rows and 2 columns, row 1 column 1 goes to
    // index 4. Each row must hold at least `width` bytes.
    std::vector<uint8_t> table(rows.size() * width);
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < width; ++c) table[c * rows.size() + r] = rows[r][c];
    return table;
}

// Holds references to the caller's tree, base directory and source map, so it must not outlive
// them; resolveSong builds one per run.
class Resolver {
public:
    Resolver(const SongDef& tree, const std::string& baseDirectory, SourceMap* sources, TextError* error)
            : tree_(tree), baseDirectory_(baseDirectory), sources_(*sources), error_(error) {}

    // Names are indexed before anything else is filled, because routes and the render order refer
    // to devices by name and need the finished index.
    bool resolve(SongImage* song) {
        std::copy(tree_.tag, tree_.tag + 4, song->tag.begin());
        song->bpm = tree_.bpm;
        song->rowsPerBeat = tree_.rowsPerBeat;
        sources_.tempo = placeOf(tree_.tempoValue);
        sources_.rowCount = placeOf(tree_.rowCountValue);

        // Maps each name to its image slot: "master" is slot 0 and the i-th declared device is
        // slot i + 1, matching the order song->devices is filled below.
        std::map<std::string, int> index{{"master", 0}};
        for (size_t i = 0; i < tree_.devices.size(); ++i) {
            const DeviceDef& d = tree_.devices[i];
            // Checked before the name is added, so at most kMaxDevices devices are accepted
            // besides the master bus.
            if (static_cast<int>(i) >= kMaxDevices)
                return fail(d.keyword, "too many devices: an image holds at most " + std::to_string(kMaxDevices) +
                                           " besides the master bus");
            // emplace keeps the first entry, so the error names the line of the first device that
            // used the name.
            auto [it, fresh] = index.emplace(d.name.text, static_cast<int>(i) + 1);
            if (!fresh)
                return fail(d.name, "device name " + quote(d.name.text) + " is already used at line " +
                                        std::to_string(tree_.devices[static_cast<size_t>(it->second) - 1].name.line));
        }

        // Slot 0 is the master bus whether or not the text has a master block.
        song->devices.resize(1); // the master bus
        song->devices[0].kind = kind::MasterBus;
        // sources_.devices is filled in the same order as song->devices. Without a master block,
        // slot 0 gets an empty Place.
        sources_.devices.push_back(tree_.master ? placeOf(tree_.master->keyword) : Place{});
        size_t longest = 0;
        // The master lanes are read as three columns in the order volume, rowsPerBeat, tempo,
        // which is the order masterColumns() has to give. Their places are kept per lane so that
        // locateViolation can point at a single cell.
        if (tree_.master) {
            Rows lanes;
            Places places;
            if (!expandTable(*tree_.master, masterColumns(), &lanes, &places)) return false;
            MasterLanes& out = song->lanes;
            out.masterRows = static_cast<int>(lanes.size());
            for (size_t r = 0; r < lanes.size(); ++r) {
                out.volume.push_back(lanes[r][0]);
                out.rowsPerBeat.push_back(lanes[r][1]);
                out.tempo.push_back(lanes[r][2]);
                for (size_t lane = 0; lane < 3; ++lane) sources_.lanes[lane].push_back(places[r][lane]);
            }
            // With a master block, the default row count is the master lane length; without one,
            // it is the longest device table.
            longest = lanes.size();
        }
        for (const DeviceDef& d : tree_.devices) {
            sources_.devices.push_back(placeOf(d.name));
            DeviceBlock device;
            device.kind = d.kind;
            device.firstRow = d.firstRow;
            device.lastRow = d.lastRow;
            // A device with no channel count uses its kind's default, and that count also picks
            // the kind's columns.
            const int channels = d.channels.value_or(defaultChannels(d.kind));
            device.channels = static_cast<uint8_t>(channels);
            const std::vector<Column> columns = kindColumns(d.kind, channels);
            Rows rows;
            // Device cell places are not kept (nullptr), so violations inside a device table are
            // located only at the device's name.
            if (!expandTable(d, columns, &rows, nullptr)) return false;
            if (!tree_.master) longest = std::max(longest, rows.size());
            device.rows = static_cast<uint16_t>(rows.size());
            device.table = columnMajor(rows, columns.size());
            if (d.kind == kind::Sampler && !samples(d, &device.samples)) return false;
            if (d.kind == kind::GrainSampler)
                device.bank = {d.bank.flags, d.bank.rootKey, d.bank.offset, d.bank.loopStart, d.bank.loopEnd};
            song->devices.push_back(std::move(device));
        }
        // An explicit row count in the text wins over the derived length.
        song->rowCount = tree_.rowCount.value_or(static_cast<int32_t>(longest));

        for (size_t r = 0; r < tree_.routes.size(); ++r) {
            const RouteDef& route = tree_.routes[r];
            // The index test comes before the push, so at most kMaxRoutes routes are accepted.
            if (static_cast<int>(r) >= kMaxRoutes)
                return fail(route.keyword, "too many routes: an image holds at most " + std::to_string(kMaxRoutes));
            Route out;
            out.gain = route.gain;
            // Both ends go through the name index, so "master" is accepted as either end of a
            // route.
            if (!deviceIndex(index, route.source, &out.source) ||
                !deviceIndex(index, route.destination, &out.destination))
                return false;
            song->routes.push_back(out);
        }
        // The render order is resolved last because it needs the final device count.
        return renderOrder(index, song);
    }

private:
    bool fail(const Token& at, const std::string& message) { return failAt(at, message, error_); }

    // With no render order in the text, the builder derives one from the routes and no source
    // places are recorded. Otherwise each device must appear exactly once.
    bool renderOrder(const std::map<std::string, int>& index, SongImage* song) {
        const size_t deviceCount = song->devices.size();
        if (tree_.renderOrder.empty()) {
            song->renderOrder = builder::deriveRenderOrder(deviceCount, song->routes);
            return true;
        }
        // placedAt holds the line of each slot's entry; 0 means not yet placed.
        std::vector<int> placedAt(deviceCount, 0);
        for (const Token& t : tree_.renderOrder) {
            uint8_t d = 0;
            if (!deviceIndex(index, t, &d)) return false;
            if (placedAt[d] != 0)
                return fail(t, "device " + quote(t.text) + " is already in the render order at line " +
                                   std::to_string(placedAt[d]));
            placedAt[d] = t.line;
            song->renderOrder.push_back(d);
            sources_.renderOrder.push_back(placeOf(t));
        }
        // One entry per device: the image has no room for more or fewer.
        for (size_t d = 0; d < deviceCount; ++d) {
            if (placedAt[d] == 0) {
                // Slot 0 is the master; slot d is tree_.devices[d - 1].
                const std::string missing = d == 0 ? "master" : tree_.devices[d - 1].name.text;
                return fail(tree_.renderOrderKeyword,
                            "expected every device in the render order; " + quote(missing) + " is missing");
            }
        }
        return true;
    }

    // Fails with a message naming the token when the name is unknown; *device is left untouched in
    // that case.
    bool deviceIndex(const std::map<std::string, int>& index, const Token& token, uint8_t* device) {
        const auto it = index.find(token.text);
        if (it == index.end())
            return fail(token, "unknown device " + quote(token.text) + ": expected 'master' or a device name");
        *device = static_cast<uint8_t>(it->second);
        return true;
    }

    // A pattern in the device's own block is found before a top-level pattern of the same name.
    // Within each list, the first match wins.
    const PatternDef* findPattern(const DeviceDef& device, const std::string& patternName) const {
        for (const PatternDef& p : device.patterns)
            if (p.name.text == patternName) return &p;
        for (const PatternDef& p : tree_.patterns)
            if (p.name.text == patternName) return &p;
        return nullptr;
    }

    // Builds the subject of error messages. The channel count is shown only for kinds that have
    // channels, with the singular form used for 1.
    static std::string describe(const DeviceDef& device, int channels) {
        if (device.master) return "the master lanes";
        std::string text = "device " + quote(device.name.text) + " (" + kindInfo(device.kind).name;
        if (kindInfo(device.kind).hasChannels())
            text += ", " + std::to_string(channels) + (channels == 1 ? " channel" : " channels");
        return text + ")";
    }

    // An exact name match gives the column's position. On a miss, the error lists every column
    // name, or says there are none.
    bool columnIndex(const std::vector<Column>& columns, const Token& token, const DeviceDef& device, int channels,
                     size_t* column) {
        for (size_t c = 0; c < columns.size(); ++c) {
            if (columns[c].name == token.text) {
                *column = c;
                return true;
            }
        }
        std::string names;
        for (const Column& c : columns) names += (names.empty() ? "" : ", ") + c.name;
        if (names.empty()) names = "none: it has no columns";
        return fail(token, quote(token.text) + " is not a column of " + describe(device, channels) +
                               ": expected one of " + names);
    }

    // Unquoted dots give the column's blank value. Note columns also accept "off", a note name or
    // a decimal note byte from 0 to 255. Any other column takes only an unquoted decimal of at
    // most three digits, no more than 255. A quoted cell is never blank and never a note.
    bool cellValue(const Token& cell, const Column& column, uint8_t* value) {
        const std::string& t = cell.text;
        if (!cell.quoted && isBlankCell(t)) {
            *value = column.blank;
            return true;
        }
        if (column.note && !cell.quoted) {
            if (t == "off") {
                *value = kNoteOff;
                return true;
            }
            if (parseNoteName(t, value)) return true;
            if (isDecimal(t)) return readNumberInto(cell, 0, 255, "a note byte", value, error_);
            return fail(cell, "expected a note (C-4, D#3), 'off', '.' or a note byte for column " + column.name +
                                  ", found " + quote(t));
        }
        // The length test comes before std::stoi, so a long digit string is rejected before stoi
        // could overflow int. "255" passes; "256" and "0255" fail.
        if (cell.quoted || !isDecimal(t) || t.size() > 3 || std::stoi(t) > 255)
            return fail(cell, "expected a number 0..255 or '.' for column " + column.name + ", found " + quote(t));
        *value = static_cast<uint8_t>(std::stoi(t));
        return true;
    }

    // Rows of a device or of the master lanes: the order list's patterns back to
    // back, then the 'set' values in the first row. With `places`, also where
    // each cell came from (kept for the master lanes only: tables are large).
    bool expandTable(const DeviceDef& device, const std::vector<Column>& columns, Rows* rows, Places* places) {
        const int channels = device.channels.value_or(defaultChannels(device.kind));
        std::vector<uint8_t> blankRow;
        for (const Column& c : columns) blankRow.push_back(c.blank);
        const std::vector<Place> nowhere(columns.size());

        // Each pattern is expanded once per table and cached by address. A pattern repeated in the
        // order list, or used by several entries, is checked and converted only once.
        std::map<const PatternDef*, std::pair<Rows, Places>> expanded;
        const PatternDef* firstPattern = nullptr;
        for (const OrderEntry& entry : device.order) {
            const PatternDef* pattern = findPattern(device, entry.name.text);
            if (!pattern)
                return fail(entry.name, "unknown pattern " + quote(entry.name.text) +
                                            ": expected a pattern defined in " +
                                            (device.master ? "the master block" : "device " + quote(device.name.text)) +
                                            " or at the top level");
            // firstPattern names the pattern in the error when a 'set' clashes with row 0.
            if (!firstPattern) firstPattern = pattern;
            auto found = expanded.find(pattern);
            if (found == expanded.end()) {
                std::pair<Rows, Places> patternRows;
                if (!expandPattern(*pattern, device, columns, channels, blankRow, &patternRows.first,
                                   &patternRows.second))
                    return false;
                found = expanded.emplace(pattern, std::move(patternRows)).first;
            }
            const Rows& patternRows = found->second.first;
            for (int r = 0; r < entry.repeat; ++r) {
                // The length is checked before each copy, so the table never grows past
                // kMaxTableRows. An entry with repeat 0 copies nothing but still has its pattern
                // expanded and checked.
                if (rows->size() + patternRows.size() > static_cast<size_t>(kMaxTableRows))
                    return fail(entry.name, "the order list makes " + describe(device, channels) + " longer than " +
                                                std::to_string(kMaxTableRows) + " rows");
                rows->insert(rows->end(), patternRows.begin(), patternRows.end());
                if (places) places->insert(places->end(), found->second.second.begin(), found->second.second.end());
            }
        }

        // 'set' values go into row 0, so an order list that yields no rows gets a single blank row
        // to hold them.
        if (!device.sets.empty() && rows->empty()) {
            rows->push_back(blankRow);
            if (places) places->push_back(nowhere);
        }
        // Holds the line of each column's 'set', with 0 meaning not yet set. A second 'set' of the
        // same column is reported against the first.
        std::vector<int> setAt(columns.size(), 0);
        for (const SetEntry& set : device.sets) {
            size_t c = 0;
            if (!columnIndex(columns, set.column, device, channels, &c)) return false;
            if (setAt[c] != 0)
                return fail(set.column,
                            "column " + set.column.text + " is already set at line " + std::to_string(setAt[c]));
            setAt[c] = set.column.line;
            // A 'set' may only fill a cell that row 0 leaves at the blank value. A pattern cell
            // written as '.' or as the blank number counts as unset.
            if ((*rows)[0][c] != columns[c].blank)
                return fail(set.column, "column " + set.column.text + " is already given in the first row by pattern " +
                                            quote(firstPattern->name.text));
            if (!cellValue(set.value, columns[c], &(*rows)[0][c])) return false;
            if (places) (*places)[0][c] = placeOf(set.value);
        }
        if (device.rows) {
            // A 'rows' statement may only pad the table with blank rows, never cut it short.
            if (rows->size() > static_cast<size_t>(*device.rows))
                return fail(device.rowsValue, "expected at least " + std::to_string(rows->size()) +
                                                  " rows, as many as the patterns and 'set' give");
            rows->resize(static_cast<size_t>(*device.rows), blankRow);
            if (places) places->resize(rows->size(), nowhere);
        }
        return true;
    }

    bool expandPattern(const PatternDef& pattern, const DeviceDef& device, const std::vector<Column>& columns,
                       int channels, const std::vector<uint8_t>& blankRow, Rows* rows, Places* places) {
        // map[i] is the table column of the pattern's i-th header column, so each row's cells can
        // be written by position. Any column the pattern does not name keeps its blank value.
        std::vector<size_t> map;
        for (const Token& t : pattern.columns) {
            size_t c = 0;
            if (!columnIndex(columns, t, device, channels, &c)) return false;
            if (std::find(map.begin(), map.end(), c) != map.end())
                return fail(t, "column " + t.text + " appears twice in pattern " + quote(pattern.name.text));
            map.push_back(c);
        }
        for (const std::vector<Token>& cells : pattern.rows) {
            std::vector<uint8_t> row = blankRow;
            std::vector<Place> rowPlaces(columns.size());
            // Indexing map[i] needs each row to have no more cells than the header has columns.
            for (size_t i = 0; i < cells.size(); ++i) {
                if (!cellValue(cells[i], columns[map[i]], &row[map[i]])) return false;
                rowPlaces[map[i]] = placeOf(cells[i]);
            }
            rows->push_back(std::move(row));
            places->push_back(std::move(rowPlaces));
        }
        return true;
    }

    // Raw samples as given; WAV files encoded as the song builder encodes them.
    bool samples(const DeviceDef& device, std::vector<SampleRecord>* records) {
        for (const SampleDef& sample : device.samples) {
            if (sample.raw) {
                SampleRecord record;
                record.slot = static_cast<uint8_t>(sample.slot);
                record.decodedLength = sample.decodedLength;
                record.descriptor = descriptorBytes(sample.format);
                record.data = sample.data;
                records->push_back(std::move(record));
                continue;
            }
            std::filesystem::path path(sample.path.text);
            // A relative path is joined to the song's base directory. With an empty base
            // directory, the path stays relative to the working directory.
            if (path.is_relative() && !baseDirectory_.empty()) path = std::filesystem::path(baseDirectory_) / path;
            if (!builder::gsmEncoderAvailable())
                return fail(sample.path, "cannot encode WAV file " + quote(path.string()) +
                                             ": this build has no GSM 06.10 encoder; compile the song on Linux");
            WavData wav;
            std::string problem;
            if (!readWavFile(path.string(), &wav, &problem))
                return fail(sample.path, "cannot read WAV file " + quote(path.string()) + ": " + problem);
            // Only 16-bit PCM (format tag 1), mono, 22050 Hz is accepted; the message reports all
            // four values found.
            if (wav.formatTag != 1 || wav.bitsPerSample != 16 || wav.channels != 1 || wav.sampleRate != 22050)
                return fail(sample.path, "WAV file " + quote(path.string()) +
                                             ": expected 16-bit PCM, mono, 22050 Hz; found format " +
                                             std::to_string(wav.formatTag) + ", " + std::to_string(wav.bitsPerSample) +
                                             " bits, " + std::to_string(wav.channels) + " channels, " +
                                             std::to_string(wav.sampleRate) + " Hz");
            if (wav.samples.empty())
                return fail(sample.path, "WAV file " + quote(path.string()) + ": expected at least one sample");
            records->push_back(builder::gsmSampleRecord(static_cast<uint8_t>(sample.slot), wav.samples));
        }
        return true;
    }

    // All three are references into the caller's arguments, not copies.
    const SongDef& tree_;
    const std::string& baseDirectory_;
    SourceMap& sources_;
    TextError* error_ = nullptr;
};

} // namespace

// Both outputs are reset first. On failure they keep whatever was filled before the error.
bool resolveSong(const SongDef& tree, const std::string& baseDirectory, SongImage* song, SourceMap* sources,
                 TextError* error) {
    *song = SongImage{};
    *sources = SourceMap{};
    return Resolver(tree, baseDirectory, sources, error).resolve(song);
}

// The offset is matched against the tempo, the row count, the render order bytes, the master lanes
// and then the device number, in that order, and the first match wins.
TextError locateViolation(const SourceMap& sources, const SongImage& song, const Violation& violation) {
    const size_t offset = violation.offset;
    const size_t deviceCount = song.devices.size();
    // The render order bytes are taken to start deviceCount bytes after image_offset::kKinds, one
    // per device.
    const size_t orderStart = image_offset::kKinds + deviceCount;
    const size_t laneStart = song.lanesOffset + 2;
    const size_t laneRows = static_cast<size_t>(song.lanes.masterRows);
    std::string message = violation.message;
    Place at;
    if (offset == image_offset::kTempo) {
        at = sources.tempo;
    } else if (offset == image_offset::kRowCount) {
        at = sources.rowCount;
    } else if (offset >= orderStart && offset < orderStart + deviceCount) {
        // A derived render order has no source places, so such offsets fall through to the image's
        // own description.
        if (!sources.renderOrder.empty()) at = sources.renderOrder[offset - orderStart];
    } else if (violation.device < 0 && violation.row >= 0 && offset >= laneStart && offset < laneStart + 3 * laneRows) {
        // The lanes lie back to back, laneRows bytes each. With 8 rows, offset laneStart + 10
        // gives lane 1 (rowsPerBeat) and row 2.
        at = sources.lanes[(offset - laneStart) / laneRows][(offset - laneStart) % laneRows];
        message = "row " + std::to_string(violation.row) + ": " + message;
    } else if (violation.device > 0 && static_cast<size_t>(violation.device) < sources.devices.size()) {
        at = sources.devices[static_cast<size_t>(violation.device)];
    }
    // Nowhere in particular: the image's own account, offset and all.
    if (at.line == 0) return TextError{0, 0, "image " + violation.describe()};
    return TextError{at.line, at.column, message};
}

} // namespace velmora::songtext
