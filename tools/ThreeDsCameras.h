#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/Math.h"

namespace KAZ {

// Where the cameras of a 3DS file stand and what they aim at, in the file's own coordinates
// (+Z up), read from its camera chunks and the key frames of their targets. assimp's reader keeps
// the position but, for files with key frames, loses the target (the camera then looks along
// +Z, straight up).
struct ThreeDsCamera {
    Vector3 position;
    Vector3 target;
    // Turn about the view direction, in degrees (the chunk's bank angle).
    float roll = 0.0f;
    // The target's key frames (frame number, position), when it is animated.
    std::vector<std::pair<uint32_t, Vector3>> targetKeys;
    // The roll's key frames (frame number, degrees), when it is animated.
    std::vector<std::pair<uint32_t, float>> rollKeys;

    // The target at a frame: between key frames on a straight line, before the first and after
    // the last at those keys, and the chunk's target without keys.
    Vector3 targetAt(double frame) const;
    // The roll at a frame, in the same way.
    float rollAt(double frame) const;
};

// The cameras by name; an empty map when the file cannot be read or holds none. Reads only
// inside the file's bytes, whatever their lengths claim.
std::map<std::string, ThreeDsCamera> readThreeDsCameras(const std::string& path);

} // namespace KAZ
