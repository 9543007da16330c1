/*
 * Plays the sound ring through DirectSound 8. open acquires the device, the primary buffer and a
 * looping secondary buffer of kRingBytes, reporting the first failing step through failed. The
 * object then serves lock, unlock, play, position and stop on the secondary buffer alone. The
 * three COM pointers belong to the object and its destructor releases them, so an open that fails
 * part way frees what it had already created when its unique_ptr is dropped.
 */
#include "output/dsound_ring.h"

// clang-format off
#include <mmsystem.h>
#include <mmreg.h>
#include <dsound.h>
// clang-format on

#include <cstdio>
#include <cstring>

#include "synth/device.h"

namespace velmora {

namespace {

// Interleaved 16-bit stereo PCM: a frame is kRingFrameBytes bytes, so the block alignment is one
// frame and the byte rate is kSampleRate frames times that size.
WAVEFORMATEX ringFormat() {
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = static_cast<DWORD>(kSampleRate);
    format.nAvgBytesPerSec = static_cast<DWORD>(kSampleRate) * static_cast<DWORD>(kRingFrameBytes);
    format.nBlockAlign = static_cast<WORD>(kRingFrameBytes);
    format.wBitsPerSample = 16;
    format.cbSize = 0;
    return format;
}

// Any result other than DS_OK counts as a failure; the code is printed as eight hex digits, which
// with the prefix and terminator fits the 16-byte buffer.
bool failed(HRESULT result, const char* step, std::string* error) {
    if (result == DS_OK) return false;
    if (error) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
        *error = std::string("DirectSound: ") + step + " failed (" + code + ")";
    }
    return true;
}

} // namespace

std::unique_ptr<DsoundRing> DsoundRing::open(HWND window, std::string* error) {
    std::unique_ptr<DsoundRing> ring(new DsoundRing());
    if (failed(DirectSoundCreate8(nullptr, &ring->device_, nullptr), "DirectSoundCreate8 (default device)", error))
        return nullptr;
    // Priority level is what allows SetFormat to change the primary buffer's format below.
    if (failed(ring->device_->SetCooperativeLevel(window, DSSCL_PRIORITY), "SetCooperativeLevel", error))
        return nullptr;

    WAVEFORMATEX format = ringFormat();
    DSBUFFERDESC description = {};
    description.dwSize = sizeof description;
    // A primary buffer's description carries no size or format, so those fields are filled in only
    // after it has been created.
    description.dwFlags = DSBCAPS_PRIMARYBUFFER;
    if (failed(ring->device_->CreateSoundBuffer(&description, &ring->primary_, nullptr), "creating the primary buffer",
               error))
        return nullptr;
    if (failed(ring->primary_->SetFormat(&format), "setting the primary buffer to 16-bit stereo at 44100 Hz", error))
        return nullptr;

    description.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLPOSITIONNOTIFY;
    description.dwBufferBytes = kRingBytes;
    description.lpwfxFormat = &format;
    if (failed(ring->device_->CreateSoundBuffer(&description, &ring->ring_, nullptr), "creating the ring buffer",
               error))
        return nullptr;

    // Two seconds of silence: what is heard before the first lap is written.
    void* piece = nullptr;
    DWORD pieceBytes = 0;
    // If this lock fails the buffer is left as created, and open still returns the ring.
    if (ring->ring_->Lock(0, 0, &piece, &pieceBytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER) == DS_OK) {
        std::memset(piece, 0, pieceBytes);
        ring->ring_->Unlock(piece, pieceBytes, nullptr, 0);
    }
    return ring;
}

DsoundRing::~DsoundRing() {
    if (ring_) ring_->Release();
    if (primary_) primary_->Release();
    if (device_) device_->Release();
}

bool DsoundRing::lock(uint32_t offsetBytes, uint32_t bytes, RingPieces* pieces) {
    *pieces = RingPieces{};
    void* first = nullptr;
    void* second = nullptr;
    DWORD firstBytes = 0, secondBytes = 0;
    // When the range does not wrap, second comes back null and its size is forced to 0, so callers
    // can rely on secondBytes alone.
    if (ring_->Lock(offsetBytes, bytes, &first, &firstBytes, &second, &secondBytes, 0) != DS_OK) return false;
    pieces->first = static_cast<int16_t*>(first);
    pieces->firstBytes = firstBytes;
    pieces->second = static_cast<int16_t*>(second);
    pieces->secondBytes = second ? secondBytes : 0;
    return true;
}

void DsoundRing::unlock(const RingPieces& pieces) {
    ring_->Unlock(pieces.first, pieces.firstBytes, pieces.second, pieces.secondBytes);
}

bool DsoundRing::play() { return ring_->Play(0, 0, DSBPLAY_LOOPING) == DS_OK; }

uint32_t DsoundRing::playPositionBytes() {
    DWORD play = 0;
    // If the call fails, play keeps its 0.
    ring_->GetCurrentPosition(&play, nullptr);
    return play;
}

void DsoundRing::stop() { ring_->Stop(); }

} // namespace velmora
