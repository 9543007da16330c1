// On Windows the sampler's streams are decoded by the Audio Compression
// Manager. The first installed codec driver that lists GSM 06.10 mono at
// 44100 Hz is looked for once and remembered; every stream is then converted
// in one call to 16-bit mono PCM at its own rate. Where no driver takes the
// stream, the compiled-in decoder does.
#include <windows.h>
// clang-format off
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <vector>

#include "instruments/sample_decoder.h"

namespace velmora {

namespace {

// The driver chosen by the search; found once, never cleared.
HACMDRIVERID g_gsmDriver = nullptr;
// "Audio Compression Manager (<the driver's long name>)".
char g_acmName[32 + ACMDRIVERDETAILS_LONGNAME_CHARS] = "Audio Compression Manager";

BOOL CALLBACK rememberGsmDriver(HACMDRIVERID driver, LPACMFORMATDETAILSA details, DWORD_PTR, DWORD) {
    const WAVEFORMATEX* format = details->pwfx;
    if (format != nullptr && format->wFormatTag == WAVE_FORMAT_GSM610 && format->nChannels == 1 &&
        format->nSamplesPerSec == 44100)
        g_gsmDriver = driver;
    return TRUE;
}

BOOL CALLBACK searchDriver(HACMDRIVERID id, DWORD_PTR, DWORD) {
    if (g_gsmDriver != nullptr) return TRUE;
    HACMDRIVER driver = nullptr;
    if (acmDriverOpen(&driver, id, 0) != MMSYSERR_NOERROR) return TRUE;
    DWORD formatSize = 0;
    acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &formatSize);
    std::vector<uint8_t> format(std::max<DWORD>(formatSize, sizeof(WAVEFORMATEX)), 0);
    ACMFORMATDETAILSA details = {};
    details.cbStruct = sizeof details;
    details.dwFormatTag = WAVE_FORMAT_UNKNOWN; // every format
    details.pwfx = reinterpret_cast<WAVEFORMATEX*>(format.data());
    details.cbwfx = static_cast<DWORD>(format.size());
    acmFormatEnumA(driver, &details, rememberGsmDriver, 0, 0);
    acmDriverClose(driver, 0);
    if (g_gsmDriver != nullptr) {
        ACMDRIVERDETAILSA about = {};
        about.cbStruct = sizeof about;
        if (acmDriverDetailsA(g_gsmDriver, &about, 0) == MMSYSERR_NOERROR && about.szLongName[0] != '\0') {
            std::strcpy(g_acmName, "Audio Compression Manager (");
            std::strcat(g_acmName, about.szLongName);
            std::strcat(g_acmName, ")");
        }
    }
    return TRUE;
}

bool decodeWithAcm(const SampleSlot& slot, size_t blocks, int16_t* out, size_t capacity, size_t* produced) {
    acmDriverEnum(searchDriver, 0, 0);
    // Without a driver of our choosing the manager picks any that converts.
    HACMDRIVER driver = nullptr;
    if (g_gsmDriver != nullptr && acmDriverOpen(&driver, g_gsmDriver, 0) != MMSYSERR_NOERROR) driver = nullptr;

    // The descriptor as the song gives it: a wave format header, an extra
    // size of 2 and the samples per block.
    struct {
        WAVEFORMATEX header;
        WORD samplesPerBlock;
    } source = {};
    static_assert(sizeof(WAVEFORMATEX) + sizeof(WORD) == kSampleFormatBytes, "the descriptor is a GSM wave format");
    std::memcpy(&source, slot.format.data(), kSampleFormatBytes);
    source.header.cbSize = std::min<WORD>(source.header.cbSize, sizeof(WORD)); // nothing beyond the descriptor
    WAVEFORMATEX destination = {};
    destination.wFormatTag = WAVE_FORMAT_PCM;
    destination.nChannels = 1;
    destination.nSamplesPerSec = source.header.nSamplesPerSec;
    destination.nAvgBytesPerSec = source.header.nSamplesPerSec * 2;
    destination.nBlockAlign = 2;
    destination.wBitsPerSample = 16;

    HACMSTREAM stream = nullptr;
    MMRESULT result =
        acmStreamOpen(&stream, driver, &source.header, &destination, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME);
    if (result == MMSYSERR_NOERROR) {
        ACMSTREAMHEADER header = {};
        header.cbStruct = sizeof header;
        header.pbSrc = const_cast<LPBYTE>(slot.compressed.data());
        header.cbSrcLength = static_cast<DWORD>(blocks * kGsmBlockBytes);
        header.pbDst = reinterpret_cast<LPBYTE>(out);
        header.cbDstLength = static_cast<DWORD>(capacity * 2);
        result = acmStreamPrepareHeader(stream, &header, 0);
        if (result == MMSYSERR_NOERROR) {
            result = acmStreamConvert(stream, &header, 0);
            *produced = result == MMSYSERR_NOERROR ? header.cbDstLengthUsed / 2 : 0;
            acmStreamUnprepareHeader(stream, &header, 0);
        }
        acmStreamClose(stream, 0);
    }
    if (driver != nullptr) acmDriverClose(driver, 0);
    return result == MMSYSERR_NOERROR;
}

// The compiled-in GSM 06.10 decoder takes the place of a missing codec
// driver.
SampleCodec kCodecs[] = {
    {g_acmName, decodeWithAcm},
    {kBuiltInGsmName, decodeWithBuiltInGsm},
};

} // namespace

const SampleCodec* sampleCodecs(size_t* count) {
    *count = sizeof kCodecs / sizeof kCodecs[0];
    return kCodecs;
}

} // namespace velmora
