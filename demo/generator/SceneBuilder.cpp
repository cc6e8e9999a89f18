// Copyright the project authors, licensed as the rest of this repository.
#include "demo/generator/SceneBuilder.h"

#include <cmath>
#include <sstream>

#include "core/Exception.h"
#include "tools/StoredTransform.h"

namespace KAZ::demo {

namespace {

// Collects materials, meshes, placements, cameras and lights into one scene data structure. Each
// adding call that returns a number gives the entry's position in its list, and later calls refer
// to entries by these numbers, so materials, meshes and tracks come before the objects that use
// them. Animated items are sampled by calling the given function once at each of the shared key
// times, then stored as flat float tracks. Rotations are processed in key order, because each key
// is fitted to the one before it.
float quaternionDot(const Quaternion& a, const Quaternion& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

// The player interpolates rotations without taking the shorter way round, so each key is
// kept in the same hemisphere as the one before it.
Quaternion nearTo(const Quaternion& previous, Quaternion q) {
    // A quaternion and its negative describe the same rotation, so flipping all four parts changes
    // the path between keys but not the pose.
    if (quaternionDot(previous, q) < 0.0f)
        q = {-q.x, -q.y, -q.z, -q.w};
    return q;
}

// The stored key of a pose: its world matrix through the converter's own split, so that the
// loader (which inverts the stored rotations) places the object as posed.
Transform storedPose(const Pose& p, const Transform* previous) {
    Transform world;
    world.position = p.position.engine();
    world.rotation = p.rotation;
    // Normalised before the matrix is built, so a pose may carry a rotation that is not exactly of
    // unit length.
    world.rotation.normalise();
    world.scale = p.scale.engine();
    world.sign = p.sign;
    return storedTransform(world.toWorldMatrix(), previous);
}

void appendKey(std::vector<float>& values, const Transform& t) {
    // Copies the first 15 floats straight from the object's memory, so the member order and
    // packing of Transform decide the layout of a key. Changing that struct changes the track
    // data.
    const float* floats = reinterpret_cast<const float*>(&t);
    values.insert(values.end(), floats, floats + 15);
}

std::string boolText(bool value) {
    return value ? "true" : "false";
}

} // namespace

Quaternion storedCameraRotation(const CameraPose& pose) {
    const V3 forward = normalized(pose.target - pose.eye);
    V3 right = cross(forward, pose.up);
    // The cross product vanishes when up is parallel to the view, for instance when looking
    // straight down with up along Y. It has to be tested before normalising.
    if (length(right) < 1e-6f)
        throw Exception("KAZ Demo (SceneBuilder)", "Camera without a frame",
                        "The camera's up direction runs along its view direction.");
    right = normalized(right);
    const V3 up = cross(right, forward);
    // Local +X right, +Y up, -Z forward; the file holds the inverse rotation.
    return fromAxes(right, up, -forward).inverse();
}

SceneBuilder::SceneBuilder(float animationLength) : length_(animationLength) {
    // The count includes both ends: 10 seconds give 101 keys. It comes from the length and not
    // from comparing t, so rounding in the running sum cannot add or drop a key.
    const int keys = int(std::lround(animationLength * 10.0f)) + 1;
    float t = 0.0f;
    for (int i = 0; i < keys; ++i) {
        times_.push_back(t);
        t += 0.1f;
    }
}

uint32_t SceneBuilder::material(const std::string& name, const MaterialLook& look) {
    SceneFileData::Material m;
    m.name = name;
    auto add = [&](const char* key, const std::string& value) {
        m.properties.emplace_back(key, value);
    };
    // Maps without a name are left out altogether, while the properties further down are written
    // every time.
    if (!look.diffuseMap.empty())
        add("diffusemap", look.diffuseMap);
    if (!look.normalMap.empty())
        add("normalmap", look.normalMap);
    if (!look.specularMap.empty())
        add("specularmap", look.specularMap);
    if (!look.emissiveMap.empty())
        add("emissivemap", look.emissiveMap);
    add("diffusecolor", std::to_string(look.diffuse[0]) + " " + std::to_string(look.diffuse[1]) +
                            " " + std::to_string(look.diffuse[2]));
    std::ostringstream shininess;
    // A stream prints 32 as "32", where to_string would give "32.000000".
    shininess << look.shininess;
    add("shininess", shininess.str());
    add("alphatested", boolText(look.alphaTested));
    add("emissive", boolText(look.emissive));
    add("wireframe", "false");
    add("doublesided", boolText(look.doubleSided));
    add("additive", boolText(look.additive));
    data_.materials.push_back(std::move(m));
    return static_cast<uint32_t>(data_.materials.size() - 1);
}

// The entry shares the numbering of ordinary materials but holds only the list of their indices,
// with no name or properties.
uint32_t SceneBuilder::multiMaterial(std::vector<uint32_t> entries) {
    SceneFileData::Material m;
    m.subEntries = std::move(entries);
    data_.materials.push_back(std::move(m));
    return static_cast<uint32_t>(data_.materials.size() - 1);
}

uint32_t SceneBuilder::mesh(const std::vector<MeshBuilder>& subMeshes) {
    SceneFileData::Mesh m;
    // Tangents are computed here, so later changes to the builders do not reach the stored mesh.
    for (const MeshBuilder& b : subMeshes)
        m.subMeshes.push_back(b.build());
    data_.meshes.push_back(std::move(m));
    return static_cast<uint32_t>(data_.meshes.size() - 1);
}

uint32_t SceneBuilder::addTrack(SceneFileData::Track track) {
    data_.tracks.push_back(std::move(track));
    return static_cast<uint32_t>(data_.tracks.size() - 1);
}

uint32_t SceneBuilder::fixedPlacement(const Pose& pose) {
    std::vector<float> values;
    // A single key is enough for something that does not move; there is no earlier key to pass.
    appendKey(values, storedPose(pose, nullptr));
    return addTrack(SceneFileData::Track::transforms(std::move(values)));
}

uint32_t SceneBuilder::animatedPlacement(const std::function<Pose(float)>& pose) {
    std::vector<float> values;
    Transform previous;
    bool first = true;
    for (float t : times_) {
        // The old value is read through the pointer during the call and replaced only afterwards,
        // so one variable carries the chain from key to key.
        previous = storedPose(pose(t), first ? nullptr : &previous);
        appendKey(values, previous);
        first = false;
    }
    return addTrack(SceneFileData::Track::transforms(std::move(values)));
}

void SceneBuilder::object(uint32_t mesh, uint32_t material, uint32_t placementTrack) {
    data_.objects.push_back({mesh, material, placementTrack});
}

void SceneBuilder::camera(const std::string& name, const std::function<CameraPose(float)>& pose) {
    std::vector<float> placements, fov;
    Quaternion previous;
    for (float t : times_) {
        const CameraPose p = pose(t);
        Transform placement;
        placement.position = p.eye.engine();
        // Cameras skip the matrix split used for objects, so the hemisphere check is applied
        // directly here.
        placement.rotation = nearTo(previous, storedCameraRotation(p));
        previous = placement.rotation;
        appendKey(placements, placement);
        // Poses give the angle in degrees and the track holds radians: 90 becomes about 1.571.
        fov.push_back(p.fieldOfView * kPi / 180.0f);
    }
    const uint32_t placement = addTrack(SceneFileData::Track::transforms(std::move(placements)));
    const uint32_t fieldOfView = addTrack(SceneFileData::Track::floats(std::move(fov)));
    data_.cameras.push_back({name, int32_t(placement), fieldOfView});
}

void SceneBuilder::light(const std::function<LightState(float)>& state) {
    std::vector<float> positions, colours, radii;
    for (float t : times_) {
        const LightState s = state(t);
        // Three floats are appended per key, so 101 keys give 303 values here but 101 radii.
        positions.insert(positions.end(), {s.position.x, s.position.y, s.position.z});
        colours.insert(colours.end(), {s.colour.x, s.colour.y, s.colour.z});
        radii.push_back(s.radius);
    }
    const uint32_t p = addTrack(SceneFileData::Track::vec3s(std::move(positions)));
    const uint32_t c = addTrack(SceneFileData::Track::vec3s(std::move(colours)));
    const uint32_t r = addTrack(SceneFileData::Track::floats(std::move(radii)));
    // Each light owns three tracks, which must be added first because the light stores only their
    // indices.
    data_.lights.push_back({p, c, r});
}

} // namespace KAZ::demo
