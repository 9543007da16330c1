// velmora-compo / velmora-final: the same entry, a different song and banner.
#include "player/modes.h"

// The song image and its length are C-linkage symbols resolved at link time, so each program
// carries its own song.
extern "C" const unsigned char velmora_song_image[];
extern "C" const unsigned long long velmora_song_image_length;

int main(int argc, char** argv) {
#if defined(VELMORA_FINAL)
    // VELMORA_FINAL picks the identity at compile time; without it the program is the compo one.
    const velmora::ProgramIdentity& program = velmora::kFinalProgram;
#else
    const velmora::ProgramIdentity& program = velmora::kCompoProgram;
#endif
    const velmora::EmbeddedSong song{velmora_song_image, static_cast<size_t>(velmora_song_image_length)};
    return velmora::runProgram(program, song, argc, argv);
}
