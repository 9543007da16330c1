#pragma once
// velmora picture: a PNG of a rendered WAV file, its waveform above its
// spectrogram, with a time axis, so a reader sees the piece's shape.
// The drawing is in picture_drawing.cpp, the command in picture.cpp.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/wav_file.h"
#include "tools/velmora/rgb_image.h"

namespace velmora::tool {

constexpr Rgb kBackground{14, 15, 22};
constexpr Rgb kEnvelope{70, 150, 210}; // min..max of each column
constexpr Rgb kRmsBand{150, 210, 245}; // +-RMS of each column
constexpr Rgb kClipMark{235, 40, 40}; // a column with clipped samples

// Where each part of the picture lies. One waveform lane per channel, top to
// bottom; the spectrogram's rows run from highestFrequency (top) down to
// lowestFrequency on a log axis.
struct PictureLayout {
    int width = 0;
    int height = 0;
    int lanes = 0;
    int waveTop = 0;
    int laneHeight = 0;
    int spectrumTop = 0;
    int spectrumHeight = 0;
    int axisTop = 0;
    int axisHeight = 0;
    double lowestFrequency = 0.0;
    double highestFrequency = 0.0;

    int laneTop(int lane) const { return waveTop + lane * laneHeight; }
    // Centre frequency of a spectrogram row (0 = top row).
    double rowFrequency(int row) const;
    // The spectrogram row (0 = top row) whose band holds hz.
    int frequencyRow(double hz) const;
};

PictureLayout pictureLayout(int width, int height, int channels, int sampleRate);

// Draws the whole picture; a silent or empty file gives an empty-looking one.
Image drawPicture(const WavData& wav, int width, int height);

// picture IN.wav [-o OUT.png] [--width W] [--height H]
int commandPicture(const std::vector<std::string>& args);

} // namespace velmora::tool
