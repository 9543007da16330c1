#pragma once
// Drives an effect object directly: block-wise rendering with row advances
// (bodies and inputs come from effect_fixtures.h).
#include <cstdint>
#include <vector>

#include "synth/device.h"

namespace velmora::test {

// Renders `input` through `device` in blocks of the given sizes (cycled);
// the first `rowsToTake` blocks are each preceded by an onRow. Returns the
// processed copy.
inline std::vector<float> renderInBlocks(Device& device, std::vector<float> input, const std::vector<int>& blockSizes,
                                         int rowsToTake) {
    const int frames = static_cast<int>(input.size() / 2);
    int done = 0;
    for (size_t b = 0; done < frames; ++b) {
        if (static_cast<int>(b) < rowsToTake) device.onRow();
        int block = blockSizes[b % blockSizes.size()];
        if (block > frames - done) block = frames - done;
        device.render(input.data() + 2 * static_cast<size_t>(done), block, 1.0f);
        done += block;
    }
    return input;
}

} // namespace velmora::test
