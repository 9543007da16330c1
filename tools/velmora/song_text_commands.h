#pragma once
// velmora build / velmora dump: between song text and song images.
#include <string>
#include <vector>

namespace velmora::tool {

// build SONG.txt [-o SONG.bin]
int commandBuild(const std::vector<std::string>& args);
// dump SONG.bin [-o SONG.txt]
int commandDump(const std::vector<std::string>& args);

} // namespace velmora::tool
