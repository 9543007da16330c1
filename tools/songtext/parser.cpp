/*
 * Turns tokenized lines into a SongDef syntax tree, checking only statement shape, numeric ranges,
 * duplicates and names, not cross-references. One Parser walks the lines with a single cursor,
 * at_. parseSong dispatches top-level statements, while the readers for device and master bodies,
 * patterns and raw samples advance the same cursor up to their own 'end', so each block has used
 * all its lines before control returns. Every failure writes one positioned message into the
 * shared TextError and returns false, and each caller returns at once, so parsing stops at the
 * first error. The tree keeps tokens, with their lines and columns, rather than bare text.
 */
#include "tools/songtext/parser.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>

#include "format/device_kinds.h"
#include "tools/songtext/columns.h"

namespace velmora::songtext {

namespace {

class Parser {
public:
    Parser(const std::vector<Line>& lines, SongDef* song, TextError* error)
            : lines_(lines), song_(*song), error_(error) {}

    bool parseSong() {
        std::map<std::string, int> seen; // header statements given once
        while (at_ < lines_.size()) {
            const Line& line = lines_[at_++];
            const Token& keyword = line[0];
            // A quoted first token counts as no keyword and falls through to the final error.
            const std::string& k = keyword.quoted ? std::string() : keyword.text;
            if (k == "tag" || k == "bpm" || k == "rowsPerBeat" || k == "rows") {
                // The first line of each header statement is kept, so a repeat can name where the
                // first one was.
                auto [it, fresh] = seen.emplace(k, keyword.line);
                if (!fresh) return fail(keyword, quote(k) + " is already given at line " + std::to_string(it->second));
            }
            if (k == "tag") {
                if (!parseTag(line)) return false;
            } else if (k == "bpm") {
                if (!expectTokens(line, 2, "'bpm' and a tempo") ||
                    !number(line[1], 1, 255, "beats per minute", &song_.bpm))
                    return false;
                // bpm and rowsPerBeat both set tempoValue, so it holds the token of whichever came
                // last.
                song_.tempoValue = line[1];
            } else if (k == "rowsPerBeat") {
                if (!expectTokens(line, 2, "'rowsPerBeat' and a count") ||
                    !number(line[1], 1, 255, "rows per beat", &song_.rowsPerBeat))
                    return false;
                song_.tempoValue = line[1];
            } else if (k == "rows") {
                int32_t rows = 0;
                if (!expectTokens(line, 2, "'rows' and the song length") ||
                    !number(line[1], INT32_MIN, INT32_MAX, "song length in rows", &rows))
                    return false;
                song_.rowCount = rows;
                song_.rowCountValue = line[1];
            } else if (k == "master") {
                // Only one master block is allowed per song.
                if (song_.master)
                    return fail(keyword, "the master block is already given at line " +
                                             std::to_string(song_.master->keyword.line));
                if (!expectTokens(line, 1, "'master'")) return false;
                DeviceDef master;
                master.keyword = keyword;
                master.master = true;
                // The master block has no name token, so its keyword stands in as the name.
                master.name = keyword;
                if (!parseDeviceBody(&master)) return false;
                song_.master = std::move(master);
            } else if (k == "device") {
                DeviceDef device;
                if (!parseDeviceHead(line, &device) || !parseDeviceBody(&device)) return false;
                song_.devices.push_back(std::move(device));
            } else if (k == "pattern") {
                PatternDef pattern;
                if (!parsePattern(line, &pattern) || !addPattern(&song_.patterns, std::move(pattern))) return false;
            } else if (k == "route") {
                if (!parseRoute(line)) return false;
            } else if (k == "renderOrder") {
                if (line.size() < 2) return failAfter(line, "expected device names after 'renderOrder'");
                // renderOrder may span several lines; each line appends, and the keyword of the
                // first one is kept.
                if (song_.renderOrder.empty()) song_.renderOrderKeyword = keyword;
                for (size_t i = 1; i < line.size(); ++i) {
                    if (!checkName(line[i], "a device name", error_)) return false;
                    song_.renderOrder.push_back(line[i]);
                }
            } else {
                return fail(keyword, "expected a statement (tag, bpm, rowsPerBeat, rows, master, device, pattern, "
                                     "route or renderOrder), found " +
                                         quote(keyword.text));
            }
        }
        return true;
    }

private:
    bool fail(const Token& at, const std::string& message) { return failAt(at, message, error_); }
    // For something missing at the end of a line: points just past its last token.
    bool failAfter(const Line& line, const std::string& message) {
        const Token& last = line.back();
        // Points one column past the last token's end, counting its quotes. A bare "bpm" at column
        // 1 gives column 5.
        return failAt(last.line, last.column + static_cast<int>(last.text.size()) + (last.quoted ? 2 : 0) + 1, message,
                      error_);
    }

    template <typename T>
    bool number(const Token& token, int64_t min, int64_t max, const std::string& what, T* out) {
        // Range-checks the token into `out` through readNumberInto, which reports into the shared
        // error.
        return readNumberInto(token, min, max, what, out, error_);
    }

    // The line must hold exactly `count` tokens; `usage` says what they are.
    bool expectTokens(const Line& line, size_t count, const std::string& usage) {
        // Missing tokens are reported past the line's end, and surplus ones at the first extra
        // token.
        if (line.size() < count) return failAfter(line, "expected " + usage);
        if (line.size() > count)
            return fail(line[count],
                        "expected the end of the line after " + usage + ", found " + quote(line[count].text));
        return true;
    }

    bool parseTag(const Line& line) {
        // The hex form applies only to exactly three tokens with an unquoted "hex"; anything else
        // is read as the quoted form.
        if (line.size() == 3 && !line[1].quoted && line[1].text == "hex") {
            const std::string& h = line[2].text;
            bool ok = h.size() == 8 && std::all_of(h.begin(), h.end(), [](char c) { return hexDigit(c) >= 0; });
            if (!ok) return fail(line[2], "expected 8 hex digits (the tag's 4 bytes), found " + quote(h));
            for (int i = 0; i < 4; ++i)
                song_.tag[i] = static_cast<uint8_t>(hexDigit(h[2 * i]) * 16 + hexDigit(h[2 * i + 1]));
            return true;
        }
        if (!expectTokens(line, 2, "'tag' and a 4-character string")) return false;
        if (!line[1].quoted || line[1].text.size() != 4)
            return fail(line[1], "expected a tag of 4 characters in double quotes, or 'hex' and 8 hex digits, found " +
                                     quote(line[1].text));
        // The 4 characters of the quoted text are copied byte for byte.
        std::memcpy(song_.tag, line[1].text.data(), 4);
        return true;
    }

    bool parseDeviceHead(const Line& line, DeviceDef* device) {
        device->keyword = line[0];
        if (line.size() < 2) return failAfter(line, "expected a device name after 'device'");
        if (!checkName(line[1], "a device name", error_)) return false;
        // "master" is reserved for the master bus, so no device may take that name.
        if (line[1].text == "master")
            return fail(line[1], "'master' names the master bus: expected another device name");
        // A missing kind is checked separately so that it gets its own message, not the generic
        // one from expectTokens.
        if (line.size() < 3) return failAfter(line, "expected a device kind after the name (UnisonSynth, Reverb, ...)");
        if (!expectTokens(line, 3, "'device', a name and a kind")) return false;
        device->name = line[1];
        if (!kindByName(line[2].text, &device->kind))
            return fail(line[2], "expected a device kind (" + kindNameList() + "), found " + quote(line[2].text));
        return true;
    }

    // Statements of a device or master block, up to its 'end'.
    bool parseDeviceBody(DeviceDef* device) {
        const std::string what =
            device->master ? std::string("the master block") : "device " + quote(device->name.text);
        while (true) {
            // Running out of lines before 'end' is reported at the block's opening keyword.
            if (at_ >= lines_.size())
                return fail(device->keyword, what + " is not closed: expected 'end' before the end of the file");
            const Line& line = lines_[at_++];
            const Token& keyword = line[0];
            const std::string& k = keyword.quoted ? std::string() : keyword.text;
            if (k == "end") return expectTokens(line, 1, "'end'");
            if (k == "set") {
                // 'set' takes column and value pairs, so the token count must be odd and at least
                // 3: "set a 1 b 2" has 5 tokens. Several 'set' lines append to the same list.
                if (line.size() < 3 || line.size() % 2 == 0)
                    return failAfter(line, "expected column and value pairs after 'set'");
                for (size_t i = 1; i + 1 < line.size(); i += 2) device->sets.push_back({line[i], line[i + 1]});
            } else if (k == "pattern") {
                PatternDef pattern;
                if (!parsePattern(line, &pattern) || !addPattern(&device->patterns, std::move(pattern))) return false;
            } else if (k == "order") {
                if (line.size() < 2) return failAfter(line, "expected pattern names after 'order'");
                for (size_t i = 1; i < line.size(); ++i)
                    if (!parseOrderEntry(line[i], &device->order)) return false;
            } else if (!device->master && (k == "firstRow" || k == "lastRow")) {
                if (!expectTokens(line, 2, quote(k) + " and a row number")) return false;
                uint16_t* field = k == "firstRow" ? &device->firstRow : &device->lastRow;
                if (!number(line[1], 0, 65535, "a row number", field)) return false;
            } else if (k == "rows") {
                int rows = 0;
                if (!expectTokens(line, 2, "'rows' and a row count") ||
                    !number(line[1], 0, kMaxTableRows, "a row count", &rows))
                    return false;
                device->rows = rows;
                device->rowsValue = line[1];
            } else if (!device->master && k == "channels") {
                int channels = 0;
                if (!expectTokens(line, 2, "'channels' and a count")) return false;
                // Kinds with channels accept 0..kMaxChannels. Other kinds accept any byte, so any
                // channels value the dump writes for them reads back.
                if (kindInfo(device->kind).hasChannels()) {
                    if (!number(line[1], 0, kMaxChannels, "a channel count", &channels)) return false;
                } else if (!number(line[1], 0, 255, "a channel byte", &channels)) {
                    return false;
                }
                device->channels = channels;
                device->channelsValue = line[1];
            } else if (!device->master && k == "sample") {
                // The kind is known here because parseDeviceHead runs before the body.
                if (device->kind != kind::Sampler)
                    return fail(keyword,
                                "samples belong to a Sampler; " + what + " is a " + kindInfo(device->kind).name);
                if (!parseSample(line, device)) return false;
            } else if (!device->master && k == "bank") {
                if (device->kind != kind::GrainSampler)
                    return fail(keyword, "a bank header belongs to a GrainSampler; " + what + " is a " +
                                             kindInfo(device->kind).name);
                // A device may have only one bank header.
                if (device->bank.present)
                    return fail(keyword,
                                "the bank header is already given at line " + std::to_string(device->bankKeyword.line));
                device->bankKeyword = keyword;
                if (!parseBank(line, &device->bank)) return false;
            } else {
                return fail(keyword, std::string("expected ") +
                                         (device->master ? "set, pattern, order, rows or end"
                                                         : "firstRow, lastRow, channels, sample, bank, set, "
                                                           "pattern, order, rows or end") +
                                         " in " + what + ", found " + quote(keyword.text));
            }
        }
    }

    bool parseOrderEntry(const Token& token, std::vector<OrderEntry>* order) {
        OrderEntry entry;
        entry.name = token;
        const size_t star = token.text.find('*');
        // "p1*3" splits into the name "p1" and the count "3". The count token's column is moved
        // past the star, so range errors point at the count itself. The count must be between 1
        // and kMaxTableRows; without a star, the entry's repeat keeps its default.
        if (star != std::string::npos) {
            entry.name.text = token.text.substr(0, star);
            Token count = token;
            count.text = token.text.substr(star + 1);
            count.column = token.column + static_cast<int>(star) + 1;
            if (!number(count, 1, kMaxTableRows, "a repeat count after '*'", &entry.repeat)) return false;
        }
        if (!checkName(entry.name, "a pattern name (optionally followed by '*' and a repeat count)", error_))
            return false;
        order->push_back(entry);
        return true;
    }

    bool parsePattern(const Line& head, PatternDef* pattern) {
        if (head.size() < 2) return failAfter(head, "expected a pattern name after 'pattern'");
        // The name is checked before the token count, so a bad name is reported ahead of any extra
        // tokens.
        if (!checkName(head[1], "a pattern name", error_) || !expectTokens(head, 2, "'pattern' and a name"))
            return false;
        pattern->name = head[1];
        bool haveColumns = false;
        while (true) {
            if (at_ >= lines_.size())
                return fail(head[0], "pattern " + quote(pattern->name.text) +
                                         " is not closed: expected 'end' before the end of the file");
            const Line& line = lines_[at_++];
            const Token& first = line[0];
            // An unquoted "end" or "columns" as the first token is always taken as a keyword,
            // never as a cell.
            if (!first.quoted && first.text == "end") {
                if (!expectTokens(line, 1, "'end'")) return false;
                // A pattern needs both a columns line and at least one row.
                if (!haveColumns) return fail(first, "expected a 'columns' line before the pattern's 'end'");
                if (pattern->rows.empty()) return fail(first, "expected at least one row before the pattern's 'end'");
                return true;
            }
            if (!first.quoted && first.text == "columns") {
                // Only one columns line is allowed, and it must come before any row.
                if (haveColumns) return fail(first, "the pattern's columns are already given");
                if (line.size() < 2) return failAfter(line, "expected column names after 'columns'");
                // The column names are stored as tokens, without the keyword.
                pattern->columns.assign(line.begin() + 1, line.end());
                haveColumns = true;
                continue;
            }
            if (!haveColumns)
                return fail(first, "expected 'columns' and the column names as the pattern's first line, found " +
                                       quote(first.text));
            const size_t cells = pattern->columns.size();
            const std::string expected = "expected " + counted(cells, "cell") + ", one per column; found ";
            // Each row must have exactly one token per column. With "columns note vol", a
            // three-token row is rejected at its third token.
            if (line.size() < cells) return failAfter(line, expected + std::to_string(line.size()));
            if (line.size() > cells) return fail(line[cells], expected + std::to_string(line.size()));
            // The whole line is the row: rows have no keyword, so every token is a cell.
            pattern->rows.push_back(line);
        }
    }

    bool addPattern(std::vector<PatternDef>* scope, PatternDef pattern) {
        // Names must be unique only within one scope. The song level and each device keep separate
        // lists, so two devices may use the same pattern name.
        for (const PatternDef& p : *scope)
            if (p.name.text == pattern.name.text)
                return fail(pattern.name, "pattern " + quote(p.name.text) + " is already defined at line " +
                                              std::to_string(p.name.line));
        scope->push_back(std::move(pattern));
        return true;
    }

    bool parseSample(const Line& line, DeviceDef* device) {
        SampleDef sample;
        sample.keyword = line[0];
        if (line.size() < 2) return failAfter(line, "expected a slot number (0..9) after 'sample'");
        // Slots run from 0 to kMaxSlots - 1, and a slot already used in this device is reported
        // with the earlier line.
        if (!number(line[1], 0, kMaxSlots - 1, "a sample slot", &sample.slot)) return false;
        for (const SampleDef& s : device->samples)
            if (s.slot == sample.slot)
                return fail(line[1], "sample slot " + std::to_string(sample.slot) + " is already used at line " +
                                         std::to_string(s.keyword.line));
        if (line.size() < 3) return failAfter(line, "expected a WAV file name in double quotes, or 'raw'");
        if (!expectTokens(line, 3, "'sample', a slot and a file")) return false;
        // A quoted third token is a file path. An unquoted "raw" opens a block of the following
        // lines.
        if (line[2].quoted) {
            sample.path = line[2];
        } else if (line[2].text == "raw") {
            sample.raw = true;
            if (!parseRawSample(line, &sample)) return false;
        } else {
            return fail(line[2], "expected a WAV file name in double quotes, or 'raw', found " + quote(line[2].text));
        }
        device->samples.push_back(std::move(sample));
        return true;
    }

    // A sample entry given byte for byte: decoded length, format descriptor and
    // compressed data in hex, up to 'end'.
    bool parseRawSample(const Line& head, SampleDef* sample) {
        bool haveDecoded = false;
        while (true) {
            if (at_ >= lines_.size())
                return fail(head[0], "raw sample is not closed: expected 'end' before the end of the file");
            const Line& line = lines_[at_++];
            const Token& keyword = line[0];
            const std::string& k = keyword.quoted ? std::string() : keyword.text;
            // A raw sample needs decodedLength and non-empty data. The format is optional and
            // keeps the SampleDef default when absent. A repeated decodedLength or format line
            // overwrites the earlier one.
            if (k == "end") {
                if (!expectTokens(line, 1, "'end'")) return false;
                if (!haveDecoded) return fail(keyword, "expected 'decodedLength' before the raw sample's 'end'");
                if (sample->data.empty()) return fail(keyword, "expected 'data' before the raw sample's 'end'");
                return true;
            }
            if (k == "decodedLength") {
                if (!expectTokens(line, 2, "'decodedLength' and a byte count") ||
                    !number(line[1], INT32_MIN, INT32_MAX, "a decoded length in bytes", &sample->decodedLength))
                    return false;
                haveDecoded = true;
            } else if (k == "format") {
                if (!expectTokens(line, 9,
                                  "'format' and 8 numbers (tag, channels, rate, bytes per second, block "
                                  "alignment, bits per sample, extra size, samples per block)"))
                    return false;
                for (size_t i = 0; i < 8; ++i) {
                    // The maximum follows the field's width: 65535 for 2-byte fields and
                    // UINT32_MAX for 4-byte ones.
                    const int64_t max = kFormatFieldBytes[i] == 2 ? 65535 : UINT32_MAX;
                    if (!number(line[i + 1], 0, max, "a format field", &sample->format[i])) return false;
                }
            } else if (k == "data") {
                if (line.size() < 2) return failAfter(line, "expected hex bytes after 'data'");
                for (size_t i = 1; i < line.size(); ++i) {
                    const std::string& h = line[i].text;
                    for (size_t j = 0; j < h.size(); ++j) {
                        // Each bad digit is reported at its own column: a token at column 10 with
                        // a bad character at index 3 points to column 13.
                        if (hexDigit(h[j]) < 0) {
                            Token bad = line[i];
                            bad.column += static_cast<int>(j);
                            return fail(bad, "expected hex digits, found " + quote(h.substr(j, 1)));
                        }
                    }
                    // A quoted token is rejected even if it holds valid hex. Each data line
                    // appends its bytes to those of earlier data lines.
                    if (h.size() % 2 != 0 || line[i].quoted)
                        return fail(line[i], "expected hex digits in pairs, found " + counted(h.size(), "digit"));
                    for (size_t j = 0; j < h.size(); j += 2)
                        sample->data.push_back(static_cast<uint8_t>(hexDigit(h[j]) * 16 + hexDigit(h[j + 1])));
                }
            } else {
                return fail(keyword, "expected decodedLength, format, data or end in a raw sample, found " +
                                         quote(keyword.text));
            }
        }
    }

    bool parseBank(const Line& line, BankDef* bank) {
        // present is set before any checks, so a duplicate 'bank' is caught even after a header
        // that failed.
        bank->present = true;
        if (line.size() < 3 || line.size() % 2 == 0)
            return failAfter(line, "expected key and value pairs after 'bank' (flags, rootKey, offset, "
                                   "loopStart, loopEnd)");
        // Each key may appear once. Keys that are not given keep their BankDef defaults.
        std::map<std::string, int> given;
        for (size_t i = 1; i + 1 < line.size(); i += 2) {
            const std::string& key = line[i].text;
            if (!given.emplace(key, 1).second) return fail(line[i], quote(key) + " is already given");
            const Token& v = line[i + 1];
            bool ok = true;
            if (key == "flags")
                ok = number(v, 0, 255, "a flags byte", &bank->flags);
            else if (key == "rootKey")
                ok = number(v, -128, 127, "a root key", &bank->rootKey);
            else if (key == "offset")
                ok = number(v, 0, UINT32_MAX, "a bank file offset", &bank->offset);
            else if (key == "loopStart")
                ok = number(v, 0, UINT32_MAX, "a loop start", &bank->loopStart);
            else if (key == "loopEnd")
                ok = number(v, 0, UINT32_MAX, "a loop end", &bank->loopEnd);
            else
                return fail(line[i], "expected flags, rootKey, offset, loopStart or loopEnd, found " + quote(key));
            if (!ok) return false;
        }
        return true;
    }

    bool parseRoute(const Line& line) {
        RouteDef route;
        route.keyword = line[0];
        // A route needs source, "->" and destination. The gain is an optional fifth token; when it
        // is absent, RouteDef's default remains.
        if (line.size() < 4) return failAfter(line, "expected 'route SOURCE -> DESTINATION [GAIN]'");
        if (!checkName(line[1], "a source device name", error_)) return false;
        if (line[2].quoted || line[2].text != "->")
            return fail(line[2], "expected '->' between the source and the destination, found " + quote(line[2].text));
        if (!checkName(line[3], "a destination device name", error_)) return false;
        route.source = line[1];
        route.destination = line[3];
        if (line.size() >= 5 && !number(line[4], 0, 255, "a gain byte", &route.gain)) return false;
        if (line.size() > 5)
            return fail(line[5], "expected the end of the line after the gain, found " + quote(line[5].text));
        song_.routes.push_back(route);
        return true;
    }

    // The parser refers to the caller's lines and SongDef, so both must outlive the parse. at_ is
    // the one cursor that every reader advances.
    const std::vector<Line>& lines_;
    SongDef& song_;
    TextError* error_ = nullptr;
    size_t at_ = 0;
};

} // namespace

bool parseSong(const std::vector<Line>& lines, SongDef* song, TextError* error) {
    *song = SongDef{};
    return Parser(lines, song, error).parseSong();
}

} // namespace velmora::songtext
