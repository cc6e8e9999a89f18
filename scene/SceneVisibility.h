#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/Math.h"

namespace KAZ {

class Camera;
class SceneNode;
class LightAnimator;

// The renderer's registered nodes and lights and the per-frame culling and light assignment
// over them. No spatial structure: every node and light is tested every frame, in registration
// order.
class SceneVisibility {
public:
    // Appends a node that has a material; a node without one is ignored. No duplicate check.
    void addNode(SceneNode* node);
    // Erases the first occurrence, keeping the order of the others.
    void removeNode(SceneNode* node);
    void addLight(LightAnimator* light);
    void removeLight(LightAnimator* light);

    // Updates the camera's frustum, then sets every node's and light's `visible` and every
    // light's `importance` (colour sum x radius / distance to the camera).
    void cullNodesAndLights(Camera& camera);
    // Offers the visible lights, in list order, to every visible node; with shaders only the
    // lights whose sphere touches the node's box. Uses the world matrices of the last culling
    // (nodes must not move in between), kept one per node as nodes are added and removed: a
    // node added since is placed by its transform when it was added, a removed node's matrix
    // leaves with it. Inverts each once per call, not once per node-light pair: the results are
    // those of the per-pair rule.
    void assignLights(bool useShaders, int32_t maxLightsPerObject);
    // Empties every registered node's lights and every light's lit nodes, releasing their
    // storage (end of frame).
    void clearAssignments();

    const std::vector<SceneNode*>& getNodes() const { return nodes; }
    const std::vector<LightAnimator*>& getLights() const { return lights; }
    // The world matrix of node `index` (in the order of getNodes) from the last culling, or
    // from its transform before the first.
    Matrix4 worldOf(size_t index) const;

private:
    // The visible lights of the current assignment, one array per field so that several lights
    // are tested at once; padded to a multiple of eight.
    struct VisibleLights {
        std::vector<float> x, y, z, radius;
        std::vector<LightAnimator*> lights;
        size_t count = 0;
        // Per group of eight lights, which touch the node being assigned (bit k: light 8g + k).
        std::vector<uint8_t> touching;
        bool wide = false; // eight-lane kernel
    };

    void offerLights(SceneNode* node, const Matrix4& world, int32_t maxLightsPerObject);
    // Fills `visible.touching` for a node's sphere-test matrix and box; returns how many touch.
    size_t markTouchingLights(const Matrix4& toLocal, const Vector3& boxMin, const Vector3& boxMax);

    std::vector<SceneNode*> nodes;
    std::vector<LightAnimator*> lights;
    // World matrix of every registered node, in the order of `nodes`, from the last culling
    // (or from addNode for a node added since), and the placements they were computed from.
    std::vector<Matrix4> worlds;
    std::vector<const Transform*> placements;
    bool worldsValid = false;
    VisibleLights visible;
};

} // namespace KAZ
