#include "engine/device_factory.h"

namespace velmora {

// Not built yet: the loader steps over the block and the slot stays empty.
std::unique_ptr<Device> makeGrainSampler(const DeviceContext& /*context*/, int /*rows*/, const uint8_t*& /*position*/, int /*channels*/) {
    return nullptr;
}

} // namespace velmora
