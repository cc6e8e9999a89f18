#pragma once

#include <map>
#include <string>
#include <vector>

#include <assimp/matrix4x4.h>

struct aiAnimation;
struct aiNode;
struct aiNodeAnim;
struct aiScene;

namespace KAZ {

// The nodes' placements at any time of the chosen animations, all played together from time 0
// (files often hold one animation per object: played one at a time, only one object would
// move). A channel names its node; when several nodes share that name the first one in the
// hierarchy (depth first) is animated, as assimp finds nodes.
class NodeSampler {
public:
    // `animations` may be empty: everything stands still. A node animated by more than one of
    // them follows the first; each such node adds a line to `warnings`.
    NodeSampler(const aiScene* scene, const std::vector<const aiAnimation*>& animations,
                std::vector<std::string>& warnings);

    double durationSeconds() const { return duration; }

    // True when the node or one of its ancestors is animated.
    bool moves(const aiNode* node) const;
    // True when the node itself has keys.
    bool animated(const aiNode* node) const { return channels.count(node) != 0; }

    // The node's placement in the world (assimp's column-vector form).
    aiMatrix4x4 world(const aiNode* node, double seconds) const;

private:
    struct Channel {
        const aiNodeAnim* keys = nullptr;
        double ticksPerSecond = 25.0;
    };

    aiMatrix4x4 local(const aiNode* node, double seconds) const;

    std::map<const aiNode*, Channel> channels;
    double duration = 0.0;
};

} // namespace KAZ
