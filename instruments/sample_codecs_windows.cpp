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
#include <string>
#include <vector>

#include "instruments/sample_decoder.h"

namespace velmora {

namespace {

// The installed driver that lists GSM 06.10 mono at 44100 Hz, and the name
// info reports: "Audio Compression Manager (<the driver's long name>)".
struct GsmDriver {
    HACMDRIVERID id = nullptr;
    std::string name = "Audio Compression Manager";
};

BOOL CALLBACK rememberGsmDriver(HACMDRIVERID driver, LPACMFORMATDETAILSA details, DWORD_PTR found, DWORD) {
    const WAVEFORMATEX* format = details->pwfx;
    if (format != nullptr && format->wFormatTag == WAVE_FORMAT_GSM610 && format->nChannels == 1 &&
        format->nSamplesPerSec == 44100)
        *reinterpret_cast<HACMDRIVERID*>(found) = driver;
    return TRUE;
}

BOOL CALLBACK searchDriver(HACMDRIVERID id, DWORD_PTR found, DWORD) {
    HACMDRIVERID& gsm = *reinterpret_cast<HACMDRIVERID*>(found);
    if (gsm != nullptr) return TRUE;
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
    acmFormatEnumA(driver, &details, rememberGsmDriver, found, 0);
    acmDriverClose(driver, 0);
    return TRUE;
}

GsmDriver findGsmDriver() {
    GsmDriver result;
    acmDriverEnum(searchDriver, reinterpret_cast<DWORD_PTR>(&result.id), 0);
    ACMDRIVERDETAILSA about = {};
    about.cbStruct = sizeof about;
    if (result.id != nullptr && acmDriverDetailsA(result.id, &about, 0) == MMSYSERR_NOERROR &&
        about.szLongName[0] != '\0')
        result.name += std::string(" (") + about.szLongName + ")";
    return result;
}

// The drivers are the system's, so the search runs once per process, the
// first time a stream is decoded (safely from any thread), and its result
// never changes.
const GsmDriver& gsmDriver() {
    static const GsmDriver found = findGsmDriver();
    return found;
}

bool decodeWithAcm(const SampleSlot& slot, size_t blocks, int16_t* out, size_t capacity, size_t* produced) {
    // Without a driver of our choosing the manager picks any that converts.
    HACMDRIVER driver = nullptr;
    const HACMDRIVERID gsm = gsmDriver().id;
    if (gsm != nullptr && acmDriverOpen(&driver, gsm, 0) != MMSYSERR_NOERROR) driver = nullptr;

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

} // namespace

const SampleCodec* sampleCodecs(size_t* count) {
    // The compiled-in GSM 06.10 decoder takes the place of a missing codec
    // driver.
    static const SampleCodec codecs[] = {
        {gsmDriver().name.c_str(), decodeWithAcm},
        {kBuiltInGsmName, decodeWithBuiltInGsm},
    };
    *count = sizeof codecs / sizeof codecs[0];
    return codecs;
}

} // namespace velmora
