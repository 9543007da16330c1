#pragma once
// The ring on DirectSound 8: a two-second looping secondary buffer of 16-bit
// stereo at 44100 Hz on the default device, with the primary buffer set to
// the same format. The buffer is created with GETCURRENTPOSITION2 (the
// position is the frame being heard), GLOBALFOCUS (it stays audible when
// another window has the focus) and CTRLPOSITIONNOTIFY; no notifications are
// registered.
#include <windows.h>

#include <memory>
#include <string>

#include "output/sound_ring.h"

struct IDirectSound8;
struct IDirectSoundBuffer;

namespace velmora {

class DsoundRing final : public SoundRing {
public:
    // Opens the default device for `window` at priority level, sets the
    // primary format, creates the ring and fills it with silence. nullptr,
    // with the failing step and its HRESULT, when any of that fails.
    static std::unique_ptr<DsoundRing> open(HWND window, std::string* error);
    // Releases the ring, the primary buffer and the device, in that order.
    ~DsoundRing() override;
    DsoundRing(const DsoundRing&) = delete;
    DsoundRing& operator=(const DsoundRing&) = delete;

    bool lock(uint32_t offsetBytes, uint32_t bytes, RingPieces* pieces) override;
    void unlock(const RingPieces& pieces) override;
    bool play() override;
    uint32_t playPositionBytes() override;
    void stop() override;

private:
    DsoundRing() = default;

    IDirectSound8* device_ = nullptr;
    IDirectSoundBuffer* primary_ = nullptr;
    IDirectSoundBuffer* ring_ = nullptr;
};

} // namespace velmora
