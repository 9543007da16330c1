// The Windows build has no GSM 06.10 encoder: song texts that name WAV
// samples are compiled on Linux (images are read everywhere).
#include "tools/songbuilder/song_builder.h"

namespace velmora::builder {

bool gsmEncoderAvailable() { return false; }

std::vector<uint8_t> gsmCompress(const std::vector<int16_t>& /*samples*/) { return {}; }

} // namespace velmora::builder
