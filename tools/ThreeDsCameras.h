#pragma once

#include <map>
#include <string>

#include "core/Math.h"

namespace KAZ {

// Where the cameras of a 3DS file stand and what they aim at, in the file's own coordinates
// (+Z up), read from its camera chunks. assimp's reader keeps the position but, for files with
// key frames, loses the target (the camera then looks along +Z, straight up).
struct ThreeDsCamera {
    Vector3 position;
    Vector3 target;
};

// The cameras by name; an empty map when the file cannot be read or holds none. Reads only
// inside the file's bytes, whatever their lengths claim.
std::map<std::string, ThreeDsCamera> readThreeDsCameras(const std::string& path);

} // namespace KAZ
