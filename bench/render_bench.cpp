// Offline render speed: a full-scale song made on the fly (bench/scale_song)
// and the stand-in songs that hold devices. Prints, asserts nothing.
//
//   velmora-bench [--rows N] [--threads N] [--no-kinds] [--no-songs] [--quick] [--live] [--piece FRAMES]
//                 [--seconds S] [--bank FILE] [song.bin ...]
//
// --quick: one render of the scale song with --threads threads (default 2), nothing else.
// --live: only the live feeder's cost of the scale song and the songs, in wake-ups of --piece
//         frames (default 150), over the first --seconds of each (default: all of it).
// --bank: bank file for the songs' granular instrument (default: the one the build writes).
//
// Per kind: CPU time spent in the kind's render calls per second of audio in
// which a device of the kind rendered (device-second), and for instruments per
// second of one sounding voice (voice-second; for the unison synth also per
// unison copy). Per song: single-thread realtime factor (audio seconds per CPU
// second), wall-clock factor with N threads, peak resident memory of a full
// render, and the output hash of each run (they must agree). Beside the
// N-thread figure: the critical-path ceiling of the song's graph, from the
// render time of every device in every block. Live feeder: the song in the
// pieces live playback mixes, on one thread and on N, with CPU and wall time
// per piece and the share of one core the feeder takes.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench/scale_song.h"
#include "format/device_kinds.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "instruments/grain_sampler.h"
#include "instruments/poly_synth.h"
#include "instruments/sampler.h"
#include "instruments/unison_synth.h"
#include "output/streaming.h"

namespace {

using namespace velmora;

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

uint64_t fnv(uint64_t h, const int16_t* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint16_t v = static_cast<uint16_t>(samples[i]);
        h = (h ^ (v & 0xFFu)) * 1099511628211ull;
        h = (h ^ (v >> 8)) * 1099511628211ull;
    }
    return h;
}

struct Song {
    std::string name;
    std::vector<uint8_t> image;
    EngineOptions options;
};

struct RunResult {
    double audioSeconds = 0;
    double cpuSeconds = 0;
    double wallSeconds = 0;
    long peakKiB = 0;
    uint64_t hash = 0;
    int ok = 0;
};

// One full load and render in a child process, so the peak resident size is
// this render's alone.
RunResult renderInChild(const Song& song, int threads) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        RunResult r;
        LoadError error;
        auto engine = Engine::load(song.image.data(), song.image.size(), song.options, &error);
        if (engine) {
            engine->allocateMixBuffers();
            engine->setRenderThreads(threads);
            int64_t frames = 0;
            uint64_t hash = 14695981039346656037ull;
            const double cpu0 = cpuSeconds();
            const double wall0 = wallSeconds();
            renderSong(*engine, [&](const int16_t* pcm, int n) {
                frames += n;
                hash = fnv(hash, pcm, 2 * static_cast<size_t>(n));
                return true;
            });
            r.wallSeconds = wallSeconds() - wall0;
            r.cpuSeconds = cpuSeconds() - cpu0;
            r.audioSeconds = static_cast<double>(frames) / 44100.0;
            r.hash = hash;
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            r.peakKiB = usage.ru_maxrss;
            r.ok = 1;
        }
        if (write(fds[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    RunResult r;
    if (read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r = {};
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return r;
}

// Times every render call of one device; counts its rendered and voice frames.
class TimedDevice : public Device {
public:
    TimedDevice(std::unique_ptr<Device> inner, uint8_t kind) : inner_(std::move(inner)), kind_(kind) {}
    void onRow() override { inner_->onRow(); }
    bool render(float* buffer, int frames, float gain) override {
        countVoices(frames);
        const auto start = std::chrono::steady_clock::now();
        const bool result = inner_->render(buffer, frames, gain);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        renderedFrames += frames;
        return result;
    }
    bool drawsWhileRendering() const override { return inner_->drawsWhileRendering(); }

    double seconds = 0;
    int64_t renderedFrames = 0;
    int64_t voiceFrames = 0;
    int64_t copyFrames = 0;

private:
    void countVoices(int frames) {
        switch (kind_) {
        case kind::UnisonSynth:
            for (const UnisonVoice& v : static_cast<UnisonSynth*>(inner_.get())->voices)
                if (!v.idle && !v.amplitudeEnvelope.isFinished()) {
                    voiceFrames += frames;
                    copyFrames += static_cast<int64_t>(frames) * v.unisonCount;
                }
            break;
        case kind::PolySynth:
            for (const PolyVoice& v : static_cast<PolySynth*>(inner_.get())->voices)
                if (v.active) voiceFrames += frames;
            break;
        case kind::Sampler:
            for (const SamplerVoice& v : static_cast<Sampler*>(inner_.get())->voices)
                if (v.active) voiceFrames += frames;
            break;
        case kind::GrainSampler: {
            auto* g = static_cast<GrainSampler*>(inner_.get());
            for (int i = 0; i < 2 * g->channels(); ++i)
                if (!g->voice(i).idle) voiceFrames += frames;
            break;
        }
        default: break;
        }
    }

    std::unique_ptr<Device> inner_;
    uint8_t kind_ = 0;
};

void kindCosts(const Song& song) {
    LoadError error;
    auto engine = Engine::load(song.image.data(), song.image.size(), song.options, &error);
    if (!engine) return;
    std::vector<TimedDevice*> timed(engine->graph().devices.size(), nullptr);
    for (size_t d = 0; d < engine->graph().devices.size(); ++d) {
        if (!engine->graph().devices[d]) continue;
        const int index = static_cast<int>(d);
        auto wrapper = std::make_unique<TimedDevice>(engine->replaceDevice(index, nullptr), engine->graph().kinds[d]);
        timed[d] = wrapper.get();
        engine->replaceDevice(index, std::move(wrapper));
    }
    engine->allocateMixBuffers();
    const double wall0 = wallSeconds();
    int64_t frames = 0;
    renderSong(*engine, [&](const int16_t*, int n) {
        frames += n;
        return true;
    });
    const double total = wallSeconds() - wall0;
    const double audio = static_cast<double>(frames) / 44100.0;

    struct Sum {
        int devices = 0;
        double seconds = 0;
        int64_t rendered = 0, voices = 0, copies = 0;
    };
    std::map<int, Sum> kinds;
    double inDevices = 0;
    for (size_t d = 0; d < timed.size(); ++d) {
        if (!timed[d]) continue;
        Sum& s = kinds[engine->graph().kinds[d]];
        s.devices += 1;
        s.seconds += timed[d]->seconds;
        s.rendered += timed[d]->renderedFrames;
        s.voices += timed[d]->voiceFrames;
        s.copies += timed[d]->copyFrames;
        inDevices += timed[d]->seconds;
    }
    std::printf("\nPer-kind cost, %s (one thread, %.1f s of audio; ms of CPU per second of audio)\n", song.name.c_str(),
                audio);
    std::printf("  %-18s %4s %9s %7s %12s %12s %12s\n", "kind", "devs", "cpu s", "share", "per dev-s", "per voice-s",
                "per copy-s");
    for (const auto& [k, s] : kinds) {
        const double devSeconds = static_cast<double>(s.rendered) / 44100.0;
        const double voiceSeconds = static_cast<double>(s.voices) / 44100.0;
        const double copySeconds = static_cast<double>(s.copies) / 44100.0;
        char voice[32] = "-", copy[32] = "-";
        if (voiceSeconds > 0) std::snprintf(voice, sizeof voice, "%.3f", 1000.0 * s.seconds / voiceSeconds);
        if (copySeconds > 0) std::snprintf(copy, sizeof copy, "%.3f", 1000.0 * s.seconds / copySeconds);
        std::printf("  %-18s %4d %9.3f %6.1f%% %12.3f %12s %12s\n", kindInfo(static_cast<uint8_t>(k)).name, s.devices,
                    s.seconds, 100.0 * s.seconds / total, devSeconds > 0 ? 1000.0 * s.seconds / devSeconds : 0.0, voice,
                    copy);
    }
    std::printf("  %-18s %4s %9.3f %6.1f%%   (mix pass, routes, conversion)\n", "outside devices", "",
                total - inDevices, 100.0 * (total - inDevices) / total);
}

// Times each render call of one device for the block in progress, and notes
// whether it drew from the shared generator (asked before it rendered).
class BlockTimedDevice : public Device {
public:
    explicit BlockTimedDevice(std::unique_ptr<Device> inner) : inner_(std::move(inner)) {}
    void onRow() override { inner_->onRow(); }
    bool render(float* buffer, int frames, float gain) override {
        drew = inner_->drawsWhileRendering();
        const auto start = std::chrono::steady_clock::now();
        const bool result = inner_->render(buffer, frames, gain);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return result;
    }
    bool drawsWhileRendering() const override { return inner_->drawsWhileRendering(); }

    double seconds = 0; // this block's render, 0 when it did not render
    bool drew = false;

private:
    std::unique_ptr<Device> inner_;
};

// How far threads could speed the song up with a barrier per block: per block,
// the work of all devices against the longest chain of devices that must
// render one after the other (a reader after its sources, drawing devices in
// render order), from each device's render time measured on one thread.
struct CriticalPath {
    double work = 0; // seconds, all blocks
    double chain = 0; // seconds, longest chain of each block, summed
    double twoThreads = 0; // per block max(chain, work / 2), summed
};

CriticalPath measureCriticalPath(const Song& song) {
    CriticalPath result;
    LoadError error;
    auto engine = Engine::load(song.image.data(), song.image.size(), song.options, &error);
    if (!engine) return result;
    const DeviceGraph& graph = engine->graph();
    const int n = graph.deviceCount;
    std::vector<BlockTimedDevice*> timed(static_cast<size_t>(n), nullptr);
    for (int d = 1; d < n; ++d) {
        if (!graph.devices[static_cast<size_t>(d)]) continue;
        auto wrapper = std::make_unique<BlockTimedDevice>(engine->replaceDevice(d, nullptr));
        timed[static_cast<size_t>(d)] = wrapper.get();
        engine->replaceDevice(d, std::move(wrapper));
    }
    // Devices in render order, each once, and the later devices each one feeds.
    std::vector<int> order;
    std::vector<int> position(static_cast<size_t>(n), -1);
    for (size_t k = 0; k + 1 < graph.renderOrder.size() && static_cast<int>(k) + 1 < n; ++k) {
        const int d = graph.renderOrder[k];
        if (d >= n || !timed[static_cast<size_t>(d)] || position[static_cast<size_t>(d)] >= 0) continue;
        position[static_cast<size_t>(d)] = static_cast<int>(order.size());
        order.push_back(d);
    }
    std::vector<std::vector<int>> readers(order.size());
    for (const Route& route : graph.routes) {
        if (route.source >= n || route.destination >= n || route.destination == 0) continue;
        const int from = position[route.source];
        const int to = position[route.destination];
        if (from >= 0 && to > from) readers[static_cast<size_t>(from)].push_back(to);
    }
    engine->allocateMixBuffers();
    std::vector<double> longest(order.size(), 0.0);
    renderSong(*engine, [&](const int16_t*, int) {
        double work = 0, chain = 0;
        int nextDrawer = -1;
        for (size_t p = order.size(); p-- > 0;) {
            BlockTimedDevice* device = timed[static_cast<size_t>(order[p])];
            double after = 0;
            for (int reader : readers[p]) after = std::max(after, longest[static_cast<size_t>(reader)]);
            if (device->drew) {
                if (nextDrawer >= 0) after = std::max(after, longest[static_cast<size_t>(nextDrawer)]);
                nextDrawer = static_cast<int>(p);
            }
            longest[p] = device->seconds + after;
            work += device->seconds;
            chain = std::max(chain, longest[p]);
            device->seconds = 0;
            device->drew = false;
        }
        result.work += work;
        result.chain += chain;
        result.twoThreads += std::max(chain, work / 2);
        return true;
    });
    return result;
}

void printCriticalPath(const Song& song, const RunResult& one, const RunResult& many, int threads) {
    const CriticalPath path = measureCriticalPath(song);
    if (path.chain <= 0) return;
    std::printf("  critical-path ceiling       %8.2fx (work / longest chain per block)  %8.2fx on 2 threads\n",
                path.work / path.chain, path.work / path.twoThreads);
    std::printf("  measured with %d threads     %8.2fx (1-thread wall / %d-thread wall)\n", threads,
                one.wallSeconds / many.wallSeconds, threads);
}

void wholeSong(const Song& song, int threads) {
    LoadError error;
    auto engine = Engine::load(song.image.data(), song.image.size(), song.options, &error);
    if (!engine) {
        std::printf("\n%s: byte %zu: %s\n", song.name.c_str(), error.offset, error.message.c_str());
        return;
    }
    std::printf("\n%s: %zu bytes, %d devices, %zu routes\n", song.name.c_str(), song.image.size(),
                engine->graph().deviceCount, engine->graph().routes.size());
    engine.reset();
    const RunResult one = renderInChild(song, 1);
    const RunResult many = renderInChild(song, threads);
    if (!one.ok || !many.ok) {
        std::printf("  render failed\n");
        return;
    }
    const double single = one.audioSeconds / one.cpuSeconds;
    std::printf("  audio                       %8.2f s\n", one.audioSeconds);
    std::printf("  1 thread                    %8.3f s cpu  %8.2fx realtime (cpu)   %8.2fx wall\n", one.cpuSeconds,
                single, one.audioSeconds / one.wallSeconds);
    std::printf("  %d threads                   %8.3f s wall %8.2fx realtime (wall)  %8.3f s cpu\n", threads,
                many.wallSeconds, many.audioSeconds / many.wallSeconds, many.cpuSeconds);
    printCriticalPath(song, one, many, threads);
    std::printf("  live playback estimate      %8.2f %% of one core\n", 100.0 / single);
    std::printf("  peak resident memory        %8.1f MiB (1 thread)  %8.1f MiB (%d threads)\n",
                static_cast<double>(one.peakKiB) / 1024.0, static_cast<double>(many.peakKiB) / 1024.0, threads);
    std::printf("  output hash                 %016llx  %016llx  %s\n", static_cast<unsigned long long>(one.hash),
                static_cast<unsigned long long>(many.hash), one.hash == many.hash ? "identical" : "DIFFERENT");
}

// The ring of the live-feeder measurement: memory whose play position the
// measurement moves on before each wake-up of the feeder.
class SteppedRing final : public MemoryRing {
public:
    bool play() override { return true; }
    uint32_t playPositionBytes() override { return playFrame * static_cast<uint32_t>(kRingFrameBytes); }
    void stop() override {}
    uint32_t playFrame = 0;
};

struct FeederCost {
    int64_t pieces = 0;
    double cpuSeconds = 0, wallSeconds = 0;
    double worstCpu = 0, worstWall = 0; // seconds, one piece
    double audioSeconds = 0;
    uint64_t hash = 0; // of the song's frames as they reached the ring
};

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The song through the live feeder's own path (feedOnce: mixBlock in pieces
// that end at row ends, conversion into the ring), the play position moved
// on by `pieceFrames` before each wake-up, as a feeder waking every 3 ms
// finds it (3 ms and the sleep's overshoot: about 150 frames). Each wake-up
// that renders is timed in process CPU (the mix threads included) and wall
// clock, without the sleep. With `seconds` (> 0) the song ends there.
FeederCost feederCost(const Song& song, int threads, int pieceFrames, double seconds) {
    FeederCost cost;
    LoadError error;
    auto engine = Engine::load(song.image.data(), song.image.size(), song.options, &error);
    if (!engine) return cost;
    engine->allocateMixBuffers();
    engine->setRenderThreads(threads);
    const int64_t songFrames = seconds > 0 ? std::min<int64_t>(songFrameCount(*engine), std::llround(seconds * 44100.0))
                                           : songFrameCount(*engine);
    EngineRowSource source(*engine);
    SteppedRing ring;
    std::vector<float> scratch(2 * static_cast<size_t>(kScratchFrames), 0.0f);
    Streaming streaming;
    streaming.source = &source;
    streaming.ring = &ring;
    streaming.scratch = scratch.data();
    int64_t written = 0;
    uint64_t hash = 14695981039346656037ull;
    while (written < songFrames) {
        ring.playFrame = (ring.playFrame + static_cast<uint32_t>(pieceFrames)) % static_cast<uint32_t>(kRingFrames);
        const int32_t cursor = streaming.feeder.writeCursor.load();
        const double cpu0 = processCpuSeconds();
        const double wall0 = wallSeconds();
        const int32_t n = feedOnce(streaming);
        const double wall = wallSeconds() - wall0;
        const double cpu = processCpuSeconds() - cpu0;
        if (n == 0) continue;
        cost.pieces += 1;
        cost.cpuSeconds += cpu;
        cost.wallSeconds += wall;
        cost.worstCpu = std::max(cost.worstCpu, cpu);
        cost.worstWall = std::max(cost.worstWall, wall);
        const int64_t take = std::min<int64_t>(n, songFrames - written);
        for (int64_t i = 0; i < take; ++i) {
            const int32_t frame = static_cast<int32_t>((cursor + i) % kRingFrames);
            hash = fnv(hash, ring.samples() + 2 * static_cast<size_t>(frame), 2);
        }
        written += n;
    }
    cost.audioSeconds = static_cast<double>(written) / 44100.0;
    cost.hash = hash;
    return cost;
}

// What live playback costs: the feeder's pieces on one thread and on
// `threads`, whose output must be the same (pieces this small are not the
// offline render's blocks, so the bytes are compared between the two).
void liveFeeder(const Song& song, int threads, int pieceFrames, double seconds) {
    std::printf("\nLive feeder, %s (%d-frame wake-ups; us per piece)\n", song.name.c_str(), pieceFrames);
    std::printf("  %-9s %8s %10s %10s %10s %10s %9s  %s\n", "threads", "pieces", "cpu mean", "cpu worst", "wall mean",
                "wall worst", "% core", "output hash");
    uint64_t oneThread = 0;
    for (const int count : {1, threads}) {
        const FeederCost c = feederCost(song, count, pieceFrames, seconds);
        if (c.pieces == 0) return;
        if (count == 1) oneThread = c.hash;
        const double pieces = static_cast<double>(c.pieces);
        std::printf("  %-9d %8lld %10.1f %10.1f %10.1f %10.1f %8.2f%%  %016llx%s\n", count,
                    static_cast<long long>(c.pieces), 1e6 * c.cpuSeconds / pieces, 1e6 * c.worstCpu,
                    1e6 * c.wallSeconds / pieces, 1e6 * c.worstWall, 100.0 * c.cpuSeconds / c.audioSeconds,
                    static_cast<unsigned long long>(c.hash),
                    count == 1            ? ""
                    : c.hash == oneThread ? " (same)"
                                          : " (DIFFERENT)");
        if (count == threads) break;
    }
}

// A song image from a file, with the bank file when there is one.
Song songFile(const std::string& path, const std::string& bank) {
    std::ifstream in(path, std::ios::binary);
    Song song;
    song.name = path;
    song.image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (std::filesystem::exists(bank)) song.options.bankFile = bank;
    return song;
}

// The value of --rows or --threads: a whole number from 1 up, or a usage error.
int countOption(const char* option, const char* text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 1000000) {
        std::fprintf(stderr, "velmora-bench: %s expects a whole number from 1, not '%s'\n", option, text);
        std::exit(2);
    }
    return static_cast<int>(value);
}

} // namespace

int main(int argc, char** argv) {
    int rows = 2704;
    int threads = 2;
    bool perKind = true;
    bool songsDir = true;
    bool quick = false; // one single-thread render of the scale song, in this process
    bool liveOnly = false; // the live feeder's cost of the songs alone
    int pieceFrames = 150;
    double liveSeconds = 0; // the whole song
    // The granular instrument of the songs in songs/ reads the bank file the build writes.
    std::string songBank = std::string(VELMORA_BINARY_DIR) + "/bank/drivers/gm.dls";
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rows" && i + 1 < argc)
            rows = countOption("--rows", argv[++i]);
        else if (a == "--threads" && i + 1 < argc)
            threads = countOption("--threads", argv[++i]);
        else if (a == "--no-kinds")
            perKind = false;
        else if (a == "--no-songs")
            songsDir = false;
        else if (a == "--quick")
            quick = true;
        else if (a == "--live")
            liveOnly = true;
        else if (a == "--piece" && i + 1 < argc)
            pieceFrames = countOption("--piece", argv[++i]);
        else if (a == "--seconds" && i + 1 < argc)
            liveSeconds = countOption("--seconds", argv[++i]);
        else if (a == "--bank" && i + 1 < argc)
            songBank = argv[++i];
        else
            paths.push_back(a);
    }
    if (paths.empty() && songsDir) {
        paths.push_back(std::string(VELMORA_SOURCE_DIR) + "/songs/velmora-compo.bin");
        paths.push_back(std::string(VELMORA_SOURCE_DIR) + "/songs/velmora-final.bin");
    }
    if (pieceFrames > kScratchFrames) {
        std::fprintf(stderr, "velmora-bench: --piece expects at most %d frames, not %d\n", kScratchFrames, pieceFrames);
        return 2;
    }

    const std::filesystem::path bank =
        std::filesystem::temp_directory_path() / ("velmora-bench-bank-" + std::to_string(getpid()) + ".dls");
    uint32_t bankOffset = 0;
    if (!bench::writeScaleBank(bank.string(), &bankOffset)) {
        std::fprintf(stderr, "cannot write %s\n", bank.c_str());
        return 1;
    }
    Song scale;
    scale.name = "scale song (" + std::to_string(rows) + " rows)";
    scale.image = builder::buildImage(bench::scaleSong(rows, bankOffset));
    scale.options.bankFile = bank;

    if (quick) {
        const RunResult r = renderInChild(scale, threads);
        std::printf("%s, %d thread(s): %.3f s cpu %.3f s wall, %.2fx realtime (cpu) %.2fx (wall), hash %016llx\n",
                    scale.name.c_str(), threads, r.cpuSeconds, r.wallSeconds, r.audioSeconds / r.cpuSeconds,
                    r.audioSeconds / r.wallSeconds, static_cast<unsigned long long>(r.hash));
        std::filesystem::remove(bank);
        return 0;
    }
    if (liveOnly) {
        liveFeeder(scale, threads, pieceFrames, liveSeconds);
        for (const std::string& path : paths) liveFeeder(songFile(path, songBank), threads, pieceFrames, liveSeconds);
        std::filesystem::remove(bank);
        std::fflush(stdout);
        return 0;
    }
    wholeSong(scale, threads);
    {
        // Memory must not grow with the song beyond the image: same song, half as long.
        Song half = scale;
        half.name = "scale song (" + std::to_string(rows / 2) + " rows)";
        half.image = builder::buildImage(bench::scaleSong(rows / 2, bankOffset));
        const RunResult r = renderInChild(half, 1);
        std::printf("  peak at %d rows             %8.1f MiB (image %zu bytes smaller)\n", rows / 2,
                    static_cast<double>(r.peakKiB) / 1024.0, scale.image.size() - half.image.size());
    }
    if (perKind) kindCosts(scale);
    liveFeeder(scale, threads, pieceFrames, liveSeconds);

    for (const std::string& path : paths) {
        std::ifstream in(path, std::ios::binary);
        Song song;
        song.name = path;
        song.image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (std::filesystem::exists(songBank)) song.options.bankFile = songBank;
        LoadError error;
        auto engine = Engine::load(song.image.data(), song.image.size(), song.options, &error);
        if (engine && engine->graph().deviceCount <= 1) {
            std::printf("\n%s: no devices yet, skipped\n", path.c_str());
            continue;
        }
        engine.reset();
        wholeSong(song, threads);
        if (perKind) kindCosts(song);
        liveFeeder(song, threads, pieceFrames, liveSeconds);
    }
    std::filesystem::remove(bank);
    std::fflush(stdout);
    return 0;
}
