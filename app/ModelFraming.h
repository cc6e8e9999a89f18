#pragma once

#include <cstddef>
#include <vector>

#include "core/Math.h"
#include "tools/SceneFileData.h"

namespace KAZ {

// How a converted model looks in the first frame of a preview, estimated from its scene file
// without drawing: which share of it a camera sees, and how much of that its lights light.

// Points of the model at time 0 in world space (its vertices and the middles of its triangles,
// evenly thinned to a bounded count), with their normals and the brightness of their
// material's diffuse colour.
struct ModelSamples {
    std::vector<Vector3> points;
    std::vector<Vector3> normals;
    std::vector<float> diffuse;
    Vector3 min{1e30f, 1e30f, 1e30f};
    Vector3 max{-1e30f, -1e30f, -1e30f};

    bool empty() const { return points.empty(); }
    Vector3 centre() const;
    // Half the diagonal of the bounds.
    float radius() const;
    bool contains(const Vector3& p) const;
};

ModelSamples sampleModel(const SceneFileData& data, size_t limit = 20000);

// A camera's frame at one key as the player applies it: it looks down -back.
struct CameraPose {
    Vector3 eye;
    Vector3 right{1, 0, 0};
    Vector3 up{0, 1, 0};
    Vector3 back{0, 0, 1};
    float fov = 0.8f; // vertical, radians
};

// The key count of the camera's placement track, and its pose at a key (false when the camera's
// tracks do not exist or have no such key).
size_t cameraKeyCount(const SceneFileData& data, const SceneFileData::Camera& camera);
bool cameraPose(const SceneFileData& data, const SceneFileData::Camera& camera, size_t key,
                CameraPose& pose);

// Share of the model inside the player's view from `pose` (aspect 1.333, planes 1 and 10000):
// of its samples or of its bounds, whichever is larger.
double visibleShare(const ModelSamples& model, const CameraPose& pose);

// Share of the samples seen from `pose` (in view and facing it) that the scene's lights at time
// 0 light clearly (estimated brightness, diffuse colour included, above a fifth of white); 1
// when none is seen.
double litShare(const SceneFileData& data, const ModelSamples& model, const CameraPose& pose);

// Replaces the scene's lights by a studio rig scaled to the model and following `camera` key by
// key: a warm key light above and to the left of the camera, a dim cool fill from the right
// and a rim light from behind and above, brighter on dark materials. With `keyOnly`, only a
// white light at the camera.
void lightForPreview(SceneFileData& data, const ModelSamples& model,
                     const SceneFileData::Camera& camera, bool keyOnly);

} // namespace KAZ
