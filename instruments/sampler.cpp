#include "engine/device_factory.h"

namespace velmora {

// Not built yet: the loader steps over the block and the slot stays empty.
std::unique_ptr<Device> makeSampler(const DeviceContext& /*context*/, int /*rows*/, const uint8_t* /*body*/, int /*channels*/) {
    return nullptr;
}

} // namespace velmora
