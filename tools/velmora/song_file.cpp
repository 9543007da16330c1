/*
 * Reads a song image from disk, parses and validates it and, when asked, builds its engine,
 * printing every failure on stderr under one prefix; beside that it checks a --bank file, warns
 * when a granular instrument will find no bank, and counts sampler slots without a decoder.
 * loadSongFile fills song->image and passes it on to loadSongImage, which parses into song->parsed
 * and validates before building, so an engine is made only from a song that passed both.
 * sampleDecoding and its warning need an engine already built.
 */
#include "tools/velmora/song_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "format/device_kinds.h"
#include "instruments/sampler.h"
#include "format/validator.h"
#include "instruments/bank_wave.h"

namespace velmora::tool {

namespace {
// A song image of the format is at most a few megabytes; refuse to read
// anything absurdly large into memory.
constexpr std::streamoff kMaxImageBytes = 256ll << 20;
} // namespace

bool readFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    std::error_code ignored;
    // Tested first, so that a directory gets its own reason.
    if (std::filesystem::is_directory(path, ignored)) {
        *error = "is a directory";
        return false;
    }
    // Opened at the end, so tellg gives the size; seekg(0) returns to the start before reading.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        *error = std::strerror(errno);
        return false;
    }
    const std::streamoff size = in.tellg();
    if (size < 0) {
        *error = "cannot read";
        return false;
    }
    // kMaxImageBytes is 256 MiB; an empty file passes with no bytes read.
    if (size > kMaxImageBytes) {
        *error = "file too large for a song image";
        return false;
    }
    in.seekg(0);
    bytes->resize(static_cast<size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes->data()), size)) {
        *error = "cannot read";
        return false;
    }
    return true;
}

namespace {
std::string messagePrefix(const char* command, const std::string& path) {
    // For example "velmora render: song.vlm: ", or "velmora: song.vlm: " with no command.
    return (command != nullptr ? std::string("velmora ") + command : std::string("velmora")) + ": " + path + ": ";
}
} // namespace

bool loadSongFile(const std::string& path, const EngineOptions& options, LoadedSong* song, bool buildEngine,
                  const char* command) {
    std::string error;
    if (!readFile(path, &song->image, &error)) {
        std::fprintf(stderr, "%s%s\n", messagePrefix(command, path).c_str(), error.c_str());
        return false;
    }
    return loadSongImage(path, options, song, buildEngine, command);
}

bool loadSongImage(const std::string& path, const EngineOptions& options, LoadedSong* song, bool buildEngine,
                   const char* command) {
    const std::string prefix = messagePrefix(command, path);
    SongImage& parsed = song->parsed;
    ImageError parseError;
    if (!parseImage(song->image.data(), song->image.size(), parsed, &parseError)) {
        std::fprintf(stderr, "%sbyte %zu: %s\n", prefix.c_str(), parseError.offset, parseError.message.c_str());
        return false;
    }
    const std::vector<Violation> violations = validateSong(parsed);
    if (!violations.empty()) {
        // At most ten violations are printed: with 13, the last line is "3 more problems".
        const size_t shown = violations.size() < 10 ? violations.size() : 10;
        for (size_t i = 0; i < shown; ++i)
            std::fprintf(stderr, "%s%s\n", prefix.c_str(), violations[i].describe().c_str());
        if (violations.size() > shown)
            std::fprintf(stderr, "%s%zu more problems\n", prefix.c_str(), violations.size() - shown);
        return false;
    }
    // Without buildEngine, song->engine is left as it was.
    if (buildEngine) song->engine = Engine::load(parsed, options);
    return true;
}

bool checkBankFile(const std::string& path, const char* command) {
    std::error_code ignored;
    const char* reason = nullptr;
    char magic[4] = {};
    std::ifstream in;
    if (std::filesystem::is_directory(path, ignored)) {
        reason = "is a directory";
    } else if (in.open(path, std::ios::binary), !in) {
        reason = std::strerror(errno);
    } else if (!in.read(magic, sizeof magic) || std::memcmp(magic, "RIFF", sizeof magic) != 0) {
        reason = "not a RIFF file";
    }
    if (reason == nullptr) return true;
    std::fprintf(stderr, "velmora %s: bank file %s: %s\n", command, path.c_str(), reason);
    return false;
}

void warnWithoutBank(const SongImage& song, const EngineOptions& options, const char* command) {
    if (options.bankFile) return; // checked by checkBankFile
    bool granular = false;
    for (const DeviceBlock& device : song.devices) granular = granular || device.kind == kind::GrainSampler;
    if (!granular) return;
    std::string looked;
    for (const std::filesystem::path& candidate : bankCandidates(&options)) {
        std::error_code ignored;
        // The first candidate that is a file and opens ends the search silently; every other
        // candidate is collected for the message.
        if (!std::filesystem::is_directory(candidate, ignored) && std::ifstream(candidate, std::ios::binary)) return;
        looked += (looked.empty() ? "" : ", ") + candidate.string();
    }
    std::fprintf(stderr, "velmora %s: warning: no bank file (looked for %s); the granular instrument stays silent\n",
                 command, looked.c_str());
}

SampleDecoding sampleDecoding(const Engine& engine) {
    SampleDecoding result;
    const DeviceGraph& graph = engine.graph();
    // Starts at device 1, skipping device 0; only sampler devices that exist are looked at.
    for (int d = 1; d < graph.deviceCount; ++d) {
        if (graph.kinds[static_cast<size_t>(d)] != kind::Sampler || !graph.devices[static_cast<size_t>(d)]) continue;
        const auto& sampler = static_cast<const Sampler&>(*graph.devices[static_cast<size_t>(d)]);
        for (uint8_t i = 0; i < kSamplerSlots; ++i) {
            const SampleSlot* slot = sampler.slot(i);
            // More than the one trailing zero: there were blocks to decode.
            if (slot->pcm.size() <= 1) continue;
            ++result.samples;
            if (slot->decoder == nullptr) {
                ++result.undecoded;
            } else if (result.decoders.find(slot->decoder) == std::string::npos) {
                result.decoders += (result.decoders.empty() ? "" : ", ") + std::string(slot->decoder);
            }
        }
    }
    return result;
}

// One line on stderr when samples could not be decoded on this system.
void warnUndecodedSamples(const Engine& engine, const char* command) {
    const SampleDecoding decoding = sampleDecoding(engine);
    // Prints nothing when every counted sample found a decoder or when there were no samples.
    if (decoding.undecoded > 0)
        std::fprintf(stderr,
                     "velmora %s: no GSM 06.10 decoder on this system took %d of the sampler's %d samples; "
                     "they play as silence\n",
                     command, decoding.undecoded, decoding.samples);
}

} // namespace velmora::tool
