/*
 * Judges how well a camera shows a model and lights the model for a preview. sampleModel reduces
 * the scene to world-space points with normals and diffuse brightness, and the other measures work
 * on those samples together with a pose from cameraPose. visibleShare looks at geometry alone,
 * while litShare also reads the lights in the scene data, so after lightForPreview it measures the
 * new rig. Objects, lights and the field of view are taken at their first key; only the camera's
 * placement is read key by key.
 */
#include "app/ModelFraming.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace KAZ {

namespace {

// The player's view (Scene::applyCamera).
constexpr float kAspect = 1.333f;
constexpr float kNear = 1.0f;
constexpr float kFar = 10000.0f;
// A point counts as lit when the estimate reaches this share of white.
constexpr float kClearlyLit = 0.2f;

// Key n starts at float n * 15. The caller must know that the key is stored: trackOf vouches for
// the first one only, so cameraPose checks later keys against cameraKeyCount.
Transform transformKey(const SceneFileData::Track& track, size_t key) {
    Transform t;
    // The copy below writes straight over the struct, so its fields must be exactly 15 floats
    // without padding, in the order of the stored key.
    static_assert(sizeof(Transform) == 15 * sizeof(float));
    std::copy_n(track.values.begin() + static_cast<long>(key * 15), 15,
                reinterpret_cast<float*>(&t));
    return t;
}

// Gives the track only if the index is in range, the kind matches and the values of one whole key
// are present; otherwise null. Callers may therefore read the first key without another check. As
// used here, kind 0 holds single floats, kind 1 three floats and kind 2 transforms.
const SceneFileData::Track* trackOf(const SceneFileData& data, int64_t index, uint32_t kind) {
    if (index < 0 || size_t(index) >= data.tracks.size())
        return nullptr;
    const SceneFileData::Track& track = data.tracks[size_t(index)];
    const size_t width = sceneTrackKeyWidth(kind);
    if (track.kind != kind || track.keyCount < 1 || track.values.size() < width)
        return nullptr;
    return &track;
}

// The placement a scene node gets from a stored key (rotations are stored inverted).
Matrix4 worldOf(const Transform& stored) {
    Transform t = stored;
    t.rotation = t.rotation.inverse();
    t.stretchRotation = t.stretchRotation.inverse();
    return t.toWorldMatrix();
}

// The fourth component is 0, so the matrix turns and scales the vector but does not move it. The
// result has unit length, which lets callers pass normals of any length.
Vector3 direction(const Matrix4& m, const float v[3]) {
    const float in[4] = {v[0], v[1], v[2], 0.0f};
    float out[4];
    m.transform(in, out);
    return normalize({out[0], out[1], out[2]});
}

// Brightness of a material from 0 to 1, with white as the answer when the material, its
// sub-material or the colour property is missing. Sub-materials are followed one level deep.
float diffuseOf(const SceneFileData& data, uint32_t materialIndex, uint32_t subMaterial) {
    if (materialIndex >= data.materials.size())
        return 1.0f;
    const SceneFileData::Material* material = &data.materials[materialIndex];
    if (!material->subEntries.empty()) {
        if (subMaterial >= material->subEntries.size() ||
            material->subEntries[subMaterial] >= data.materials.size())
            return 1.0f;
        material = &data.materials[material->subEntries[subMaterial]];
    }
    for (const auto& [key, value] : material->properties) {
        if (key != "diffusecolor")
            continue;
        // Each strtof goes on where the last one stopped, and a missing number reads as 0. The
        // weighted sum turns "255 0 0" into 0.3 and "255 255 255" into 1.
        char* end = nullptr;
        const float r = std::strtof(value.c_str(), &end);
        const float g = std::strtof(end, &end);
        const float b = std::strtof(end, &end);
        return std::clamp((0.3f * r + 0.59f * g + 0.11f * b) / 255.0f, 0.0f, 1.0f);
    }
    return 1.0f;
}

bool inView(const Vector3& p, const CameraPose& pose) {
    const Vector3 v = subtract(p, pose.eye);
    // The back axis points away from what the camera looks at, hence the minus sign: points in
    // front have positive depth.
    const float depth = -dot(v, pose.back);
    if (!(depth > kNear && depth < kFar))
        return false;
    // fov is the full vertical angle in radians. At 90 degrees the tangent is 1, so at depth 10 a
    // point may lie 10 units up or down and 13.33 to either side.
    const float tanY = std::tan(pose.fov / 2);
    return std::fabs(dot(v, pose.up)) <= depth * tanY &&
           std::fabs(dot(v, pose.right)) <= depth * tanY * kAspect;
}

} // namespace

Vector3 ModelSamples::centre() const {
    return multiply(add(min, max), 0.5f);
}

// Half the diagonal of the bounds: a sphere of this radius about centre() encloses the whole box.
float ModelSamples::radius() const {
    return empty() ? 0.0f : length(subtract(max, min)) / 2;
}

// The comparisons are strict, so a point on a face of the bounds counts as outside.
bool ModelSamples::contains(const Vector3& p) const {
    return p.x > min.x && p.x < max.x && p.y > min.y && p.y < max.y && p.z > min.z && p.z < max.z;
}

// Collects vertices and triangle middles, keeping one in every `step`. The limit is a target, not
// a cap, because the division rounds down: 10000 candidates with a limit of 3000 give a step of 3
// and 3334 points. The bounds still take in every finite candidate, kept or not.
ModelSamples sampleModel(const SceneFileData& data, size_t limit) {
    size_t total = 0;
    for (const SceneFileData::Object& object : data.objects)
        if (object.meshIndex < data.meshes.size())
            for (const SceneFileData::SubMesh& sub : data.meshes[object.meshIndex].subMeshes)
                total += sub.vertices.size() + sub.indices.size() / 3;
    const size_t step = std::max<size_t>(1, total / std::max<size_t>(limit, 1));
    ModelSamples model;
    size_t counter = 0;
    for (const SceneFileData::Object& object : data.objects) {
        // An object without a usable transform or mesh adds neither points nor bounds.
        const SceneFileData::Track* track = trackOf(data, int64_t(object.transformTrackIndex), 2);
        if (!track || object.meshIndex >= data.meshes.size())
            continue;
        const Matrix4 world = worldOf(transformKey(*track, 0));
        for (const SceneFileData::SubMesh& sub : data.meshes[object.meshIndex].subMeshes) {
            const float diffuse = diffuseOf(data, object.materialIndex, sub.materialId);
            auto add = [&](const Vector3& p, const float normal[3]) {
                // One NaN or infinite coordinate would spoil the bounds and everything derived
                // from them.
                if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
                    return;
                model.min = {std::min(model.min.x, p.x), std::min(model.min.y, p.y),
                             std::min(model.min.z, p.z)};
                model.max = {std::max(model.max.x, p.x), std::max(model.max.y, p.y),
                             std::max(model.max.z, p.z)};
                // The counter runs on across sub-meshes and objects, so the samples spread over
                // the whole model and small parts do not each restart the stride.
                if (counter++ % step != 0)
                    return;
                model.points.push_back(p);
                model.normals.push_back(direction(world, normal));
                model.diffuse.push_back(diffuse);
            };
            for (const SceneFileData::Vertex& vertex : sub.vertices)
                add(world.transformPoint(
                        {vertex.position[0], vertex.position[1], vertex.position[2]}),
                    vertex.normal);
            // The middles of the triangles too: a large face can fill the view with its
            // corners all outside it.
            for (size_t i = 0; i + 2 < sub.indices.size(); i += 3) {
                // Indices come from the scene data, so a triangle that points past the vertices is
                // left out before they are read.
                if (sub.indices[i] >= sub.vertices.size() ||
                    sub.indices[i + 1] >= sub.vertices.size() ||
                    sub.indices[i + 2] >= sub.vertices.size())
                    continue;
                float middle[3] = {0, 0, 0}, normal[3] = {0, 0, 0};
                for (size_t k = 0; k < 3; ++k)
                    for (int axis = 0; axis < 3; ++axis) {
                        middle[axis] += sub.vertices[sub.indices[i + k]].position[axis] / 3;
                        // The sum is enough, since direction() brings it to unit length.
                        normal[axis] += sub.vertices[sub.indices[i + k]].normal[axis];
                    }
                add(world.transformPoint({middle[0], middle[1], middle[2]}), normal);
            }
        }
    }
    return model;
}

// The smaller of the declared key count and the whole keys stored, so every key below the result
// can be read; 0 without a usable track.
size_t cameraKeyCount(const SceneFileData& data, const SceneFileData::Camera& camera) {
    const SceneFileData::Track* track = trackOf(data, camera.transformTrackIndex, 2);
    return track ? std::min(size_t(track->keyCount), track->values.size() / 15) : 0;
}

// Returns false and leaves `pose` untouched when a track is missing or the key is out of range.
bool cameraPose(const SceneFileData& data, const SceneFileData::Camera& camera, size_t key,
                CameraPose& pose) {
    const SceneFileData::Track* track = trackOf(data, camera.transformTrackIndex, 2);
    const SceneFileData::Track* fov = trackOf(data, int64_t(camera.fovTrackIndex), 0);
    if (!track || !fov || key >= cameraKeyCount(data, camera))
        return false;
    const Transform t = transformKey(*track, key);
    // Undoes the stored inversion, as worldOf does. The axes below are then the camera's own in
    // world space, and it looks along minus `back`.
    Quaternion q = t.rotation.inverse();
    q.normalise();
    pose.eye = t.position;
    pose.right = q.rotate({1, 0, 0});
    pose.up = q.rotate({0, 1, 0});
    pose.back = q.rotate({0, 0, 1});
    pose.fov = fov->values[0];
    return true;
}

// The larger of two shares: sampled points in view, and points of the bounding box in view. If a
// quarter of the samples but half of the box is in view, the result is 0.5.
double visibleShare(const ModelSamples& model, const CameraPose& pose) {
    if (model.empty())
        return 0.0;
    size_t seen = 0;
    for (const Vector3& p : model.points)
        seen += inView(p, pose);
    // And of the bounds: points of a grid filling them.
    constexpr int kGrid = 9;
    size_t inBounds = 0;
    for (int i = 0; i < kGrid; ++i)
        for (int j = 0; j < kGrid; ++j)
            for (int k = 0; k < kGrid; ++k) {
                // Centres of 9 x 9 x 9 equal cells, from 1/18 to 17/18 along each side, so no grid
                // point lies on the box's surface.
                const Vector3 f = {(i + 0.5f) / kGrid, (j + 0.5f) / kGrid, (k + 0.5f) / kGrid};
                inBounds += inView({model.min.x + f.x * (model.max.x - model.min.x),
                                    model.min.y + f.y * (model.max.y - model.min.y),
                                    model.min.z + f.z * (model.max.z - model.min.z)},
                                   pose);
            }
    return std::max(double(seen) / double(model.points.size()),
                    double(inBounds) / double(kGrid * kGrid * kGrid));
}

// Of the samples in view and facing the camera, the share that the scene's lights make clearly
// bright. Nothing is tested for shadows. When no sample qualifies the result is 1, so an unseen
// model is not reported as dark; visibleShare tells that case apart.
double litShare(const SceneFileData& data, const ModelSamples& model, const CameraPose& pose) {
    struct Lamp {
        Vector3 position;
        float brightness;
        float radius;
    };
    std::vector<Lamp> lamps;
    for (const SceneFileData::Light& light : data.lights) {
        const SceneFileData::Track* position = trackOf(data, light.positionTrackIndex, 1);
        const SceneFileData::Track* colour = trackOf(data, light.colourTrackIndex, 1);
        const SceneFileData::Track* radius = trackOf(data, light.radiusTrackIndex, 0);
        if (!position || !colour || !radius)
            continue;
        const std::vector<float>& c = colour->values;
        // The brightest channel stands for the colour, so a pure blue light counts as much as a
        // white one of the same strength.
        lamps.push_back({{position->values[0], position->values[1], position->values[2]},
                         std::max({c[0], c[1], c[2]}),
                         radius->values[0]});
    }
    size_t seen = 0, lit = 0;
    for (size_t i = 0; i < model.points.size(); ++i) {
        const Vector3& p = model.points[i];
        const Vector3& n = model.normals[i];
        if (!inView(p, pose))
            continue;
        // Faces turned away are culled; a vertex shared with them still counts when its normal
        // is not clearly turned away.
        if (dot(n, normalize(subtract(pose.eye, p))) < -0.1f)
            continue;
        ++seen;
        float brightness = 0;
        for (const Lamp& lamp : lamps) {
            const Vector3 toLamp = subtract(lamp.position, p);
            const float d = length(toLamp);
            // Beyond the radius a lamp adds nothing; skipping it also keeps the base of the power
            // below positive.
            if (!(lamp.radius > 0) || d >= lamp.radius)
                continue;
            // The renderer's attenuation volume: (1 - d / radius) ^ 0.8.
            const float attenuation = std::pow(1.0f - d / lamp.radius, 0.8f);
            brightness += lamp.brightness * attenuation * std::max(0.0f, dot(n, normalize(toLamp)));
        }
        // At half a lamp's radius the attenuation is about 0.57. With a lamp of brightness 1
        // straight above the surface, a diffuse of 0.5 gives 0.29 and counts as lit, while 0.3
        // gives 0.17 and does not.
        lit += brightness * model.diffuse[i] > kClearlyLit;
    }
    return seen == 0 ? 1.0 : double(lit) / double(seen);
}

// Replaces the scene's lights with a three-light rig around the model, or with one white light at
// the camera when `keyOnly` is set. Light positions get one key per camera key, so the lighting
// follows the camera. The new tracks are appended, so existing track indices stay valid and the
// old lights' tracks remain in the data.
void lightForPreview(SceneFileData& data, const ModelSamples& model,
                     const SceneFileData::Camera& camera, bool keyOnly) {
    struct RigLight {
        float back, up, right; // direction from the model's centre, in the camera's frame
        float colour[3];
    };
    static constexpr RigLight kRig[] = {
        {1.0f, 0.7f, -0.6f, {1.0f, 0.95f, 0.88f}},  // key
        {1.0f, 0.1f, 0.9f, {0.33f, 0.38f, 0.46f}},  // fill
        {-1.0f, 0.9f, 0.35f, {0.75f, 0.75f, 0.8f}}, // rim
    };
    data.lights.clear();
    // Dark materials get brighter lights (up to four times), so that their shape shows.
    double diffuse = 0;
    for (float d : model.diffuse)
        diffuse += d;
    diffuse = model.empty() ? 1.0 : diffuse / double(model.diffuse.size());
    // An average diffuse of 0.3 doubles the lights, 0.1 would ask for 6 and is held at 4, and
    // anything from 0.6 up leaves them unchanged.
    const float gain = float(std::clamp(0.6 / std::max(diffuse, 1e-3), 1.0, 4.0));
    const Vector3 centre = model.centre();
    // The floor keeps distances and radii above zero for a model that is a single point or empty.
    const float size = std::max(model.radius(), 1e-3f);
    const size_t keys = std::max<size_t>(1, cameraKeyCount(data, camera));
    const size_t count = keyOnly ? 1 : std::size(kRig);
    for (size_t l = 0; l < count; ++l) {
        std::vector<float> positions;
        float radius = 0;
        for (size_t k = 0; k < keys; ++k) {
            CameraPose pose;
            cameraPose(data, camera, k, pose);
            Vector3 p;
            if (keyOnly) {
                p = pose.eye;
                // One radius serves all keys, so it is sized for the eye farthest from the model.
                // An eye 10 units from the centre of a model of size 2 needs 18, which leaves the
                // far side, at 12, an attenuation of about 0.42.
                radius = std::max(radius, (length(subtract(p, centre)) + size) * 1.5f);
            } else {
                const RigLight& rig = kRig[l];
                const Vector3 along =
                    normalize(add(add(multiply(pose.back, rig.back), multiply(pose.up, rig.up)),
                                  multiply(pose.right, rig.right)));
                // Close enough that the attenuation leaves the near side bright and the far
                // side lit.
                p = add(centre, multiply(along, 2.2f * size));
                // Twice the distance to the centre. The near side, 1.2 sizes away, gets an
                // attenuation of about 0.78, the centre 0.57 and the far side, at 3.2 sizes, 0.35.
                radius = 4.4f * size;
            }
            positions.insert(positions.end(), {p.x, p.y, p.z});
        }
        const float* c = keyOnly ? kRig[0].colour : kRig[l].colour;
        SceneFileData::Light light;
        // Each index below is taken right after its push, while the new track is still the last.
        // Track pointers should not be kept across these pushes; cameraPose looks its tracks up
        // again on every call.
        data.tracks.push_back(SceneFileData::Track::vec3s(std::move(positions)));
        light.positionTrackIndex = uint32_t(data.tracks.size() - 1);
        data.tracks.push_back(SceneFileData::Track::vec3s(
            keyOnly ? std::vector<float>{1, 1, 1}
                    : std::vector<float>{c[0] * gain, c[1] * gain, c[2] * gain}));
        light.colourTrackIndex = uint32_t(data.tracks.size() - 1);
        data.tracks.push_back(SceneFileData::Track::floats({radius}));
        light.radiusTrackIndex = uint32_t(data.tracks.size() - 1);
        data.lights.push_back(light);
    }
}

} // namespace KAZ
