/*
 * Holds the help of every velmora subcommand in one static table, along with small helpers that
 * the subcommands share. These find a command's help, print the general usage or one command's
 * page with flags aligned in a column, spot -h or --help, read --threads, and name an output file
 * after its input. Usage lines, help lookups and help pages all read the same table, so an entry
 * added there appears in each of them.
 */
#include "tools/velmora/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "player/wav_writer.h"

namespace velmora::tool {

namespace {

// The --threads range the help states.
static_assert(kMaxRenderThreads == 256, "update the render help");

// printCommandHelp adds this after the description of each command whose arguments begin with the
// word SONG.
const char* const kSongText = "SONG is a song image or song text; text is compiled in memory first, and\n"
                              "compiler errors are reported as 'velmora build' reports them.";

// Shared option entries keep the wording identical across the commands that list them.
const OptionHelp kHelpOption = {"-h, --help", "show this text"};
#ifdef _WIN32
// DirectSound plays on the system's default device.
const OptionHelp kDeviceOption = {"--device NAME", "refused on Windows: the default device plays"};
#else
// On non-Windows builds, playback goes through ALSA, so the name is an ALSA device name.
const OptionHelp kDeviceOption = {"--device NAME", "the ALSA playback device (default: default)"};
#endif
const OptionHelp kBankOption = {"--bank FILE", "the bank file the granular instrument reads (a RIFF file)"};

// The table is a function-local static, built on first use, so no other static's initialization
// order matters. The pointers that findCommandHelp returns into it stay valid for the whole run.
const std::vector<CommandHelp>& commands() {
    // Each entry holds, in order, the name, the argument line, the one-line summary, the
    // description, the options, the output note and the example, as printCommandHelp prints them.
    static const std::vector<CommandHelp> list = {
        {"render",
         "SONG [-o OUT.wav] [--stems DIR] [--tail SECONDS|auto]\n"
         "                      [--solo NAME[,NAME]] [--mute NAME[,NAME]]\n"
         "                      [--bank FILE] [--threads N]",
         "render a song to a WAV file",
         "Renders a song to a 16-bit stereo WAV file at 44100 Hz, with a progress bar\n"
         "on a terminal.\n",
         {{"-o, --output FILE", "write the WAV file there; - is standard output"},
          {"--stems DIR", "write DIR/NAME.wav for each instrument, with it alone"},
          {"--tail SECONDS|auto", "go on SECONDS (0 to 3600, default 0) after the last row"},
          {"--solo NAME[,NAME]", "keep only these instruments (repeatable)"},
          {"--mute NAME[,NAME]", "leave these instruments out (repeatable)"},
          kBankOption,
          {"--threads N", "mix on N threads (1 to 256); every count gives the same bytes"},
          kHelpOption},
         "Without -o the WAV file goes into the current directory, named after SONG\n"
         "(songs/intro.txt gives intro.wav). --stems writes into DIR instead (made if\n"
         "missing; its parent must exist): one file for each instrument heard (with\n"
         "--solo and --mute, those chosen), named after it, under one progress bar.\n"
         "\n"
         "NAME is an instrument (drum generator, poly synth, sampler, unison synth or\n"
         "granular instrument): its name in the song text, for a song image the name\n"
         "velmora dump gives it (unisonSynth3), or its device number. An instrument\n"
         "left out still renders as in the whole song, its routes at gain 0; what it\n"
         "feeds, and everything after that, keeps the other instruments' signal.\n"
         "\n"
         "--tail goes on after the last row as live playback does, so that delays and\n"
         "reverbs ring out; the song part stays byte for byte the plain render. With\n"
         "auto it renders on until one second (44100 frames) in which every 16-bit\n"
         "sample is 0, or for 30 seconds at most, and keeps the tail up to its last\n"
         "frame with a sample that is not 0 (none when the song ends in silence).\n"
         "The file is then held in memory until its length is known; each stem's\n"
         "tail ends at its own silence.",
         "velmora render songs/examples/example.txt --tail auto --mute drums -o example.wav"},
        {"info",
         "SONG",
         "show tempo, length, devices and routes",
         "Shows a song's tempo, length, devices (with their row ranges and a count\n"
         "per kind), render order and routes.\n",
         {kHelpOption},
         "Writes to standard output only.",
         "velmora info songs/velmora-compo.bin"},
        {"play",
         "SONG [--device NAME] [--bank FILE] [--from ROW|M:SS] [--watch]\n"
         "                    [--solo NAME[,NAME]] [--mute NAME[,NAME]] [--threads N]",
         "play a song live (Escape stops)",
         "Plays a song on a sound device, with the position on the terminal, until\n"
         "Escape; past the last row it plays on whatever still sounds.\n\n"
         "--from renders the rows before the start silently, on every core (with a\n"
         "progress line on a terminal), so the song plays on exactly as it renders\n"
         "there; a time starts at the row that holds it. --watch looks at SONG every\n"
         "250 ms: a new version is brought to the row being played and takes over at\n"
         "the next row, heard about two seconds later, without a gap; one that does\n"
         "not load is reported once and the old one plays on.\n",
         {kDeviceOption,
          kBankOption,
          {"--from ROW|M:SS", "start at a row (0 first) or a time (1:23, 01:23.5, 83.5)"},
          {"--watch", "play each new version of SONG as the file changes"},
          {"--solo NAME[,NAME]", "play only these instruments, as render --solo does"},
          {"--mute NAME[,NAME]", "leave these instruments out, as render --mute does"},
          {"--threads N", "mix on N threads (1 to 256, default 1); the same sound"},
          kHelpOption},
         "Writes no file.",
         "velmora play songs/examples/example.txt --from 1:30 --watch"},
        {"build",
         "SONG.txt [-o SONG.bin]",
         "compile song text into a song image",
         "Compiles song text into a song image. WAV files the text names are read\n"
         "relative to the text's directory. Errors read FILE:LINE:COLUMN: what.\n",
         {{"-o, --output FILE", "write the image there; - is standard output"}, kHelpOption},
         "Without -o the image goes into the current directory, named after the text\n"
         "(songs/intro.txt gives intro.bin).",
         "velmora build songs/examples/example.txt -o example.bin"},
        {"dump",
         "SONG.bin [-o SONG.txt]",
         "write a song image as song text",
         "Writes a song image as song text that builds back into the same bytes.\n",
         {{"-o, --output FILE", "write the text there; - is standard output"}, kHelpOption},
         "Without -o the text goes to standard output.",
         "velmora dump songs/velmora-compo.bin -o compo.txt"},
        {"picture",
         "IN.wav [-o OUT.png] [--width W] [--height H]",
         "draw a WAV file's waveform and spectrogram",
         "Draws the waveform and the spectrogram of a WAV file as a PNG picture.\n",
         {{"-o, --output FILE", "write the PNG file there; - is standard output"},
          {"--width W", "picture width in pixels, 64 to 8192 (default 1200)"},
          {"--height H", "picture height in pixels, 120 to 4096 (default 480)"},
          kHelpOption},
         "Without -o the PNG file goes into the current directory, named after the WAV\n"
         "file (renders/intro.wav gives intro.png).",
         "velmora picture example.wav -o example.png --width 1600"},
        {"stats",
         "IN.wav [--window S] [--song SONG.bin [--rows N]] [--bank FILE]",
         "show levels, clipping, DC offset, loudness and silences",
         "Measures a WAV file (16-bit PCM, mono or stereo): peak and RMS level, clipped\n"
         "samples and DC offset (the mean sample as a fraction of full scale) per\n"
         "channel; loudness per EBU R 128 with libebur128: integrated loudness (LUFS),\n"
         "loudness range (LU) and true peak (dBTP); RMS, peak and DC offset per window;\n"
         "and the silent stretches. Silence reads -inf.\n",
         {{"--window S", "seconds per window, 0.1 to 3600 (default 10)"},
          {"--song SONG.bin", "windows of song rows instead, from the image the WAV was rendered from"},
          {"--rows N", "rows per window with --song"},
          {"--bank FILE", "the bank file for --song"},
          kHelpOption},
         "Writes to standard output only.",
         "velmora stats example.wav --song example.bin --rows 16"},
    };
    return list;
}

} // namespace

// This is an exact, case-sensitive match: "Build" or an unknown word gives nullptr, which callers
// must handle.
const CommandHelp* findCommandHelp(const std::string& command) {
    for (const CommandHelp& help : commands())
        if (command == help.name) return &help;
    return nullptr;
}

void printUsage(std::FILE* to) {
    std::fputs("usage: velmora COMMAND [ARGS]\n"
               "       velmora COMMAND --help\n"
               "       velmora help COMMAND\n"
               "\ncommands:\n",
               to);
    // The names are padded to the longest one; "picture" has 7 letters, so every summary starts in
    // the same column after a 7-wide field.
    size_t width = 0;
    for (const CommandHelp& help : commands()) width = std::max(width, std::strlen(help.name));
    for (const CommandHelp& help : commands())
        std::fprintf(to, "  %-*s  %s\n", static_cast<int>(width), help.name, help.summary);
    std::fputs("\nSONG is a song image or song text. An output given as - is standard output.\n"
               "Without -o, a command that writes a file writes it into the current\n"
               "directory, named after its input.\n"
               "\noptions:\n"
               "  -h, --help  show this text\n"
               "  --version   show the version\n",
               to);
}

void printCommandHelp(const CommandHelp& help, std::FILE* to) {
    std::fprintf(to, "usage: velmora %s %s\n\n%s", help.name, help.arguments, help.description);
    // This matches "SONG" alone or "SONG " followed by options. info, render and play get the
    // note, while build's "SONG.txt" and dump's "SONG.bin" do not.
    if (std::strncmp(help.arguments, "SONG ", 5) == 0 || std::strcmp(help.arguments, "SONG") == 0)
        std::fprintf(to, "%s\n", kSongText);
    size_t width = 0;
    // The flag column width is taken from this command's own options only, so it differs from page
    // to page.
    for (const OptionHelp& option : help.options) width = std::max(width, std::strlen(option.flags));
    std::fputs("\noptions:\n", to);
    for (const OptionHelp& option : help.options)
        std::fprintf(to, "  %-*s  %s\n", static_cast<int>(width), option.flags, option.text);
    std::fprintf(to, "\n%s\n\nexample:\n  %s\n", help.output, help.example);
}

bool asksForHelp(const std::vector<std::string>& args) {
    // A help flag anywhere counts, even in the place of an option's value, so "-o --help" asks for
    // help.
    return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--help" || a == "-h"; });
}

bool threadCountValue(const std::string& value, const char* command, int* threads) {
    char* end = nullptr;
    // strtol sets errno only on failure, so a stale value left by an earlier call would otherwise
    // reject a good number.
    errno = 0;
    const long count = std::strtol(value.c_str(), &end, 10);
    // The empty check is needed because strtol on "" leaves end at a '\0'. "12x" stops at 'x' and
    // fails, and "0" or "300" fall outside the range. strtol skips leading spaces and takes a '+',
    // so " 5" and "+5" pass.
    if (value.empty() || *end != '\0' || errno != 0 || count < 1 || count > static_cast<long>(kMaxRenderThreads)) {
        std::fprintf(stderr, "velmora %s: --threads expects a number from 1 to %u, not '%s'\n", command,
                     kMaxRenderThreads, value.c_str());
        return false;
    }
    *threads = static_cast<int>(count);
    return true;
}

std::string outputNameFor(const std::string& input, const char* extension) {
    std::string base = input;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // Only '/' separates directories here: "songs/intro.txt" leaves "intro.txt".
    const size_t slash = base.find_last_of('/');
    if (slash != std::string::npos) base = base.substr(slash + 1);
    const size_t dot = base.find_last_of('.');
    // Only the last extension is cut, and only when the dot is not the first character. So
    // "intro.txt" gives "intro.bin", "a.b.txt" gives "a.b.wav" for a WAV output, and ".song" keeps
    // its name to give ".song.bin".
    if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
    return base + extension;
}

} // namespace velmora::tool
