#pragma once
// A song file as the parser reads it: its statements, with the tokens they
// came from so that later steps can point at them. Names are not resolved
// and cells not read yet: that is the resolver's work.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/songtext/notation.h"
#include "tools/songtext/tokenizer.h"

namespace velmora::songtext {

// What an image can hold: device and route counts are bytes, table lengths
// 16-bit, and a sampler has ten slots.
constexpr int kMaxDevices = 254; // besides the master bus
constexpr int kMaxRoutes = 255;
constexpr int kMaxTableRows = 65535;
constexpr int kMaxSlots = 10;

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
    Token rowCountValue = {};
    std::optional<DeviceDef> master = {};
    std::vector<DeviceDef> devices = {};
    std::vector<PatternDef> patterns = {};
    std::vector<RouteDef> routes = {};
    Token renderOrderKeyword = {};
    std::vector<Token> renderOrder = {};
};

} // namespace velmora::songtext
