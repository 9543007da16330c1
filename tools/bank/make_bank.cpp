// Writes the stand-in songs' bank file: velmora-bank WAVE.wav OUT.dls
// The granular instrument reads one wave from the bank at a byte offset the
// song names; the songs name 76, the offset of the only wave's data in a bank
// written by writeBankFile, and this tool refuses to write any other layout.
#include <cstdio>
#include <vector>

#include "tools/songbuilder/song_builder.h"

namespace {
constexpr uint32_t kSongBankOffset = 76;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: velmora-bank WAVE.wav OUT.dls\n");
        return 2;
    }
    std::vector<int16_t> wave;
    if (!velmora::builder::readMonoWav16(argv[1], wave)) {
        std::fprintf(stderr, "velmora-bank: %s is not a 16-bit mono WAV file\n", argv[1]);
        return 1;
    }
    uint32_t offset = 0;
    if (!velmora::builder::writeBankFile(argv[2], wave, &offset)) {
        std::fprintf(stderr, "velmora-bank: cannot write %s\n", argv[2]);
        return 1;
    }
    if (offset != kSongBankOffset) {
        std::fprintf(stderr, "velmora-bank: the wave landed at offset %u, the songs read %u\n", offset,
                     kSongBankOffset);
        return 1;
    }
    return 0;
}
