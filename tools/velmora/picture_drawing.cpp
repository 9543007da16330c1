// velmora picture's drawing: the waveform lanes, the spectrogram and the time
// axis, in a raster that picture.cpp encodes.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <iterator>

#include "tools/velmora/fft.h"
#include "tools/velmora/picture.h"

namespace velmora::tool {

// u is the row centre's height above the bottom as a fraction of spectrumHeight, and frequency
// rises geometrically with it: with 100 rows, row 99 gives u = 0.005, just above lowestFrequency.
double PictureLayout::rowFrequency(int row) const {
    const double u = (static_cast<double>(spectrumHeight - row) - 0.5) / static_cast<double>(spectrumHeight);
    return lowestFrequency * std::pow(highestFrequency / lowestFrequency, u);
}

// The inverse of rowFrequency, clamped so that out-of-range frequencies land on the edge rows: for
// 30..22050 Hz and 100 rows, 1000 Hz gives u ≈ 0.531 and row 46.
int PictureLayout::frequencyRow(double hz) const {
    const double u = std::log(hz / lowestFrequency) / std::log(highestFrequency / lowestFrequency);
    const int row = static_cast<int>(std::floor(static_cast<double>(spectrumHeight) * (1.0 - u)));
    return std::clamp(row, 0, spectrumHeight - 1);
}

namespace {

int fontScaleFor(int height) { return height >= 360 ? 2 : 1; }

} // namespace

PictureLayout pictureLayout(int width, int height, int channels, int sampleRate) {
    PictureLayout l;
    l.width = width;
    l.height = height;
    // Mono gets one lane; two or more channels get two lanes.
    l.lanes = std::clamp(channels, 1, 2);
    const int scale = fontScaleFor(height);
    // This leaves room for a 3*scale tick, a gap of 3 and a 5*scale glyph, plus one scale: at
    // height 480, with scale 2, the axis is 21 pixels tall and starts at 459.
    l.axisHeight = 5 * scale + 4 * scale + 3;
    l.axisTop = height - l.axisHeight;
    // The lanes share 30% of the height above the axis, and the spectrogram takes the rest after a
    // 2-pixel gap: 480 pixels in stereo give lanes of 68 and 321 spectrogram rows from 138.
    const int waveArea = l.axisTop * 3 / 10;
    l.waveTop = 0;
    l.laneHeight = waveArea / l.lanes;
    l.spectrumTop = l.laneHeight * l.lanes + 2;
    l.spectrumHeight = l.axisTop - l.spectrumTop;
    l.lowestFrequency = 30.0;
    l.highestFrequency = static_cast<double>(sampleRate) / 2.0;
    return l;
}

namespace {

// 3x5 glyphs, one row per entry, the high bit on the left.
struct Glyph {
    char c;
    uint8_t rows[5];
};
constexpr Glyph kFont[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}}, {'3', {7, 1, 7, 1, 7}},
    {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}}, {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 1, 2, 2}},
    {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 7}}, {':', {0, 2, 0, 2, 0}}, {'k', {4, 5, 6, 5, 5}},
    {'L', {4, 4, 4, 4, 7}}, {'R', {6, 5, 6, 5, 5}}, {'M', {5, 7, 7, 5, 5}},
};

// Each glyph is 3 columns plus a 1-column gap, with no gap after the last, so 1:30 at scale 2 is
// 30 pixels wide.
int textWidth(const std::string& text, int scale) {
    return text.empty() ? 0 : static_cast<int>(text.size()) * 4 * scale - scale;
}

// Each character advances 4*scale pixels; one missing from kFont leaves a blank of that width.
void drawText(Image& image, int x, int y, const std::string& text, int scale, Rgb colour) {
    for (char c : text) {
        for (const Glyph& g : kFont) {
            if (g.c != c) continue;
            for (int row = 0; row < 5; ++row)
                for (int col = 0; col < 3; ++col)
                    if (g.rows[row] & (4 >> col))
                        for (int dy = 0; dy < scale; ++dy)
                            for (int dx = 0; dx < scale; ++dx)
                                image.set(x + col * scale + dx, y + row * scale + dy, colour);
        }
        x += 4 * scale;
    }
}

Rgb blend(Rgb a, Rgb b, double t) {
    // Mixes each channel linearly and rounds: t = 0 keeps a, t = 1 gives b, and 0 toward 255 at
    // 0.18 gives 46.
    auto mix = [t](uint8_t p, uint8_t q) {
        return static_cast<uint8_t>(std::lround(static_cast<double>(p) + (static_cast<double>(q) - p) * t));
    };
    return Rgb{mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)};
}

// Dark to bright, luminance rising all the way.
Rgb rampColour(double t) {
    struct Stop {
        double t;
        Rgb c;
    };
    static constexpr Stop kStops[] = {
        {0.00, {0, 0, 4}},      {0.20, {30, 12, 72}},   {0.40, {100, 22, 112}},  {0.60, {190, 48, 82}},
        {0.80, {246, 130, 30}}, {0.92, {250, 212, 72}}, {1.00, {252, 252, 210}},
    };
    // Blends between the two stops around t: t = 0.5 lies halfway from the 0.40 stop to the 0.60
    // stop and gives {145, 35, 97}.
    t = std::clamp(t, 0.0, 1.0);
    for (size_t i = 1; i < std::size(kStops); ++i)
        if (t <= kStops[i].t)
            return blend(kStops[i - 1].c, kStops[i].c, (t - kStops[i - 1].t) / (kStops[i].t - kStops[i - 1].t));
    return kStops[std::size(kStops) - 1].c;
}

// Frames are 4096 samples, at most 8 are averaged per column, and -100 dB maps to the ramp's
// bottom while -6 dB maps to its top.
constexpr int kFftSize = 4096;
constexpr int kMaxFramesPerColumn = 8;
constexpr double kFloorDb = -100.0;
constexpr double kTopDb = -6.0;

// Seconds between time ticks: about ten ticks, 30 s for a song of a few minutes.
double tickInterval(double seconds) {
    // Picks the first step giving at most 12 ticks: 200 s would give 13.3 ticks at 15 s, so 30 s
    // is chosen; anything past 7200 s gets 1200 s.
    static constexpr double kSteps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600};
    for (double s : kSteps)
        if (seconds / s <= 12.0) return s;
    return 1200.0;
}

std::string timeLabel(int seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d", seconds / 60, seconds % 60);
    return text;
}

void drawWaveform(Image& image, const PictureLayout& l, const WavData& wav, const std::vector<int>& tickColumns) {
    const int64_t frames = wav.frames();
    const int ch = wav.channels;
    const Rgb grid{40, 42, 56};
    const Rgb centre{55, 58, 74};
    // In each lane, the tick grid and centre line are drawn first, so the envelope, RMS band and
    // clip marks drawn after them lie on top.
    for (int lane = 0; lane < l.lanes; ++lane) {
        const int top = l.laneTop(lane);
        const int h = l.laneHeight;
        // Maps +1 to the lane's top row and -1 to its bottom row; with h = 68, 0 lands 34 rows
        // down.
        auto yOf = [top, h](double s) {
            return top + static_cast<int>(std::lround((1.0 - std::clamp(s, -1.0, 1.0)) * 0.5 * (h - 1)));
        };
        for (int x : tickColumns)
            for (int y = top; y < top + h; ++y) image.set(x, y, grid);
        for (int x = 0; x < l.width; ++x) image.set(x, yOf(0.0), centre);
        if (frames == 0) continue;
        for (int x = 0; x < l.width; ++x) {
            // Column x covers frames a..b-1 and always at least one frame: 100 frames over 1200
            // columns give each column a single frame, shared with neighbouring columns.
            const int64_t a = frames * x / l.width;
            const int64_t b = std::max(a + 1, frames * (x + 1) / l.width);
            int lo = 32767, hi = -32768;
            double sum = 0.0;
            bool clipped = false;
            for (int64_t f = a; f < b; ++f) {
                const int v = wav.samples[static_cast<size_t>(f * ch + std::min(lane, ch - 1))];
                lo = std::min(lo, v);
                hi = std::max(hi, v);
                sum += static_cast<double>(v) * v;
                clipped |= v == 32767 || v == -32768;
            }
            const double rms = std::sqrt(sum / static_cast<double>(b - a)) / 32768.0;
            for (int y = yOf(hi / 32768.0); y <= yOf(lo / 32768.0); ++y) image.set(x, y, kEnvelope);
            // The RMS band is held inside the min..max envelope, so it never reaches past the
            // samples it summarises.
            const int rTop = std::max(yOf(rms), yOf(hi / 32768.0));
            const int rBottom = std::min(yOf(-rms), yOf(lo / 32768.0));
            for (int y = rTop; y <= rBottom; ++y) image.set(x, y, kRmsBand);
            if (clipped)
                for (int y = 0; y < 3; ++y) {
                    image.set(x, top + y, kClipMark);
                    image.set(x, top + h - 1 - y, kClipMark);
                }
        }
        if (l.lanes == 2)
            drawText(image, 3, top + 3, lane == 0 ? "L" : "R", fontScaleFor(l.height), Rgb{200, 200, 210});
    }
}

void drawSpectrogram(Image& image, const PictureLayout& l, const WavData& wav) {
    const int64_t frames = wav.frames();
    const int ch = wav.channels;
    const int n = kFftSize;
    const int bins = n / 2 + 1;
    // At 44100 Hz, a bin is about 10.77 Hz wide.
    const double binHz = static_cast<double>(wav.sampleRate) / n;

    // Each row's band of bins; a band narrower than a bin reads between bins.
    struct RowBins {
        int first = 0, last = -1;
        double at = 0.0;
    };
    std::vector<RowBins> rows(static_cast<size_t>(l.spectrumHeight));
    const double ratio = l.highestFrequency / l.lowestFrequency;
    for (int r = 0; r < l.spectrumHeight; ++r) {
        const double uTop = static_cast<double>(l.spectrumHeight - r) / l.spectrumHeight;
        const double uBottom = static_cast<double>(l.spectrumHeight - r - 1) / l.spectrumHeight;
        RowBins& rb = rows[static_cast<size_t>(r)];
        // A row takes the bins whose frequencies fall inside its band; a low row spanning 30 to
        // 30.6 Hz at 44100 Hz gets first 3 and last 2, so it holds none and reads between bins at
        // its centre.
        rb.first = static_cast<int>(std::ceil(l.lowestFrequency * std::pow(ratio, uBottom) / binHz));
        rb.last = std::min(bins - 1, static_cast<int>(std::floor(l.lowestFrequency * std::pow(ratio, uTop) / binHz)));
        rb.at = std::min(static_cast<double>(bins - 1), l.rowFrequency(r) / binHz);
    }

    std::vector<double> window(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) window[static_cast<size_t>(i)] = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / n);
    // A full-scale sine reads 0 dB: Hann's coherent gain is 1/2, one side holds half.
    const double norm = 4.0 / (static_cast<double>(n) * 32768.0);

    const Fft fft(n);
    std::vector<std::complex<double>> buffer(static_cast<size_t>(n));
    std::vector<double> power(static_cast<size_t>(bins));
    for (int x = 0; x < l.width; ++x) {
        std::fill(power.begin(), power.end(), 0.0);
        const int64_t a = frames * x / l.width;
        // Each half FFT length of a column's span adds an analysis frame, from 1 to 8: a 3-minute
        // song at 44100 Hz over 1200 columns spans 6615 frames per column, which gives 3.
        const int64_t span = std::max<int64_t>(1, frames * (x + 1) / l.width - a);
        const int count = static_cast<int>(std::clamp<int64_t>(span / (n / 2), 1, kMaxFramesPerColumn));
        for (int j = 0; j < count; ++j) {
            const int64_t centre = a + span * (2 * j + 1) / (2 * count);
            // Frames stay inside the file when it is long enough, so its
            // edges do not read as clicks.
            int64_t start = centre - n / 2;
            // A file shorter than n is read with zeros past its ends instead.
            if (frames >= n) start = std::clamp<int64_t>(start, 0, frames - n);
            for (int i = 0; i < n; ++i) {
                const int64_t f = start + i;
                double v = 0.0;
                if (f >= 0 && f < frames) {
                    const size_t s = static_cast<size_t>(f * ch);
                    // Stereo is averaged to one signal; any other channel count reads only the
                    // first channel.
                    v = ch == 2 ? 0.5 * (static_cast<double>(wav.samples[s]) + wav.samples[s + 1]) : wav.samples[s];
                }
                buffer[static_cast<size_t>(i)] = window[static_cast<size_t>(i)] * v * norm;
            }
            fft.transform(buffer);
            // Powers from the column's frames are summed here and divided by count below, which
            // gives their mean.
            for (int k = 0; k < bins; ++k) power[static_cast<size_t>(k)] += std::norm(buffer[static_cast<size_t>(k)]);
        }
        for (int r = 0; r < l.spectrumHeight; ++r) {
            const RowBins& rb = rows[static_cast<size_t>(r)];
            double p = 0.0;
            // A row with bins takes the strongest of them; a row without bins interpolates
            // linearly between the two bins around its centre.
            if (rb.first <= rb.last) {
                for (int k = rb.first; k <= rb.last; ++k) p = std::max(p, power[static_cast<size_t>(k)]);
            } else {
                const int k = static_cast<int>(rb.at);
                const int k1 = std::min(k + 1, bins - 1);
                const double t = rb.at - k;
                p = power[static_cast<size_t>(k)] * (1.0 - t) + power[static_cast<size_t>(k1)] * t;
            }
            // The tiny offset keeps silence finite in the log; -53 dB lands halfway up the ramp.
            const double db = 10.0 * std::log10(p / count + 1e-30);
            image.set(x, l.spectrumTop + r, rampColour((db - kFloorDb) / (kTopDb - kFloorDb)));
        }
    }

    const int scale = fontScaleFor(l.height);
    const struct {
        double hz;
        const char* label;
    } kMarks[] = {{100.0, "100"}, {1000.0, "1k"}, {10000.0, "10k"}};
    for (const auto& m : kMarks) {
        // A mark at or above the Nyquist frequency is skipped, so 10k shows only when the sample
        // rate exceeds 20000 Hz.
        if (m.hz >= l.highestFrequency) continue;
        const int y = l.spectrumTop + l.frequencyRow(m.hz);
        // The mark line lightens the row 18% toward white instead of covering it.
        for (int x = 0; x < l.width; ++x) image.set(x, y, blend(image.at(x, y), Rgb{255, 255, 255}, 0.18));
        // The label sits just above the line: 5*scale of glyph plus a gap of scale.
        drawText(image, 3, y - 6 * scale, m.label, scale, Rgb{220, 220, 230});
    }
}

} // namespace

// Paints the background, lays out the parts and picks the ticks, then draws the waveform, the
// spectrogram, the tick lines over it, and the axis with its labels, in that order.
Image drawPicture(const WavData& wav, int width, int height) {
    Image image;
    image.width = width;
    image.height = height;
    image.rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.set(x, y, kBackground);
    const PictureLayout l =
        pictureLayout(width, height, wav.channels, wav.sampleRate > 0 ? static_cast<int>(wav.sampleRate) : 44100);
    const int64_t frames = wav.frames();
    const double seconds = wav.sampleRate > 0 ? static_cast<double>(frames) / wav.sampleRate : 0.0;

    std::vector<int> tickColumns;
    std::vector<int> tickSeconds;
    if (seconds > 0.0) {
        // The end itself is a tick when it falls on a whole step: 180 s at 30 s gives 7 ticks, the
        // last at column width, which the loops below skip or clamp.
        const double step = tickInterval(seconds);
        // Counted in whole ticks: a running sum of steps can drift and gain or lose the last one.
        for (int tick = 0; tick * step <= seconds; ++tick) {
            const double t = tick * step;
            tickColumns.push_back(static_cast<int>(std::lround(t / seconds * width)));
            tickSeconds.push_back(static_cast<int>(std::lround(t)));
        }
    }

    drawWaveform(image, l, wav, tickColumns);
    drawSpectrogram(image, l, wav);
    // The spectrogram paints every pixel of its area, so its tick lines are drawn after it and
    // lightened like the frequency marks.
    for (int x : tickColumns)
        for (int y = l.spectrumTop; y < l.axisTop; ++y)
            if (x < width) image.set(x, y, blend(image.at(x, y), Rgb{255, 255, 255}, 0.18));

    const int scale = fontScaleFor(height);
    const Rgb axis{170, 172, 185};
    for (int x = 0; x < width; ++x) image.set(x, l.axisTop, axis);
    for (size_t i = 0; i < tickColumns.size(); ++i) {
        const int x = std::min(tickColumns[i], width - 1);
        for (int y = 0; y < 3 * scale; ++y) image.set(x, l.axisTop + 1 + y, axis);
        const std::string label = timeLabel(tickSeconds[i]);
        const int w = textWidth(label, scale);
        // Labels are kept inside the picture, with at least one pixel of margin on each side.
        const int left = std::clamp(x - w / 2, 1, width - w - 1);
        drawText(image, left, l.axisTop + 3 * scale + 3, label, scale, axis);
    }
    return image;
}

} // namespace velmora::tool
