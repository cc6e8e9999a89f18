#include <algorithm>
#include <cmath>

#include <assimp/scene.h>

#include "tools/SceneConversion.h"
#include "tools/StoredTransform.h"
#include "tools/ThreeDsCameras.h"

namespace KAZ {

namespace {

// A light reaches as far as its attenuation leaves 1/256 of its intensity.
constexpr float kLightCutoff = 256.0f;
// A light's radius is at most this many times the scene's diagonal: attenuations meant for
// physically based renderers give radii of hundreds of thousands of units, which the
// volumetric light and the light assignment take at their word.
constexpr float kRadiusCap = 3.0f;
// What the player's camera placement uses.
constexpr float kPlayerNear = 1.0f;
constexpr float kPlayerFar = 10000.0f;
constexpr float kPlayerAspect = 1.333f;
constexpr float kFramingFov = 0.8f;
constexpr float kSmallestFov = 0.0175f;

Vector3 direction(const Matrix4& world, const aiVector3D& v) {
    const float in[4] = {v.x, v.y, v.z, 0.0f};
    float out[4];
    world.transform(in, out);
    return {out[0], out[1], out[2]};
}

// The stored key of a camera at `eye` looking along `look` with `up` roughly up: the player
// inverts the rotation and looks along the camera's local -Z with +Y up.
Transform cameraKey(const Vector3& eye, Vector3 look, Vector3 up, const Transform* previous) {
    look = normalize(look);
    if (!(length(look) > 0.5f))
        look = {0, 0, -1};
    Vector3 right = cross(look, up);
    if (!(length(right) > 1e-6f * std::max(length(up), 1e-30f)) || !(length(up) > 0))
        right = cross(look, std::fabs(look.y) < 0.9f ? Vector3{0, 1, 0} : Vector3{0, 0, -1});
    right = normalize(right);
    up = cross(right, look);
    const double rows[3][3] = {
        {right.x, right.y, right.z}, {up.x, up.y, up.z}, {-look.x, -look.y, -look.z}};
    Transform t;
    t.position = eye;
    t.rotation = quaternionOf(rows).inverse();
    if (previous && dot(previous->rotation, t.rotation) < 0)
        t.rotation = {-t.rotation.x, -t.rotation.y, -t.rotation.z, -t.rotation.w};
    return t;
}

void appendKey(std::vector<float>& keys, const Transform& t) {
    const float* values = reinterpret_cast<const float*>(&t);
    keys.insert(keys.end(), values, values + 15);
}

// Where intensity / (constant + linear d + quadratic d^2) falls to 1/256 of the intensity.
float radiusFromAttenuation(const aiLight* light, float intensity) {
    const double c = light->mAttenuationConstant - kLightCutoff * std::max(intensity, 1e-6f);
    const double l = light->mAttenuationLinear;
    const double q = light->mAttenuationQuadratic;
    if (q > 0) {
        const double disc = l * l - 4 * q * c;
        return disc >= 0 ? static_cast<float>((-l + std::sqrt(disc)) / (2 * q)) : 0.0f;
    }
    return l > 0 ? static_cast<float>(-c / l) : 0.0f;
}

} // namespace

float SceneConversion::capRadius(const std::string& name, float radius) {
    if (bounds.empty())
        return radius;
    const float cap = kRadiusCap * std::max(bounds.diagonal(), 1e-3f);
    if (radius > cap) {
        warn("light " + inQuotes(name) + ": its radius of " + formatFloat(radius) +
             " is capped to " + formatFloat(cap) + ", three times the scene's size");
        return cap;
    }
    return radius;
}

void SceneConversion::convertLight(const aiLight* light) {
    const std::string name = light->mName.C_Str();
    const aiLightSourceType type = light->mType;
    if (type != aiLightSource_POINT && type != aiLightSource_SPOT &&
        type != aiLightSource_DIRECTIONAL && type != aiLightSource_AREA) {
        warn("light " + inQuotes(name) + " is " +
             (type == aiLightSource_AMBIENT ? "an ambient light" : "a light of an unknown kind") +
             ": the engine has only point lights, skipped");
        return;
    }
    const aiNode* node = nodeNamed(name, "light");
    std::vector<float> positions;
    float radius = 0;

    if (type == aiLightSource_DIRECTIONAL) {
        if (bounds.empty()) {
            warn("light " + inQuotes(name) +
                 " is a directional light and there is no geometry to place it by: skipped");
            return;
        }
        // Far enough out that its light falls on the scene from about the same direction
        // everywhere, and reaching all of it.
        const float reach = std::max(bounds.diagonal(), 1e-3f);
        for (float t : sampleTimes(node)) {
            Vector3 along = normalize(direction(worldAt(node, clampTime(t)), light->mDirection));
            if (!(length(along) > 0.5f))
                along = {0, -1, 0};
            const Vector3 p = subtract(bounds.centre(), multiply(along, reach));
            positions.insert(positions.end(), {p.x, p.y, p.z});
        }
        radius = 2.0f * reach;
        warn("light " + inQuotes(name) +
             " is a directional light: approximated by a point light outside the scene, "
             "reaching all of it");
    } else {
        for (float t : sampleTimes(node)) {
            const Vector3 p =
                worldAt(node, clampTime(t))
                    .transformPoint({light->mPosition.x, light->mPosition.y, light->mPosition.z});
            positions.insert(positions.end(), {p.x, p.y, p.z});
        }
        if (type == aiLightSource_SPOT)
            warn("light " + inQuotes(name) +
                 " is a spot light: approximated by a point light shining all round");
        else if (type == aiLightSource_AREA)
            warn("light " + inQuotes(name) +
                 " is an area light: approximated by a point light at its centre");
        const aiColor3D& c = light->mColorDiffuse;
        const float intensity = std::max({c.r, c.g, c.b});
        float range = 0;
        double rangeDouble = 0;
        if (node && node->mMetaData && node->mMetaData->Get("PBR_LightRange", range) && range > 0)
            radius = range * scale;
        else if (node && node->mMetaData && node->mMetaData->Get("PBR_LightRange", rangeDouble) &&
                 rangeDouble > 0)
            radius = static_cast<float>(rangeDouble) * scale;
        else
            radius = radiusFromAttenuation(light, intensity) * scale;
        if (!(radius > 0) || !std::isfinite(radius)) {
            const float fallback =
                bounds.empty() ? 100.0f * scale : kRadiusCap * std::max(bounds.diagonal(), 1e-3f);
            warn("light " + inQuotes(name) + " has no fall-off: radius set to " +
                 formatFloat(fallback));
            radius = fallback;
        }
        radius = capRadius(name, radius);
    }

    const aiColor3D& c = light->mColorDiffuse;
    SceneFileData::Light out;
    out.positionTrackIndex = addTrack(SceneFileData::Track::vec3s(std::move(positions)));
    out.colourTrackIndex = addTrack(SceneFileData::Track::vec3s({c.r, c.g, c.b}));
    out.radiusTrackIndex = addTrack(SceneFileData::Track::floats({radius}));
    lightColourTracks.push_back(out.colourTrackIndex);
    data.lights.push_back(out);
}

// The engine's colours have no intensity of their own: the brightest light's largest channel
// becomes 1 and the others keep their ratio to it.
void SceneConversion::balanceLightColours() {
    float brightest = 0;
    for (uint32_t track : lightColourTracks)
        for (float value : data.tracks[track].values)
            brightest = std::max(brightest, value);
    if (!(brightest > 1.0f) || !std::isfinite(brightest))
        return;
    for (uint32_t track : lightColourTracks)
        for (float& value : data.tracks[track].values)
            value /= brightest;
}

void SceneConversion::convertCamera(const aiCamera* camera) {
    const std::string name = camera->mName.C_Str();
    const aiNode* node = nodeNamed(name, "camera");
    // The camera's own frame inside its node.
    aiVector3D position = camera->mPosition, look = camera->mLookAt, up = camera->mUp;
    if (format == ".gltf" || format == ".glb") {
        // At its node, along the node's -Z (assimp copies the node's translation into the
        // camera as well).
        position = aiVector3D(0, 0, 0);
        look = aiVector3D(0, 0, -1);
        up = aiVector3D(0, 1, 0);
    } else if (format == ".ase" || format == ".lws") {
        // These cameras look along their node's -Z; the importer reports the default +Z.
        look = aiVector3D(0, 0, -1);
        up = aiVector3D(0, 1, 0);
    }
    // 3DS: the importer moves the node to the camera's position and also keeps that position
    // in the camera (only the difference is the camera's own), reports +Y as up (a horizontal
    // direction in these +Z-up files) and, with key frames, loses the target. The target and
    // up are taken in the file's coordinates, those of the node's parent.
    const ThreeDsCamera* chunk = nullptr;
    const bool threeDs = format == ".3ds";
    if (threeDs) {
        if (node) {
            const aiMatrix4x4& local = node->mTransformation;
            position -= aiVector3D(local.a4, local.b4, local.c4);
        }
        const auto found = threeDsCameras.find(name);
        if (found != threeDsCameras.end())
            chunk = &found->second;
    }
    // A target camera looks at its target node, wherever that moves.
    const aiNode* target = scene->mRootNode->FindNode((name + ".Target").c_str());
    const bool moves = (node && sampler->moves(node)) || (target && sampler->moves(target)) ||
                       (chunk && (chunk->targetKeys.size() > 1 || chunk->rollKeys.size() > 1));
    // 3DS key frames count in the importer's ticks.
    const double ticksPerSecond =
        scene->mNumAnimations && scene->mAnimations[0]->mTicksPerSecond > 0
            ? scene->mAnimations[0]->mTicksPerSecond
            : 25.0;
    const std::vector<float> still = {0.0f};

    std::vector<float> keys;
    Transform previous;
    bool first = true;
    for (float t : moves ? keyTimes : still) {
        const double at = clampTime(t);
        const Matrix4 world = worldAt(node, at);
        const Matrix4 fileSpace = worldAt(node ? node->mParent : nullptr, at);
        const Vector3 eye = world.transformPoint({position.x, position.y, position.z});
        Vector3 lookWorld = direction(world, look);
        Vector3 upWorld = direction(world, up);
        if (threeDs) {
            upWorld = direction(fileSpace, aiVector3D(0, 0, 1));
            if (chunk) {
                const double frame = at * ticksPerSecond;
                const Vector3 aim = fileSpace.transformPoint(chunk->targetAt(frame));
                lookWorld =
                    length(subtract(aim, eye)) > 0
                        ? subtract(aim, eye)
                        : direction(fileSpace, aiVector3D(chunk->target.x - chunk->position.x,
                                                          chunk->target.y - chunk->position.y,
                                                          chunk->target.z - chunk->position.z));
                // The roll turns the camera about its view direction.
                const float roll = chunk->rollAt(frame) * 3.14159265f / 180.0f;
                if (roll != 0.0f) {
                    const Vector3 k = normalize(lookWorld);
                    const Vector3 kv = cross(k, upWorld);
                    upWorld =
                        add(add(multiply(upWorld, std::cos(roll)), multiply(kv, std::sin(roll))),
                            multiply(k, dot(k, upWorld) * (1 - std::cos(roll))));
                }
            } else {
                lookWorld = direction(fileSpace, look);
            }
        }
        if (target) {
            Vector3 aim = worldAt(target, at).transformPoint({0, 0, 0});
            if (format == ".ase" && target->mParent == node) {
                // assimp hangs an ASE target under its camera, moved by the difference of
                // their positions but not turned with the camera; its key frames, though, hold
                // its position in the file's coordinates.
                const aiMatrix4x4 parentWorld =
                    node->mParent ? sampler->world(node->mParent, at) : aiMatrix4x4();
                const aiMatrix4x4 cameraWorld = sampler->world(node, at);
                const aiMatrix4x4 cameraLocal = aiMatrix4x4(parentWorld).Inverse() * cameraWorld;
                const aiMatrix4x4 targetLocal =
                    aiMatrix4x4(cameraWorld).Inverse() * sampler->world(target, at);
                const bool keyed = sampler->animated(target);
                aim = fileSpace.transformPoint({(keyed ? 0 : cameraLocal.a4) + targetLocal.a4,
                                                (keyed ? 0 : cameraLocal.b4) + targetLocal.b4,
                                                (keyed ? 0 : cameraLocal.c4) + targetLocal.c4});
            }
            if (length(subtract(aim, eye)) > 0)
                lookWorld = subtract(aim, eye);
        }
        previous = cameraKey(eye, lookWorld, upWorld, first ? nullptr : &previous);
        appendKey(keys, previous);
        first = false;
    }

    // The renderer takes a vertical field of view. glTF's importer reports the vertical angle
    // times the aspect; the others report the horizontal angle.
    const float aspect = camera->mAspect > 0 ? camera->mAspect : kPlayerAspect;
    float fov = camera->mHorizontalFOV;
    if (format == ".gltf" || format == ".glb")
        fov = camera->mAspect > 0 ? fov / camera->mAspect : fov;
    else
        fov = 2.0f * std::atan(std::tan(fov / 2.0f) / aspect);
    // Below a degree is no real lens: assimp's Collada reader, given a camera whose angles it
    // does not take, reports its default angle converted from degrees a second time.
    if (!(fov > kSmallestFov) || !(fov < 3.14f)) {
        warn("camera " + inQuotes(name) + " has no usable field of view (" + formatFloat(fov) +
             " radians): 0.8 radians");
        fov = 0.8f;
    }
    const float nearPlane = camera->mClipPlaneNear * scale;
    const float farPlane = camera->mClipPlaneFar * scale;
    if (std::fabs(nearPlane - kPlayerNear) > 0.01f * kPlayerNear ||
        std::fabs(farPlane - kPlayerFar) > 0.01f * kPlayerFar)
        warn("camera " + inQuotes(name) + ": its near and far planes (" + formatFloat(nearPlane) +
             ", " + formatFloat(farPlane) + ") are dropped: the player draws from " +
             formatFloat(kPlayerNear) + " to " + formatFloat(kPlayerFar) +
             (nearPlane < kPlayerNear ? "; things closer than 1 unit are cut off (--scale or "
                                        "--fit make the model larger)"
                                      : ""));

    SceneFileData::Camera out;
    out.name = uniqueObjectName(name, "camera");
    out.transformTrackIndex =
        static_cast<int32_t>(addTrack(SceneFileData::Track::transforms(std::move(keys))));
    out.fovTrackIndex = addTrack(SceneFileData::Track::floats({fov}));
    data.cameras.push_back(out);
}

// A camera that shows the whole model: every corner of its bounds inside the view, seen from
// the front, right and above (+Y up, +Z towards the viewer).
void SceneConversion::addFramingCamera() {
    if (bounds.empty()) {
        warn("the file has no camera and no geometry to frame: no camera added");
        return;
    }
    const Vector3 centre = bounds.centre();
    const Vector3 back = normalize({0.55f, 0.4f, 1.0f});
    const Vector3 look = multiply(back, -1.0f);
    const Vector3 right = normalize(cross(look, {0, 1, 0}));
    const Vector3 up = cross(right, look);
    // A little inside the real angles, so that the corners do not touch the edges.
    const float tanY = std::tan(kFramingFov / 2) * 0.92f;
    const float tanX = std::tan(kFramingFov / 2) * kPlayerAspect * 0.92f;
    float distance = 0;
    for (int corner = 0; corner < 8; ++corner) {
        const Vector3 p = {corner & 1 ? bounds.max.x : bounds.min.x,
                           corner & 2 ? bounds.max.y : bounds.min.y,
                           corner & 4 ? bounds.max.z : bounds.min.z};
        const Vector3 offset = subtract(p, centre);
        const float depth = dot(offset, look);
        distance =
            std::max({distance, std::fabs(dot(offset, right)) / tanX - depth,
                      std::fabs(dot(offset, up)) / tanY - depth, kPlayerNear * 1.5f - depth});
    }
    if (distance + bounds.diagonal() > kPlayerFar)
        warn("the model is " + formatFloat(bounds.largestSide()) +
             " units across: parts of it lie beyond the player's far plane (" +
             formatFloat(kPlayerFar) + "); --fit makes it smaller");
    // The framing holds for every direction round the vertical axis only with the box's
    // horizontal diagonal in view: an orbit keeps the largest distance of the turn.
    std::vector<float> keys;
    // Around an animated model the turn lasts a whole number of the animation's loops: a
    // player looping the animation then never cuts the turn short.
    float orbit = options.orbitSeconds;
    if (orbit > 0 && keyTimes.size() > 1) {
        const float loop = keyTimes.back();
        orbit = loop * float(std::max(1L, std::lround(orbit / loop)));
    }
    if (orbit > 0) {
        float widest = distance;
        const Vector3 flat = normalize({back.x, 0, back.z});
        for (int step = 0; step < 16; ++step) {
            const float a = float(step) * 6.2831853f / 16;
            const Vector3 turned = {flat.x * std::cos(a) + flat.z * std::sin(a), 0,
                                    -flat.x * std::sin(a) + flat.z * std::cos(a)};
            const Vector3 b = normalize({turned.x, back.y, turned.z});
            const Vector3 l = multiply(b, -1.0f);
            const Vector3 r = normalize(cross(l, {0, 1, 0}));
            const Vector3 u = cross(r, l);
            for (int corner = 0; corner < 8; ++corner) {
                const Vector3 p = {corner & 1 ? bounds.max.x : bounds.min.x,
                                   corner & 2 ? bounds.max.y : bounds.min.y,
                                   corner & 4 ? bounds.max.z : bounds.min.z};
                const Vector3 offset = subtract(p, centre);
                const float depth = dot(offset, l);
                widest = std::max({widest, std::fabs(dot(offset, r)) / tanX - depth,
                                   std::fabs(dot(offset, u)) / tanY - depth});
            }
        }
        Transform previous;
        float t = 0.0f;
        const size_t count = size_t(std::lround(orbit / 0.1f)) + 1;
        for (size_t k = 0; k < count && k < 36000; ++k, t += 0.1f) {
            const float a = float(k) / float(std::max<size_t>(count - 1, 1)) * 6.2831853f;
            const Vector3 b = normalize({flat.x * std::cos(a) + flat.z * std::sin(a), back.y,
                                         -flat.x * std::sin(a) + flat.z * std::cos(a)});
            const Vector3 l = multiply(b, -1.0f);
            previous =
                cameraKey(add(centre, multiply(b, widest)), l, {0, 1, 0}, k ? &previous : nullptr);
            appendKey(keys, previous);
        }
    } else {
        appendKey(keys, cameraKey(add(centre, multiply(back, distance)), look, up, nullptr));
    }
    SceneFileData::Camera out;
    out.name = uniqueObjectName("Camera", "camera");
    out.transformTrackIndex =
        static_cast<int32_t>(addTrack(SceneFileData::Track::transforms(std::move(keys))));
    out.fovTrackIndex = addTrack(SceneFileData::Track::floats({kFramingFov}));
    data.cameras.push_back(out);
    summary.framingCamera = out.name;
    summary.orbitSeconds = orbit;
    if (data.cameras.size() == 1)
        warn("the file has no camera: added " + inQuotes(out.name) + ", framing the whole model");
}

// A white light at the first camera, following it, reaching the far side of the model.
void SceneConversion::addDefaultLight() {
    std::vector<float> positions;
    float radius = 100.0f * scale;
    std::string where = "the origin";
    if (!data.cameras.empty()) {
        const auto& track = data.tracks[static_cast<size_t>(data.cameras[0].transformTrackIndex)];
        for (size_t k = 0; k + 15 <= track.values.size(); k += 15)
            positions.insert(positions.end(), track.values.begin() + static_cast<long>(k),
                             track.values.begin() + static_cast<long>(k) + 3);
        where = "camera " + inQuotes(data.cameras[0].name);
    } else if (!bounds.empty()) {
        const Vector3 p =
            add(bounds.centre(), multiply(normalize({0.55f, 0.8f, 1.0f}), bounds.diagonal()));
        positions = {p.x, p.y, p.z};
        where = "the front of the model";
    } else {
        positions = {0, 0, 0};
    }
    if (!bounds.empty()) {
        float farthest = 0;
        for (size_t k = 0; k + 3 <= positions.size(); k += 3) {
            const Vector3 p = {positions[k], positions[k + 1], positions[k + 2]};
            for (int corner = 0; corner < 8; ++corner) {
                const Vector3 q = {corner & 1 ? bounds.max.x : bounds.min.x,
                                   corner & 2 ? bounds.max.y : bounds.min.y,
                                   corner & 4 ? bounds.max.z : bounds.min.z};
                farthest = std::max(farthest, length(subtract(q, p)));
            }
        }
        radius = std::max(farthest * 1.5f, 1e-3f);
    }
    SceneFileData::Light out;
    out.positionTrackIndex = addTrack(SceneFileData::Track::vec3s(std::move(positions)));
    out.colourTrackIndex = addTrack(SceneFileData::Track::vec3s({1, 1, 1}));
    out.radiusTrackIndex = addTrack(SceneFileData::Track::floats({radius}));
    lightColourTracks.push_back(out.colourTrackIndex);
    data.lights.push_back(out);
    warn(std::string(fileHadLights ? "no light of the file could be converted"
                                   : "the file has no light") +
         ": added a white light at " + where);
}

} // namespace KAZ
