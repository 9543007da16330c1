// Song text → image: tokenise into lines, parse the statements, then resolve
// names, expand the patterns and hand the result to the song builder.
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

#include "format/device_kinds.h"
#include "tools/common/wav_file.h"
#include "tools/songbuilder/song_builder.h"
#include "tools/songtext/columns.h"
#include "tools/songtext/notation.h"
#include "tools/songtext/song_text.h"

namespace velmora::songtext {

namespace {

constexpr int kMaxDevices = 254; // besides the master bus: the count is one byte
constexpr int kMaxRoutes = 255;
constexpr int kMaxTableRows = 65535;
constexpr int kMaxSlots = 10;

struct Token {
    std::string text = {};
    int line = 0;
    int column = 0;
    bool quoted = false;
};
using Line = std::vector<Token>; // never empty

struct PatternDef {
    Token name = {};
    std::vector<Token> columns = {};
    std::vector<std::vector<Token>> rows = {};
};

struct OrderEntry {
    Token name = {};
    int repeat = 1;
};

struct SetEntry {
    Token column = {};
    Token value = {};
};

struct SampleDef {
    Token keyword = {};
    int slot = 0;
    bool raw = false;
    Token path = {};
    int32_t decodedLength = 0;
    std::array<uint32_t, 8> format = kGsmFormat;
    std::vector<uint8_t> data = {};
};

struct BankDef {
    bool present = false;
    uint8_t flags = 0;
    int8_t rootKey = 0;
    uint32_t offset = 0;
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0;
};

struct DeviceDef {
    Token keyword = {};
    Token name = {};
    uint8_t kind = 0;
    bool master = false;
    uint16_t firstRow = 0;
    uint16_t lastRow = 65535;
    std::optional<int> channels = {};
    Token channelsValue = {};
    // 'rows N': the table is padded with empty rows to this length.
    std::optional<int> rows = {};
    Token rowsValue = {};
    Token bankKeyword = {};
    std::vector<PatternDef> patterns = {};
    std::vector<OrderEntry> order = {};
    std::vector<SetEntry> sets = {};
    std::vector<SampleDef> samples = {};
    BankDef bank = {};
};

struct RouteDef {
    Token keyword = {};
    Token source = {};
    Token destination = {};
    uint8_t gain = 255;
};

struct SongDef {
    uint8_t tag[4] = {'V', 'L', 'M', 'R'};
    uint8_t bpm = 120;
    uint8_t rowsPerBeat = 4;
    Token tempoValue = {}; // the later of 'bpm' and 'rowsPerBeat', for errors
    std::optional<int32_t> rowCount = {};
    std::optional<DeviceDef> master = {};
    std::vector<DeviceDef> devices = {};
    std::vector<PatternDef> patterns = {};
    std::vector<RouteDef> routes = {};
    Token renderOrderKeyword = {};
    std::vector<Token> renderOrder = {};
};

bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool isBlankCell(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c == '.'; });
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string quote(const std::string& text) { return "'" + text + "'"; }

std::string counted(size_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

class Compiler {
public:
    Compiler(const std::string& fileName, const std::string& baseDirectory)
        : fileName_(fileName), baseDirectory_(baseDirectory) {}

    bool run(const std::string& text, std::vector<uint8_t>* image) {
        if (!tokenize(text) || !parseSong()) return false;
        builder::SongSpec songSpec;
        if (!resolve(&songSpec)) return false;
        *image = builder::buildImage(songSpec);
        return true;
    }

    const std::string& error() const { return error_; }

private:
    // ---- errors

    bool failAt(int line, int column, const std::string& message) {
        error_ = fileName_ + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message;
        return false;
    }
    bool fail(const Token& at, const std::string& message) { return failAt(at.line, at.column, message); }
    // For something missing at the end of a line: points just past its last token.
    bool failAfter(const Line& line, const std::string& message) {
        const Token& last = line.back();
        return failAt(last.line, last.column + static_cast<int>(last.text.size()) + (last.quoted ? 2 : 0) + 1,
                      message);
    }

    // ---- tokens

    bool tokenize(const std::string& text) {
        int lineNumber = 0;
        size_t start = 0;
        while (start <= text.size()) {
            size_t stop = text.find('\n', start);
            if (stop == std::string::npos) stop = text.size();
            ++lineNumber;
            Line line;
            size_t i = start;
            while (i < stop) {
                const char c = text[i];
                if (c == ' ' || c == '\t' || c == '\r') {
                    ++i;
                    continue;
                }
                if (c == '#') break; // a comment runs to the end of the line
                Token token;
                token.line = lineNumber;
                token.column = static_cast<int>(i - start) + 1;
                if (c == '"') {
                    const size_t close = text.find('"', i + 1);
                    if (close == std::string::npos || close >= stop)
                        return failAt(lineNumber, token.column, "unterminated string: expected a closing '\"'");
                    token.text = text.substr(i + 1, close - i - 1);
                    token.quoted = true;
                    i = close + 1;
                } else {
                    size_t end = i;
                    while (end < stop && text[end] != ' ' && text[end] != '\t' && text[end] != '\r') ++end;
                    token.text = text.substr(i, end - i);
                    i = end;
                }
                line.push_back(std::move(token));
            }
            if (!line.empty()) lines_.push_back(std::move(line));
            start = stop + 1;
        }
        return true;
    }

    bool number(const Token& token, int64_t min, int64_t max, const std::string& what, int64_t* value) {
        const std::string& t = token.text;
        bool ok = !token.quoted && !t.empty() && t.size() <= 12;
        size_t digits = (ok && t[0] == '-' && min < 0) ? 1 : 0;
        ok = ok && digits < t.size() &&
             std::all_of(t.begin() + static_cast<long>(digits), t.end(),
                         [](char c) { return c >= '0' && c <= '9'; });
        if (ok) {
            *value = std::stoll(t);
            ok = *value >= min && *value <= max;
        }
        if (!ok)
            return fail(token, "expected " + what + " (" + std::to_string(min) + ".." + std::to_string(max) +
                                   "), found " + quote(t));
        return true;
    }

    template <typename T>
    bool numberInto(const Token& token, int64_t min, int64_t max, const std::string& what, T* out) {
        int64_t value = 0;
        if (!number(token, min, max, what, &value)) return false;
        *out = static_cast<T>(value);
        return true;
    }

    bool name(const Token& token, const std::string& what) {
        const std::string& t = token.text;
        if (token.quoted || t.empty() || !isNameStart(t[0]) || !std::all_of(t.begin(), t.end(), isNameChar))
            return fail(token, "expected " + what + " (letters, digits and '_', not starting with a digit), found " +
                                   quote(t));
        return true;
    }

    // The line must hold exactly `count` tokens; `usage` says what they are.
    bool expectTokens(const Line& line, size_t count, const std::string& usage) {
        if (line.size() < count) return failAfter(line, "expected " + usage);
        if (line.size() > count)
            return fail(line[count], "expected the end of the line after " + usage + ", found " +
                                         quote(line[count].text));
        return true;
    }

    // ---- statements

    bool parseSong() {
        std::map<std::string, int> seen; // header statements given once
        while (at_ < lines_.size()) {
            const Line& line = lines_[at_++];
            const Token& keyword = line[0];
            const std::string& k = keyword.quoted ? std::string() : keyword.text;
            if (k == "tag" || k == "bpm" || k == "rowsPerBeat" || k == "rows") {
                auto [it, fresh] = seen.emplace(k, keyword.line);
                if (!fresh)
                    return fail(keyword, quote(k) + " is already given at line " + std::to_string(it->second));
            }
            if (k == "tag") {
                if (!parseTag(line)) return false;
            } else if (k == "bpm") {
                if (!expectTokens(line, 2, "'bpm' and a tempo") ||
                    !numberInto(line[1], 1, 255, "beats per minute", &song_.bpm))
                    return false;
                song_.tempoValue = line[1];
            } else if (k == "rowsPerBeat") {
                if (!expectTokens(line, 2, "'rowsPerBeat' and a count") ||
                    !numberInto(line[1], 1, 255, "rows per beat", &song_.rowsPerBeat))
                    return false;
                song_.tempoValue = line[1];
            } else if (k == "rows") {
                int32_t rows = 0;
                if (!expectTokens(line, 2, "'rows' and the song length") ||
                    !numberInto(line[1], INT32_MIN, INT32_MAX, "song length in rows", &rows))
                    return false;
                song_.rowCount = rows;
            } else if (k == "master") {
                if (song_.master)
                    return fail(keyword, "the master block is already given at line " +
                                             std::to_string(song_.master->keyword.line));
                if (!expectTokens(line, 1, "'master'")) return false;
                DeviceDef master;
                master.keyword = keyword;
                master.master = true;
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
                if (song_.renderOrder.empty()) song_.renderOrderKeyword = keyword;
                for (size_t i = 1; i < line.size(); ++i) {
                    if (!name(line[i], "a device name")) return false;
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

    bool parseTag(const Line& line) {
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
        std::memcpy(song_.tag, line[1].text.data(), 4);
        return true;
    }

    bool parseDeviceHead(const Line& line, DeviceDef* device) {
        device->keyword = line[0];
        if (line.size() < 2) return failAfter(line, "expected a device name after 'device'");
        if (!name(line[1], "a device name")) return false;
        if (line[1].text == "master")
            return fail(line[1], "'master' names the master bus: expected another device name");
        if (line.size() < 3) return failAfter(line, "expected a device kind after the name (UnisonSynth, Reverb, ...)");
        if (!expectTokens(line, 3, "'device', a name and a kind")) return false;
        device->name = line[1];
        if (!kindByName(line[2].text, &device->kind))
            return fail(line[2], "expected a device kind (DrumGenerator, DriveClipper, StereoFilter, StereoDelay, "
                                 "InstantCompressor, ModulatedDelay, ThreeBandEq, Wavefolder, PolySynth, Sampler, "
                                 "Stutter, UnisonSynth, Reverb, GrainSampler or MultiChorus), found " +
                                     quote(line[2].text));
        return true;
    }

    // Statements of a device or master block, up to its 'end'.
    bool parseDeviceBody(DeviceDef* device) {
        const std::string what = device->master ? std::string("the master block") : "device " + quote(device->name.text);
        while (true) {
            if (at_ >= lines_.size())
                return fail(device->keyword, what + " is not closed: expected 'end' before the end of the file");
            const Line& line = lines_[at_++];
            const Token& keyword = line[0];
            const std::string& k = keyword.quoted ? std::string() : keyword.text;
            if (k == "end") return expectTokens(line, 1, "'end'");
            if (k == "set") {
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
                if (!numberInto(line[1], 0, 65535, "a row number", field)) return false;
            } else if (k == "rows") {
                int rows = 0;
                if (!expectTokens(line, 2, "'rows' and a row count") ||
                    !numberInto(line[1], 0, kMaxTableRows, "a row count", &rows))
                    return false;
                device->rows = rows;
                device->rowsValue = line[1];
            } else if (!device->master && k == "channels") {
                int channels = 0;
                if (!expectTokens(line, 2, "'channels' and a count")) return false;
                if (kindHasChannels(device->kind)) {
                    if (!numberInto(line[1], 0, 10, "a channel count", &channels)) return false;
                } else if (!numberInto(line[1], 0, 255, "a channel byte", &channels)) {
                    return false;
                }
                device->channels = channels;
                device->channelsValue = line[1];
            } else if (!device->master && k == "sample") {
                if (device->kind != kind::Sampler)
                    return fail(keyword, "samples belong to a Sampler; " + what + " is a " +
                                             kindInfo(device->kind).name);
                if (!parseSample(line, device)) return false;
            } else if (!device->master && k == "bank") {
                if (device->kind != kind::GrainSampler)
                    return fail(keyword, "a bank header belongs to a GrainSampler; " + what + " is a " +
                                             kindInfo(device->kind).name);
                if (device->bank.present)
                    return fail(keyword, "the bank header is already given at line " +
                                             std::to_string(device->bankKeyword.line));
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
        if (star != std::string::npos) {
            entry.name.text = token.text.substr(0, star);
            Token count = token;
            count.text = token.text.substr(star + 1);
            count.column = token.column + static_cast<int>(star) + 1;
            if (!numberInto(count, 1, kMaxTableRows, "a repeat count after '*'", &entry.repeat)) return false;
        }
        if (!name(entry.name, "a pattern name (optionally followed by '*' and a repeat count)")) return false;
        order->push_back(entry);
        return true;
    }

    bool parsePattern(const Line& head, PatternDef* pattern) {
        if (head.size() < 2) return failAfter(head, "expected a pattern name after 'pattern'");
        if (!name(head[1], "a pattern name") || !expectTokens(head, 2, "'pattern' and a name")) return false;
        pattern->name = head[1];
        bool haveColumns = false;
        while (true) {
            if (at_ >= lines_.size())
                return fail(head[0], "pattern " + quote(pattern->name.text) +
                                         " is not closed: expected 'end' before the end of the file");
            const Line& line = lines_[at_++];
            const Token& first = line[0];
            if (!first.quoted && first.text == "end") {
                if (!expectTokens(line, 1, "'end'")) return false;
                if (!haveColumns) return fail(first, "expected a 'columns' line before the pattern's 'end'");
                if (pattern->rows.empty()) return fail(first, "expected at least one row before the pattern's 'end'");
                return true;
            }
            if (!first.quoted && first.text == "columns") {
                if (haveColumns) return fail(first, "the pattern's columns are already given");
                if (line.size() < 2) return failAfter(line, "expected column names after 'columns'");
                pattern->columns.assign(line.begin() + 1, line.end());
                haveColumns = true;
                continue;
            }
            if (!haveColumns)
                return fail(first, "expected 'columns' and the column names as the pattern's first line, found " +
                                       quote(first.text));
            const size_t cells = pattern->columns.size();
            const std::string expected = "expected " + counted(cells, "cell") + ", one per column; found ";
            if (line.size() < cells) return failAfter(line, expected + std::to_string(line.size()));
            if (line.size() > cells) return fail(line[cells], expected + std::to_string(line.size()));
            pattern->rows.push_back(line);
        }
    }

    bool addPattern(std::vector<PatternDef>* scope, PatternDef pattern) {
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
        if (!numberInto(line[1], 0, kMaxSlots - 1, "a sample slot", &sample.slot)) return false;
        for (const SampleDef& s : device->samples)
            if (s.slot == sample.slot)
                return fail(line[1], "sample slot " + std::to_string(sample.slot) + " is already used at line " +
                                         std::to_string(s.keyword.line));
        if (line.size() < 3) return failAfter(line, "expected a WAV file name in double quotes, or 'raw'");
        if (!expectTokens(line, 3, "'sample', a slot and a file")) return false;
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
            if (k == "end") {
                if (!expectTokens(line, 1, "'end'")) return false;
                if (!haveDecoded) return fail(keyword, "expected 'decodedLength' before the raw sample's 'end'");
                if (sample->data.empty()) return fail(keyword, "expected 'data' before the raw sample's 'end'");
                return true;
            }
            if (k == "decodedLength") {
                if (!expectTokens(line, 2, "'decodedLength' and a byte count") ||
                    !numberInto(line[1], INT32_MIN, INT32_MAX, "a decoded length in bytes", &sample->decodedLength))
                    return false;
                haveDecoded = true;
            } else if (k == "format") {
                if (!expectTokens(line, 9,
                                  "'format' and 8 numbers (tag, channels, rate, bytes per second, block "
                                  "alignment, bits per sample, extra size, samples per block)"))
                    return false;
                for (size_t i = 0; i < 8; ++i) {
                    const int64_t max = kFormatFieldBytes[i] == 2 ? 65535 : UINT32_MAX;
                    if (!numberInto(line[i + 1], 0, max, "a format field", &sample->format[i])) return false;
                }
            } else if (k == "data") {
                if (line.size() < 2) return failAfter(line, "expected hex bytes after 'data'");
                for (size_t i = 1; i < line.size(); ++i) {
                    const std::string& h = line[i].text;
                    for (size_t j = 0; j < h.size(); ++j) {
                        if (hexDigit(h[j]) < 0) {
                            Token bad = line[i];
                            bad.column += static_cast<int>(j);
                            return fail(bad, "expected hex digits, found " + quote(h.substr(j, 1)));
                        }
                    }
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
        bank->present = true;
        if (line.size() < 3 || line.size() % 2 == 0)
            return failAfter(line, "expected key and value pairs after 'bank' (flags, rootKey, offset, "
                                   "loopStart, loopEnd)");
        std::map<std::string, int> given;
        for (size_t i = 1; i + 1 < line.size(); i += 2) {
            const std::string& key = line[i].text;
            if (!given.emplace(key, 1).second) return fail(line[i], quote(key) + " is already given");
            const Token& v = line[i + 1];
            bool ok = true;
            if (key == "flags") ok = numberInto(v, 0, 255, "a flags byte", &bank->flags);
            else if (key == "rootKey") ok = numberInto(v, -128, 127, "a root key", &bank->rootKey);
            else if (key == "offset") ok = numberInto(v, 0, UINT32_MAX, "a bank file offset", &bank->offset);
            else if (key == "loopStart") ok = numberInto(v, 0, UINT32_MAX, "a loop start", &bank->loopStart);
            else if (key == "loopEnd") ok = numberInto(v, 0, UINT32_MAX, "a loop end", &bank->loopEnd);
            else
                return fail(line[i], "expected flags, rootKey, offset, loopStart or loopEnd, found " + quote(key));
            if (!ok) return false;
        }
        return true;
    }

    bool parseRoute(const Line& line) {
        RouteDef route;
        route.keyword = line[0];
        if (line.size() < 4) return failAfter(line, "expected 'route SOURCE -> DESTINATION [GAIN]'");
        if (!name(line[1], "a source device name")) return false;
        if (line[2].quoted || line[2].text != "->")
            return fail(line[2], "expected '->' between the source and the destination, found " + quote(line[2].text));
        if (!name(line[3], "a destination device name")) return false;
        route.source = line[1];
        route.destination = line[3];
        if (line.size() >= 5 && !numberInto(line[4], 0, 255, "a gain byte", &route.gain)) return false;
        if (line.size() > 5) return fail(line[5], "expected the end of the line after the gain, found " +
                                                      quote(line[5].text));
        song_.routes.push_back(route);
        return true;
    }

    // ---- resolution

    bool resolve(builder::SongSpec* songSpec) {
        std::memcpy(songSpec->tag, song_.tag, 4);
        songSpec->bpm = song_.bpm;
        songSpec->rowsPerBeat = song_.rowsPerBeat;
        // A row must fit the 88200-frame mix buffer: 2646000 / (bpm × rows per beat).
        if (song_.bpm * song_.rowsPerBeat < 30)
            return fail(song_.tempoValue, "expected bpm × rowsPerBeat of at least 30, found " +
                                              std::to_string(song_.bpm) + " × " + std::to_string(song_.rowsPerBeat));

        std::map<std::string, int> index{{"master", 0}};
        for (size_t i = 0; i < song_.devices.size(); ++i) {
            const DeviceDef& d = song_.devices[i];
            if (static_cast<int>(i) >= kMaxDevices)
                return fail(d.keyword, "too many devices: an image holds at most " + std::to_string(kMaxDevices) +
                                           " besides the master bus");
            auto [it, fresh] = index.emplace(d.name.text, static_cast<int>(i) + 1);
            if (!fresh)
                return fail(d.name, "device name " + quote(d.name.text) + " is already used at line " +
                                        std::to_string(song_.devices[static_cast<size_t>(it->second) - 1].name.line));
        }

        size_t longest = 0;
        if (song_.master) {
            std::vector<std::vector<uint8_t>> lanes;
            if (!expandTable(*song_.master, masterColumns(), &lanes)) return false;
            for (const auto& row : lanes) {
                songSpec->volumeLane.push_back(row[0]);
                songSpec->rowsPerBeatLane.push_back(row[1]);
                songSpec->tempoLane.push_back(row[2]);
            }
            longest = lanes.size();
        }
        for (const DeviceDef& d : song_.devices) {
            builder::DeviceSpec device;
            device.kind = d.kind;
            device.firstRow = d.firstRow;
            device.lastRow = d.lastRow;
            const int channels = d.channels.value_or(defaultChannels(d.kind));
            device.channels = static_cast<uint8_t>(channels);
            if (!expandTable(d, kindColumns(d.kind, channels), &device.rows)) return false;
            if (!song_.master) longest = std::max(longest, device.rows.size());
            if (d.kind == kind::Sampler && !sampleSection(d, &device.prefix)) return false;
            if (d.kind == kind::GrainSampler)
                device.prefix = builder::bankWaveHeader(d.bank.flags, d.bank.rootKey, d.bank.offset,
                                                        d.bank.loopStart, d.bank.loopEnd);
            songSpec->devices.push_back(std::move(device));
        }
        songSpec->rowCount = song_.rowCount.value_or(static_cast<int32_t>(longest));

        for (size_t r = 0; r < song_.routes.size(); ++r) {
            const RouteDef& route = song_.routes[r];
            if (static_cast<int>(r) >= kMaxRoutes)
                return fail(route.keyword, "too many routes: an image holds at most " + std::to_string(kMaxRoutes));
            builder::RouteSpec out;
            out.gain = route.gain;
            if (!deviceIndex(index, route.source, &out.source) ||
                !deviceIndex(index, route.destination, &out.destination))
                return false;
            songSpec->routes.push_back(out);
        }

        const size_t deviceCount = song_.devices.size() + 1;
        if (song_.renderOrder.empty()) {
            songSpec->renderOrder = builder::deriveRenderOrder(deviceCount, songSpec->routes);
        } else {
            std::vector<int> placedAt(deviceCount, 0);
            for (const Token& t : song_.renderOrder) {
                uint8_t d = 0;
                if (!deviceIndex(index, t, &d)) return false;
                if (placedAt[d] != 0)
                    return fail(t, "device " + quote(t.text) + " is already in the render order at line " +
                                       std::to_string(placedAt[d]));
                placedAt[d] = t.line;
                songSpec->renderOrder.push_back(d);
            }
            for (size_t d = 0; d < deviceCount; ++d) {
                if (placedAt[d] == 0) {
                    const std::string missing = d == 0 ? "master" : song_.devices[d - 1].name.text;
                    return fail(song_.renderOrderKeyword,
                                "expected every device in the render order; " + quote(missing) + " is missing");
                }
            }
            if (songSpec->renderOrder.back() != 0)
                return fail(song_.renderOrder.back(), "expected 'master' last in the render order, found " +
                                                          quote(song_.renderOrder.back().text));
        }
        return true;
    }

    bool deviceIndex(const std::map<std::string, int>& index, const Token& token, uint8_t* device) {
        const auto it = index.find(token.text);
        if (it == index.end())
            return fail(token, "unknown device " + quote(token.text) + ": expected 'master' or a device name");
        *device = static_cast<uint8_t>(it->second);
        return true;
    }

    const PatternDef* findPattern(const DeviceDef& device, const std::string& patternName) const {
        for (const PatternDef& p : device.patterns)
            if (p.name.text == patternName) return &p;
        for (const PatternDef& p : song_.patterns)
            if (p.name.text == patternName) return &p;
        return nullptr;
    }

    std::string describe(const DeviceDef& device, int channels) const {
        if (device.master) return "the master lanes";
        std::string text = "device " + quote(device.name.text) + " (" + kindInfo(device.kind).name;
        if (kindHasChannels(device.kind))
            text += ", " + std::to_string(channels) + (channels == 1 ? " channel" : " channels");
        return text + ")";
    }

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

    bool cellValue(const Token& cell, const Column& column, uint8_t* value) {
        const std::string& t = cell.text;
        if (!cell.quoted && isBlankCell(t)) {
            *value = column.blank;
            return true;
        }
        if (column.note && !cell.quoted) {
            if (t == "off") {
                *value = 255;
                return true;
            }
            if (parseNoteName(t, value)) return true;
            if (!t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return numberInto(cell, 0, 255, "a note byte", value);
            return fail(cell, "expected a note (C-4, D#3), 'off', '.' or a note byte for column " + column.name +
                                  ", found " + quote(t));
        }
        int64_t v = 0;
        if (cell.quoted || t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            t.size() > 3 || (v = std::stoll(t)) > 255)
            return fail(cell, "expected a number 0..255 or '.' for column " + column.name + ", found " + quote(t));
        *value = static_cast<uint8_t>(v);
        return true;
    }

    // Rows of a device or of the master lanes: the order list's patterns back to
    // back, then the 'set' values in the first row.
    bool expandTable(const DeviceDef& device, const std::vector<Column>& columns,
                     std::vector<std::vector<uint8_t>>* rows) {
        const int channels = device.channels.value_or(defaultChannels(device.kind));
        std::vector<uint8_t> blankRow;
        for (const Column& c : columns) blankRow.push_back(c.blank);

        std::map<const PatternDef*, std::vector<std::vector<uint8_t>>> expanded;
        const PatternDef* firstPattern = nullptr;
        for (const OrderEntry& entry : device.order) {
            const PatternDef* pattern = findPattern(device, entry.name.text);
            if (!pattern)
                return fail(entry.name, "unknown pattern " + quote(entry.name.text) + ": expected a pattern defined in " +
                                            (device.master ? "the master block" : "device " + quote(device.name.text)) +
                                            " or at the top level");
            if (!firstPattern) firstPattern = pattern;
            auto found = expanded.find(pattern);
            if (found == expanded.end()) {
                std::vector<std::vector<uint8_t>> patternRows;
                if (!expandPattern(*pattern, device, columns, channels, blankRow, &patternRows)) return false;
                found = expanded.emplace(pattern, std::move(patternRows)).first;
            }
            for (int r = 0; r < entry.repeat; ++r) {
                if (rows->size() + found->second.size() > static_cast<size_t>(kMaxTableRows))
                    return fail(entry.name, "the order list makes " + describe(device, channels) +
                                                " longer than " + std::to_string(kMaxTableRows) + " rows");
                rows->insert(rows->end(), found->second.begin(), found->second.end());
            }
        }

        if (!device.sets.empty() && rows->empty()) rows->push_back(blankRow);
        std::vector<int> setAt(columns.size(), 0);
        for (const SetEntry& set : device.sets) {
            size_t c = 0;
            if (!columnIndex(columns, set.column, device, channels, &c)) return false;
            if (setAt[c] != 0)
                return fail(set.column, "column " + set.column.text + " is already set at line " +
                                            std::to_string(setAt[c]));
            setAt[c] = set.column.line;
            if ((*rows)[0][c] != columns[c].blank)
                return fail(set.column, "column " + set.column.text + " is already given in the first row by pattern " +
                                            quote(firstPattern->name.text));
            if (!cellValue(set.value, columns[c], &(*rows)[0][c])) return false;
        }
        if (device.rows) {
            if (rows->size() > static_cast<size_t>(*device.rows))
                return fail(device.rowsValue, "expected at least " + std::to_string(rows->size()) +
                                                  " rows, as many as the patterns and 'set' give");
            rows->resize(static_cast<size_t>(*device.rows), blankRow);
        }
        return true;
    }

    bool expandPattern(const PatternDef& pattern, const DeviceDef& device, const std::vector<Column>& columns,
                       int channels, const std::vector<uint8_t>& blankRow, std::vector<std::vector<uint8_t>>* rows) {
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
            for (size_t i = 0; i < cells.size(); ++i)
                if (!cellValue(cells[i], columns[map[i]], &row[map[i]])) return false;
            rows->push_back(std::move(row));
        }
        return true;
    }

    bool sampleSection(const DeviceDef& device, std::vector<uint8_t>* section) {
        std::vector<std::vector<uint8_t>> entries;
        for (const SampleDef& sample : device.samples) {
            if (sample.raw) {
                std::vector<uint8_t> entry;
                entry.push_back(static_cast<uint8_t>(sample.slot));
                appendLittleEndian(&entry, static_cast<uint32_t>(sample.data.size()), 4);
                appendLittleEndian(&entry, static_cast<uint32_t>(sample.decodedLength), 4);
                for (size_t i = 0; i < 8; ++i) appendLittleEndian(&entry, sample.format[i], kFormatFieldBytes[i]);
                entry.insert(entry.end(), sample.data.begin(), sample.data.end());
                entries.push_back(std::move(entry));
                continue;
            }
            std::filesystem::path path(sample.path.text);
            if (path.is_relative() && !baseDirectory_.empty()) path = std::filesystem::path(baseDirectory_) / path;
            WavData wav;
            std::string problem;
            if (!readWavFile(path.string(), &wav, &problem))
                return fail(sample.path, "cannot read WAV file " + quote(path.string()) + ": " + problem);
            if (wav.formatTag != 1 || wav.bitsPerSample != 16 || wav.channels != 1 || wav.sampleRate != 22050)
                return fail(sample.path, "WAV file " + quote(path.string()) +
                                             ": expected 16-bit PCM, mono, 22050 Hz; found format " +
                                             std::to_string(wav.formatTag) + ", " + std::to_string(wav.bitsPerSample) +
                                             " bits, " + std::to_string(wav.channels) + " channels, " +
                                             std::to_string(wav.sampleRate) + " Hz");
            if (wav.samples.empty())
                return fail(sample.path, "WAV file " + quote(path.string()) + ": expected at least one sample");
            entries.push_back(builder::gsmSampleEntry(static_cast<uint8_t>(sample.slot), wav.samples));
        }
        *section = builder::sampleSection(entries);
        return true;
    }

    static void appendLittleEndian(std::vector<uint8_t>* out, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
    }

    std::string fileName_;
    std::string baseDirectory_;
    std::string error_ = {};
    std::vector<Line> lines_ = {};
    size_t at_ = 0;
    SongDef song_ = {};
};

} // namespace

bool compileSong(const std::string& text, const std::string& fileName, const std::string& baseDirectory,
                 std::vector<uint8_t>* image, std::string* error) {
    Compiler compiler(fileName, baseDirectory);
    if (compiler.run(text, image)) return true;
    *error = compiler.error();
    return false;
}

bool compileSongFile(const std::string& path, std::vector<uint8_t>* image, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return compileSong(text, path, std::filesystem::path(path).parent_path().string(), image, error);
}

} // namespace velmora::songtext
