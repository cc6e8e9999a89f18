#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/SceneFileData.h"

namespace KAZ {

// Writes scene files in the engine's binary format (little-endian, no padding).
class SceneFileWriter {
public:
    // The whole file as bytes. Throws KAZ::Exception when a track's values do not match its
    // key count.
    static std::vector<uint8_t> write(const SceneFileData& scene);
    // Writes the file to `path`; throws KAZ::Exception when it cannot be written.
    static void save(const std::string& path, const SceneFileData& scene);
};

} // namespace KAZ
