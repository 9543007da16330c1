// Writes the stand-in song images: velmora-standins OUTPUT_DIR
#include <cstdio>
#include <fstream>
#include <string>

#include "tools/songbuilder/song_builder.h"

namespace {

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // This reports the stream state after the write, so a failed open and a failed write both give
    // false.
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    // With no argument, the images go to "songs" relative to the current directory; the ofstream
    // does not create a missing directory.
    const std::string directory = argc > 1 ? argv[1] : "songs";
    const struct {
        const char* name;
        int32_t rows;
    } songs[] = {{"velmora-compo", 2160}, {"velmora-final", 2704}};
    for (const auto& song : songs) {
        // Both images come from the same skeleton builder and differ only in the row count passed
        // in.
        const velmora::builder::SongSpec spec = velmora::builder::swingSkeleton(song.rows);
        const std::string path = directory + "/" + song.name + ".bin";
        // The first write that fails ends the run with status 1, and files already written stay in
        // place.
        if (!writeFile(path, velmora::builder::buildImage(spec))) {
            std::fprintf(stderr, "velmora-standins: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
