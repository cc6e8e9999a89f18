/*
 * Works out where scene nodes stand at a given time by sampling assimp's animation keys. The
 * constructor maps nodes to their channels, finds the total duration and collects warnings;
 * afterwards the const queries only read that map. A world placement is built by chaining local
 * ones up through the parents, where a node without a channel contributes its fixed
 * transformation. The map holds pointers into the assimp scene, so the scene must outlive the
 * sampler.
 */
#include "tools/NodeSampler.h"

#include <algorithm>
#include <set>

#include <assimp/anim.h>
#include <assimp/scene.h>

namespace KAZ {

namespace {

// Outside the keyed range the first or last value is held, and without keys the fallback is
// returned. In between, the two surrounding keys are blended: with keys at ticks 0 and 10, tick
// 2.5 gives f = 0.25.
template <typename Key, typename Value, typename Blend>
Value sample(const Key* keys, unsigned count, double ticks, Value fallback, Blend blend) {
    if (count == 0)
        return fallback;
    // Besides holding the first value, this ensures that the search below never ends on the first
    // key, so next - 1 is a valid key.
    if (ticks <= keys[0].mTime)
        return keys[0].mValue;
    // Keys are in time order: the first key after `ticks` ends the span.
    const Key* end = keys + count;
    const Key* next =
        std::upper_bound(keys, end, ticks, [](double t, const Key& key) { return t < key.mTime; });
    if (next == end)
        return keys[count - 1].mValue;
    const Key* previous = next - 1;
    const double span = next->mTime - previous->mTime;
    const float f = span > 0 ? static_cast<float>((ticks - previous->mTime) / span) : 0.0f;
    return blend(previous->mValue, next->mValue, f);
}

std::string inQuotes(const std::string& text) {
    return "\"" + text + "\"";
}

// Counts matches in the whole subtree, the node itself included.
size_t countNamed(const aiNode* node, const aiString& name) {
    size_t count = node->mName == name ? 1 : 0;
    for (unsigned i = 0; i < node->mNumChildren; ++i)
        count += countNamed(node->mChildren[i], name);
    return count;
}

bool namedTwice(const aiNode* root, const aiString& name) {
    return countNamed(root, name) > 1;
}

} // namespace

NodeSampler::NodeSampler(const aiScene* scene, const std::vector<const aiAnimation*>& animations,
                         std::vector<std::string>& warnings) {
    std::set<std::string> warnedNames;
    for (const aiAnimation* animation : animations) {
        // Files that give no tick rate are played at 25 ticks a second. The rate is stored with
        // the channel because animations played together may differ in it.
        const double ticksPerSecond =
            animation->mTicksPerSecond > 0 ? animation->mTicksPerSecond : 25.0;
        // The last key counts too: some importers (glTF) leave the duration at 0.
        double lastTick = animation->mDuration;
        for (unsigned i = 0; i < animation->mNumChannels; ++i) {
            const aiNodeAnim* channel = animation->mChannels[i];
            if (channel->mNumPositionKeys)
                lastTick =
                    std::max(lastTick, channel->mPositionKeys[channel->mNumPositionKeys - 1].mTime);
            if (channel->mNumRotationKeys)
                lastTick =
                    std::max(lastTick, channel->mRotationKeys[channel->mNumRotationKeys - 1].mTime);
            if (channel->mNumScalingKeys)
                lastTick =
                    std::max(lastTick, channel->mScalingKeys[channel->mNumScalingKeys - 1].mTime);
            // A channel whose node is not in the hierarchy is skipped, but its keys have already
            // counted towards the duration.
            const aiNode* node = scene->mRootNode->FindNode(channel->mNodeName);
            if (!node)
                continue;
            // The set insertion succeeds once per name, so a name shared by several nodes is
            // reported a single time however many channels use it.
            if (namedTwice(scene->mRootNode, channel->mNodeName) &&
                warnedNames.insert(channel->mNodeName.C_Str()).second)
                warnings.push_back("several nodes are named " +
                                   inQuotes(channel->mNodeName.C_Str()) +
                                   ": its animation moves the first of them");
            // emplace leaves an existing entry alone, which is what makes the first animation win.
            if (!channels.emplace(node, Channel{channel, ticksPerSecond}).second)
                warnings.push_back("node " + inQuotes(channel->mNodeName.C_Str()) +
                                   " is animated by more than one animation: it follows the "
                                   "first (choose one with --animation)");
        }
        // Ticks become seconds before the comparison, since rates differ: 50 ticks at 25 a second
        // last 2 seconds. The longest animation decides.
        duration = std::max(duration, std::max(0.0, lastTick / ticksPerSecond));
    }
}

bool NodeSampler::moves(const aiNode* node) const {
    for (; node; node = node->mParent)
        if (channels.count(node))
            return true;
    return false;
}

aiMatrix4x4 NodeSampler::world(const aiNode* node, double seconds) const {
    aiMatrix4x4 matrix = local(node, seconds);
    // With column vectors the matrix on the left acts last, so each parent is multiplied on from
    // the left while climbing to the root.
    for (const aiNode* parent = node->mParent; parent; parent = parent->mParent)
        matrix = local(parent, seconds) * matrix;
    return matrix;
}

aiMatrix4x4 NodeSampler::local(const aiNode* node, double seconds) const {
    const auto found = channels.find(node);
    if (found == channels.end())
        return node->mTransformation;
    const aiNodeAnim* channel = found->second.keys;
    aiVector3D scaling, position;
    aiQuaternion rotation;
    // The fixed transformation is split up to supply the fallbacks: a channel with rotation keys
    // alone keeps the node's own position and scaling.
    node->mTransformation.Decompose(scaling, rotation, position);
    const double ticks = seconds * found->second.ticksPerSecond;
    auto lerp = [](const aiVector3D& a, const aiVector3D& b, float f) { return a + (b - a) * f; };
    auto slerp = [](const aiQuaternion& a, const aiQuaternion& b, float f) {
        aiQuaternion out;
        aiQuaternion::Interpolate(out, a, b, f);
        return out;
    };
    position = sample(channel->mPositionKeys, channel->mNumPositionKeys, ticks, position, lerp);
    rotation = sample(channel->mRotationKeys, channel->mNumRotationKeys, ticks, rotation, slerp);
    scaling = sample(channel->mScalingKeys, channel->mNumScalingKeys, ticks, scaling, lerp);
    // The rotation is normalised because a quaternion that is not of unit length would distort the
    // matrix.
    return aiMatrix4x4(scaling, rotation.Normalize(), position);
}

} // namespace KAZ
