#pragma once
// The one wave the granular instrument takes from a General MIDI bank file
// (gm.dls). Only the bytes at the song's offset are read: a u32 byte count,
// then that many bytes of 16-bit little-endian mono samples.
#include <cstdint>
#include <filesystem>
#include <vector>

namespace velmora {

struct EngineOptions;

struct BankWave {
    // A bank file was opened; without one the instrument stays silent.
    bool present = false;
    // The bank's byte count >> 1: the sample count the instrument plays with.
    uint32_t count = 0;
    // The part of those samples the file actually held. A short file (or an
    // absurd byte count) never makes us allocate more than it can supply;
    // the samples it lacks read as 0, as if the storage had been zero-filled.
    std::vector<int16_t> samples = {};

    int16_t at(int64_t index) const {
        return index >= 0 && static_cast<uint64_t>(index) < samples.size() ? samples[static_cast<size_t>(index)]
                                                                           : int16_t{0};
    }
};

// The files tried, in order: EngineOptions::bankFile alone when set;
// otherwise drivers/gm.dls, then drivers/etc/gm.dls under the system
// directory (EngineOptions::systemDir, else $VELMORA_SYSTEM_DIR, else
// defaultSystemDirectory()).
std::vector<std::filesystem::path> bankCandidates(const EngineOptions* options);

// The system directory of the platform: the directory fixed at build time on
// Linux, GetSystemDirectory on Windows.
std::filesystem::path defaultSystemDirectory();

// The system directory the lookup uses when no bank file is named.
std::filesystem::path bankSystemDirectory(const EngineOptions* options);

// Reads the wave at `bankOffset` from `file`. False (and no wave) when the
// file cannot be opened; a file too short for the offset or the count gives
// a wave whose missing samples are 0.
bool readBankWave(const std::filesystem::path& file, uint32_t bankOffset, BankWave& wave);

// Opens the first candidate that exists and reads the wave from it. False
// when none opens; `wave` is then empty.
bool loadBankWave(BankWave& wave, const EngineOptions* options, uint32_t bankOffset);

} // namespace velmora
