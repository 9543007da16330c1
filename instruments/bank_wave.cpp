#include "instruments/bank_wave.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "engine/engine.h"

namespace velmora {

namespace fs = std::filesystem;

fs::path bankSystemDirectory(const EngineOptions* options) {
    if (options != nullptr && options->systemDir) return *options->systemDir;
    // An empty variable counts as unset: it would otherwise search the
    // current directory, which nobody means by it.
    const char* fromEnvironment = std::getenv("VELMORA_SYSTEM_DIR");
    if (fromEnvironment != nullptr && fromEnvironment[0] != '\0') return fs::path(fromEnvironment);
    return defaultSystemDirectory();
}

std::vector<fs::path> bankCandidates(const EngineOptions* options) {
    if (options != nullptr && options->bankFile) return {*options->bankFile};
    const fs::path system = bankSystemDirectory(options);
    return {system / "drivers" / "gm.dls", system / "drivers" / "etc" / "gm.dls"};
}

bool readBankWave(const fs::path& file, uint32_t bankOffset, BankWave& wave) {
    wave = BankWave{};
    std::error_code error;
    // A directory of that name is not a bank; try the next place.
    if (fs::is_directory(file, error)) return false;
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) return false;
    wave.present = true;

    // What the file holds from the offset on bounds every read and allocation.
    const uintmax_t size = fs::file_size(file, error);
    const uint64_t available = (!error && size > bankOffset) ? static_cast<uint64_t>(size - bankOffset) : 0;

    // The byte count: whatever bytes of it exist, the rest stay 0.
    uint8_t countBytes[4] = {};
    uint64_t countRead = 0;
    if (available > 0) {
        in.seekg(static_cast<std::streamoff>(bankOffset), std::ios::beg);
        in.read(reinterpret_cast<char*>(countBytes), static_cast<std::streamsize>(std::min<uint64_t>(4, available)));
        countRead = static_cast<uint64_t>(std::max<std::streamsize>(0, in.gcount()));
    }
    const uint32_t byteCount = static_cast<uint32_t>(countBytes[0]) | (static_cast<uint32_t>(countBytes[1]) << 8) |
                               (static_cast<uint32_t>(countBytes[2]) << 16) |
                               (static_cast<uint32_t>(countBytes[3]) << 24);
    wave.count = byteCount >> 1; // an odd final byte is dropped

    const uint64_t wanted = static_cast<uint64_t>(wave.count) * 2u;
    const uint64_t remaining = available > countRead ? available - countRead : 0;
    const uint64_t toRead = std::min(wanted, remaining);
    if (toRead == 0) return true;

    std::vector<uint8_t> bytes(static_cast<size_t>(toRead), 0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(toRead));
    const size_t got = static_cast<size_t>(std::max<std::streamsize>(0, in.gcount()));
    // Bytes land in zero-filled storage: a sample cut in half keeps its low byte.
    wave.samples.assign((got + 1) / 2, 0);
    for (size_t k = 0; k < wave.samples.size(); ++k) {
        const uint32_t low = bytes[2 * k];
        const uint32_t high = 2 * k + 1 < got ? bytes[2 * k + 1] : 0u;
        wave.samples[k] = static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
    }
    return true;
}

bool loadBankWave(BankWave& wave, const EngineOptions* options, uint32_t bankOffset) {
    wave = BankWave{};
    for (const fs::path& candidate : bankCandidates(options)) {
        if (readBankWave(candidate, bankOffset, wave)) return true;
    }
    wave = BankWave{};
    return false;
}

} // namespace velmora
