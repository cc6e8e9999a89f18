// Copyright the project authors, licensed as the rest of this repository.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "demo/generator/MeshBuilder.h"
#include "demo/generator/VecMath.h"
#include "tools/SceneFileData.h"

namespace KAZ::demo {

// A placement at one moment.
struct Pose {
    V3 position;
    Quaternion rotation;
    V3 scale{1, 1, 1};
    float sign = 1.0f; // -1 mirrors the object through its origin
};

// Where a camera is and what it looks at; fieldOfView is vertical, in degrees.
struct CameraPose {
    V3 eye;
    V3 target;
    V3 up{0, 1, 0};
    float fieldOfView = 60.0f;
};

// A point light at one moment: colour components may exceed 1 for a brighter light.
struct LightState {
    V3 position;
    V3 colour{1, 1, 1};
    float radius = 100.0f;
};

// Material properties as the player reads them.
struct MaterialLook {
    std::string diffuseMap, normalMap, specularMap, emissiveMap;
    int diffuse[3] = {255, 255, 255};
    float shininess = 0.3f;
    bool alphaTested = false, emissive = false, doubleSided = false, additive = false;
};

// The rotation a scene file stores for a camera at `pose`: the player inverts it and looks
// along the camera's local -Z with +Y up.
Quaternion storedCameraRotation(const CameraPose& pose);

// Assembles one scene file. Animated tracks are sampled ten times a second over the scene's
// animation length, at the key times the player gives them.
class SceneBuilder {
public:
    explicit SceneBuilder(float animationLength);

    float length() const { return length_; }
    // The key times: float running sums of 0.1 from 0, as the player reads them back.
    const std::vector<float>& keyTimes() const { return times_; }

    uint32_t material(const std::string& name, const MaterialLook& look);
    // Sub-material number k of a mesh uses entry entries[k].
    uint32_t multiMaterial(std::vector<uint32_t> entries);
    uint32_t mesh(const std::vector<MeshBuilder>& subMeshes);

    uint32_t fixedPlacement(const Pose& pose);
    uint32_t animatedPlacement(const std::function<Pose(float)>& pose);
    void object(uint32_t mesh, uint32_t material, uint32_t placementTrack);

    void camera(const std::string& name, const std::function<CameraPose(float)>& pose);
    void light(const std::function<LightState(float)>& state);

    const SceneFileData& data() const { return data_; }

private:
    uint32_t addTrack(SceneFileData::Track track);

    float length_;
    std::vector<float> times_;
    SceneFileData data_;
};

} // namespace KAZ::demo
