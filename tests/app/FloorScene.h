#pragma once

// The scene of the player's picture and capture tests.

#include "scene/SceneTestSupport.h"
#include "tools/SceneFileData.h"

#include <cmath>
#include <vector>

namespace KAZ::test {

// Rotation (stored inverted, as scene files hold it) whose local -z looks from the eye down
// toward the target in the y-z plane: the camera turns by -angle about x, the file holds +angle.
inline std::vector<float> cameraKey(float x, float y, float z, float targetY, float targetZ) {
    const float half = 0.5f * std::atan2(y - targetY, z - targetZ);
    return {x, y, z, std::sin(half), 0, 0, std::cos(half), 0, 0, 0, 1, 1, 1, 1, 1};
}

// A white floor of 200 x 200 centred at (x, 0, 0), clockwise seen from above, with the material
// "floor" (diffuse map "white.tga"), lit by one white light of radius 90 standing 20 above its
// middle, and seen by the camera "camera" from 80 up and 160 back: the light's spot is in the
// middle of the picture and the top rows show only the background beyond the floor.
inline SceneFileData litFloorAt(float x) {
    SceneFileData scene;
    SceneFileData::SubMesh floor;
    const float corners[4][2] = {{-100, -100}, {100, -100}, {100, 100}, {-100, 100}};
    for (const auto& c : corners) {
        SceneFileData::Vertex v;
        v.position[0] = c[0];
        v.position[2] = c[1];
        v.normal[1] = 1;
        v.uv[0] = c[0] > 0 ? 1.0f : 0.0f;
        v.uv[1] = c[1] > 0 ? 1.0f : 0.0f;
        floor.vertices.push_back(v);
    }
    floor.indices = {0, 1, 2, 0, 2, 3};
    scene.meshes.push_back({{floor}});
    scene.materials.push_back(
        {{}, "floor", {{"diffusemap", "white.tga"}, {"diffusecolor", "255 255 255"}}});
    scene.objects.push_back({0, 0, 0});
    scene.cameras.push_back({"camera", 1, 2});
    scene.lights.push_back({3, 4, 5});
    scene.tracks.push_back(SceneFileData::Track::transforms(transformKey(x, 0, 0)));
    scene.tracks.push_back(SceneFileData::Track::transforms(cameraKey(x, 80, 160, 0, 0)));
    scene.tracks.push_back(SceneFileData::Track::floats({0.9424778f}));
    scene.tracks.push_back(SceneFileData::Track::vec3s({x, 20, 0}));
    scene.tracks.push_back(SceneFileData::Track::vec3s({1, 1, 1}));
    scene.tracks.push_back(SceneFileData::Track::floats({90}));
    return scene;
}

} // namespace KAZ::test
