/*
 * Turns a scene file into meshes, materials, objects, cameras, lights, markers and tracks, then
 * hands out animators and camera placement from them. Both load overloads end in read, which takes
 * the sections strictly in file order, since each starts where the previous one ended. Track and
 * material indices can point to records further on, so they are checked only once the tracks are
 * in. Materials are set up last. createNodeAnimator, createLightAnimator and applyCamera cast
 * tracks without testing their kind, relying on those checks. Animators hold plain pointers into
 * the scene, so the scene must outlive them.
 */
#include "scene/Scene.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "anim/KeyframeTrack.h"
#include "core/AssetFolder.h"
#include "core/Exception.h"
#include "core/File.h"
#include "graphics/Camera.h"
#include "graphics/Effect.h"
#include "graphics/Renderable.h"
#include "scene/NodeAnimator.h"
#include "scene/SceneFileReader.h"
#include "scene/SceneHost.h"
#include "scene/SceneVertices.h"

namespace KAZ {

// The special members are defined here because the header only forward-declares Renderable, and
// the unique_ptr needs the complete type to delete it. The moves are noexcept so that a growing
// vector can move sub-meshes, which cannot be copied.
SubMesh::SubMesh() = default;
SubMesh::SubMesh(SubMesh&&) noexcept = default;
SubMesh& SubMesh::operator=(SubMesh&&) noexcept = default;
SubMesh::~SubMesh() = default;

Scene::Scene() = default;

Scene::~Scene() {
    // The tracks and renderables free themselves through unique_ptr. The effects are raw pointers
    // and need this call, which also runs for a scene dropped after a load that threw.
    releaseEffects();
}

void Scene::releaseEffects() {
    for (SceneMaterial& material : materials) {
        // Looping over the addresses of the pointers lets each one be reset in place, so a second
        // call deletes nothing twice. Effects that were never built are null, and deleting null
        // does nothing.
        for (Effect** effect :
             {&material.lightingEffect, &material.fogEffect, &material.zFillEffect,
              &material.emissiveEffect, &material.volumeLightEffect}) {
            delete *effect;
            *effect = nullptr;
        }
    }
}

void stripQuotes(std::string& text) {
    // The size test keeps the subtraction from wrapping on an empty text. A six-character "wood"
    // with its quotes gives substr(1, 4), the four letters between them.
    text = text.size() <= 2 ? std::string() : text.substr(1, text.size() - 2);
}

namespace {

// Vertex, key and marker floats are copied as stored.
static_assert(std::endian::native == std::endian::little, "scene files are little-endian");

constexpr uint32_t kVertexBytes = kSceneVertexBytes;

// Each description is used twice in readSubMesh, once to add a stream and once to find it again,
// so both calls have to name the same element.
const VertexElement kPositionElement{SemanticPosition, 0, ElementFloat3};
const VertexElement kNormalElement{SemanticNormal, 0, ElementFloat3};
const VertexElement kTexCoordElement{SemanticTexCoord, 0, ElementFloat2};
const VertexElement kTangentElement{SemanticTangent, 0, ElementFloat4};
const VertexElement kColourElement{SemanticColor, 0, ElementColor};

void readProperties(SceneFileReader& in, std::map<std::string, std::string>& properties,
                    bool unquoteValues) {
    // A property takes at least 8 bytes, the two length prefixes of an empty key and an empty
    // value.
    const uint32_t count = in.count("property count", 8);
    for (uint32_t i = 0; i < count; ++i) {
        std::string key = in.string("property key");
        std::string value = in.string("property value");
        // Only a value that opens with a quote is shortened, because stripQuotes removes the outer
        // characters without looking at them.
        if (unquoteValues && !value.empty() && value[0] == '"')
            stripQuotes(value);
        // A key that occurs again replaces the earlier value, so the last one in the file wins.
        properties[std::move(key)] = std::move(value);
    }
}

void readSubMesh(SceneFileReader& in, Device* device, SubMesh& sub) {
    sub.materialId = in.u32("material id");
    const uint32_t vertexCount = in.sizeCount("vertex count", kVertexBytes);
    const uint32_t indexCount = in.sizeCount("index count", 4);
    // Each count was checked alone, the vertex count even before the index count was read, so both
    // can fit separately while their sum does not. Testing the sum here rejects such a file before
    // a renderable is created. The 64-bit products cannot wrap.
    if (uint64_t(vertexCount) * kVertexBytes + uint64_t(indexCount) * 4 > in.remaining())
        in.fail(
            "vertex and index data", in.position(),
            "needs " +
                std::to_string(uint64_t(vertexCount) * kVertexBytes + uint64_t(indexCount) * 4) +
                " bytes, " + std::to_string(in.remaining()) + " remain");

    // The sub-mesh owns the renderable from here on, so an exception further down still frees it.
    sub.renderable.reset(device->CreateRenderable(0));
    Renderable& renderable = *sub.renderable;
    renderable.primitiveType = PrimitiveTriangleList;
    renderable.SetIndexCount(indexCount);
    VertexBufferArray& streams = renderable.vertexBuffers;
    streams.SetVertexCount(vertexCount);
    for (const VertexElement& element :
         {kPositionElement, kNormalElement, kTexCoordElement, kTangentElement, kColourElement})
        streams.AddElement(element);
    VertexBuffer* positions = streams.FindElement(kPositionElement);
    VertexBuffer* normals = streams.FindElement(kNormalElement);
    VertexBuffer* texCoords = streams.FindElement(kTexCoordElement);
    VertexBuffer* tangents = streams.FindElement(kTangentElement);
    VertexBuffer* colours = streams.FindElement(kColourElement);
    // The streams are dereferenced just below, so a missing one has to stop the load here.
    if (!positions || !normals || !texCoords || !tangents || !colours)
        throw Exception("KAZ Scene (Scene)", "No vertex streams",
                        "The current device created no vertex buffers for " + in.fileName() +
                            "; scenes load on the current device only.");

    // This points at the file's own bytes rather than a copy, and the vertices are spread over the
    // five streams before the reader moves on to the indices.
    const uint8_t* vertices = in.span(uint64_t(vertexCount) * kVertexBytes, "vertex data");
    auto target = [](VertexBuffer* stream) {
        return VertexStreamTarget{stream->GetData(), stream->GetStride()};
    };
    // Splits the interleaved vertices into the streams, honouring each stream's stride, and fills
    // in the bounds that createNodeAnimator later copies to the nodes.
    copySceneVertices(
        vertices, vertexCount,
        {target(positions), target(normals), target(texCoords), target(tangents), target(colours)},
        in.fileName(), sub.boxMin, sub.boxMax);

    // Taken before the read moves the position on, so that an error can give the byte of a single
    // index.
    const uint32_t indexOffset = in.position();
    in.read(renderable.GetIndices(), uint64_t(indexCount) * 4, "index data");
    // An index past the vertices would make the draw read outside the vertex streams.
    const uint32_t* indices = renderable.GetIndices();
    // One pass finds the largest index, and the exact culprit is searched for only on failure.
    // With 4 vertices and indices 0 1 2 0 2 7, the largest is 7, the search stops at element 5 and
    // the error names indexOffset + 20.
    uint32_t largest = 0;
    for (uint32_t i = 0; i < indexCount; ++i)
        largest = indices[i] > largest ? indices[i] : largest;
    // A sub-mesh without indices passes even if it has no vertices. The search below needs no end
    // test, because the largest index is already known to be out of range.
    if (indexCount > 0 && largest >= vertexCount) {
        uint32_t bad = 0;
        while (indices[bad] < vertexCount)
            ++bad;
        in.fail("index data", indexOffset + 4 * bad,
                "index " + std::to_string(indices[bad]) + " names no vertex of " +
                    std::to_string(vertexCount));
    }
    // Comes last, when the streams are filled and the indices are known to be in range.
    renderable.Build();
}

// Reads keyCount packed values of type Value and appends them to the track. The file stores no
// times, so a key's time follows from its place alone.
template <class Track, class Value>
void readKeys(SceneFileReader& in, Track& track, uint32_t keyCount) {
    constexpr uint32_t size = sizeof(Value);
    const uint8_t* keys = in.span(uint64_t(keyCount) * size, "keys");
    track.reserveKeys(keyCount);
    // Key times are running sums of 0.1 in float steps, as the exporter sampled them.
    float time = 0.0f;
    for (uint32_t i = 0; i < keyCount; ++i) {
        Value value;
        // The keys may start at any byte of the file, so they are copied out rather than read
        // through a Value pointer that could be misaligned.
        std::memcpy(&value, keys + size_t(i) * size, size);
        track.addKey(time, value);
        // Adding step by step is not the same as i * 0.1f: after ten additions the float sum is
        // 1.0000001, not 1. Computing the times by multiplication would shift keys slightly.
        time += 0.1f;
    }
}

// Tests for the abstract kind, so a LinearFloatTrack counts as a FloatTrack. This is what makes
// the later static_casts valid.
template <class Track> bool isKind(const std::unique_ptr<KeyframeTrack>& track) {
    return dynamic_cast<Track*>(track.get()) != nullptr;
}

} // namespace

void Scene::load(Device* device, SceneHost* host, const char* path) {
    InputFile file;
    // The result is not needed: a file that did not open fails at the first read.
    file.open(path);
    read(device, host, file);
}

void Scene::load(Device* device, SceneHost* host, const AssetFolder& folder,
                 const std::string& name) {
    InputFile file;
    std::string why;
    // Unlike the path overload, this one has a reason for the failure at hand and reports it
    // before any reading starts.
    if (!file.open(folder, name, why))
        throw Exception("KAZ CORE (InputFile)", "File not opened: " + folder.display(name),
                        "Cannot Read a closed file: " + why + ".");
    read(device, host, file);
}

void Scene::read(Device* device, SceneHost* host, InputFile& file) {
    this->device = device;
    SceneFileReader in(file);

    in.setContext("header", 0);
    char magic[4];
    in.read(magic, 4, "magic");
    const uint32_t version = in.u32("version");
    // Both fields are read before they are compared, so a file shorter than 8 bytes throws, while
    // a longer one of another format returns with every list still empty.
    if (std::memcmp(magic, "F3DF", 4) != 0 || version != 160)
        return;

    // The smallest mesh is just its sub-mesh count, 4 bytes. With 1000 bytes left, at most 250
    // meshes are accepted, which also bounds the reserve below.
    const uint32_t meshCount = in.count("mesh count", 4);
    meshes.reserve(meshCount);
    for (uint32_t m = 0; m < meshCount; ++m) {
        in.setContext("mesh", m);
        Mesh mesh;
        // The 12 bytes are the material id, vertex count and index count that open every sub-mesh.
        const uint32_t subCount = in.count("sub-mesh count", 12);
        mesh.subMeshes.resize(subCount);
        for (uint32_t s = 0; s < subCount; ++s) {
            in.setSubContext("sub-mesh", s);
            readSubMesh(in, device, mesh.subMeshes[s]);
        }
        meshes.push_back(std::move(mesh));
    }

    // Goes back to the header context, or a bad count here would be blamed on the last mesh. The
    // same reset precedes each later section.
    in.setContext("header", 0);
    // The smallest entry is a multi-material with one sub-entry: 4 bytes of count and 4 of index.
    const uint32_t entryCount = in.count("material entry count", 8);
    materialEntries.resize(entryCount);
    // Sub-entries may name entries that come later, so they are checked after loading. The saved
    // offsets let those late errors still point at the right byte.
    std::vector<uint32_t> entryOffsets(entryCount);
    for (uint32_t i = 0; i < entryCount; ++i) {
        in.setContext("material entry", i);
        MaterialEntry& entry = materialEntries[i];
        entryOffsets[i] = in.position();
        entry.subCount = in.sizeCount("sub-entry count", 4);
        // The sub-count decides the layout: a non-zero one is followed by entry indices only,
        // while zero means a plain material with a name and properties.
        if (entry.subCount != 0) {
            entry.subEntries.resize(entry.subCount);
            in.read(entry.subEntries.data(), uint64_t(entry.subCount) * 4, "sub-entries");
        } else {
            entry.name = in.string("name");
            // Material values keep their quotes here, whereas marker values below have them
            // removed.
            readProperties(in, entry.properties, false);
        }
    }

    in.setContext("header", 0);
    // An object is exactly three 4-byte indices, which is why the checks below add 0, 4 and 8 to
    // its offset.
    const uint32_t objectCount = in.count("object count", 12);
    objects.resize(objectCount);
    std::vector<uint32_t> objectOffsets(objectCount);
    for (uint32_t i = 0; i < objectCount; ++i) {
        in.setContext("object", i);
        objectOffsets[i] = in.position();
        objects[i].meshIndex = in.u32("mesh index");
        objects[i].materialIndex = in.u32("material index");
        objects[i].transformTrackIndex = in.u32("transform track index");
    }

    in.setContext("header", 0);
    const uint32_t cameraCount = in.count("camera count", 12);
    cameras.resize(cameraCount);
    std::vector<uint32_t> cameraOffsets(cameraCount);
    for (uint32_t i = 0; i < cameraCount; ++i) {
        in.setContext("camera", i);
        cameras[i].name = in.string("name");
        // Recorded after the name, whose length varies, so the offset is that of the transform
        // index and the field-of-view index lies 4 bytes on.
        cameraOffsets[i] = in.position();
        // Read as signed so that a value such as -1 can mark a camera without a transform track.
        cameras[i].transformTrackIndex = in.i32("transform track index");
        cameras[i].fovTrackIndex = in.u32("field-of-view track index");
    }

    in.setContext("header", 0);
    const uint32_t lightCount = in.count("light count", 12);
    lights.resize(lightCount);
    std::vector<uint32_t> lightOffsets(lightCount);
    for (uint32_t i = 0; i < lightCount; ++i) {
        in.setContext("light", i);
        lightOffsets[i] = in.position();
        lights[i].positionTrackIndex = in.u32("position track index");
        lights[i].colourTrackIndex = in.u32("colour track index");
        lights[i].radiusTrackIndex = in.u32("radius track index");
    }

    in.setContext("header", 0);
    // A marker needs 4 bytes for the name length, 12 for the position, 16 for the rotation and 4
    // for the property count, 36 in all.
    const uint32_t markerCount = in.count("marker count", 36);
    markers.resize(markerCount);
    for (uint32_t i = 0; i < markerCount; ++i) {
        in.setContext("marker", i);
        SceneMarker& marker = markers[i];
        marker.name = in.string("name");
        if (!marker.name.empty() && marker.name[0] == '"')
            stripQuotes(marker.name);
        in.read(&marker.transform.position, 12, "position");
        in.read(&marker.transform.rotation, 16, "rotation");
        readProperties(in, marker.properties, true);
    }

    in.setContext("header", 0);
    // A track starts with its kind and key count, 8 bytes even when it has no keys.
    const uint32_t trackCount = in.count("track count", 8);
    tracks.reserve(trackCount);
    for (uint32_t i = 0; i < trackCount; ++i) {
        in.setContext("track", i);
        const uint32_t kind = in.u32("kind");
        switch (kind) {
        case 0: {
            auto track = std::make_unique<LinearFloatTrack>();
            readKeys<FloatTrack, float>(in, *track, in.count("key count", 4));
            // The list by kind borrows the pointer while tracks takes ownership on the next line.
            // The order matters, since track is null once moved from. The object itself stays put
            // even if the owning vector grows.
            floatTracks.push_back(track.get());
            tracks.push_back(std::move(track));
            break;
        }
        case 1: {
            auto track = std::make_unique<LinearVec3Track>();
            readKeys<Vec3Track, Vector3>(in, *track, in.count("key count", 12));
            vec3Tracks.push_back(track.get());
            tracks.push_back(std::move(track));
            break;
        }
        case 2: {
            auto track = std::make_unique<LinearTransformTrack>();
            readKeys<TransformTrack, Transform>(in, *track, in.count("key count", 60));
            transformTracks.push_back(track.get());
            tracks.push_back(std::move(track));
            break;
        }
        default:
            // Unknown kinds carry no keys the engine can size: only the header is consumed.
            in.i32("key count");
            break;
        }
    }

    // Every index a later operation follows must name a record of the right kind.
    auto check = [&](bool ok, const char* record, uint32_t index, const char* what, uint32_t offset,
                     const std::string& detail) {
        // The detail text is built by the caller even when the check passes, so it may only use
        // values that are valid either way. The context is changed on failure alone.
        if (ok)
            return;
        in.setContext(record, index);
        in.fail(what, offset, detail);
    };
    // The limit is the number of tracks kept, which is below the file's track count when unknown
    // kinds were skipped.
    const auto trackCountText = " of " + std::to_string(tracks.size()) + " tracks";
    // A sub-entry lies past the 4-byte count: for an entry at byte 200, sub-entry 2 is reported at
    // 200 + 4 + 8 = 212.
    for (uint32_t i = 0; i < entryCount; ++i)
        for (uint32_t s = 0; s < materialEntries[i].subCount; ++s)
            check(materialEntries[i].subEntries[s] < entryCount, "material entry", i, "sub-entries",
                  entryOffsets[i] + 4 + 4 * s,
                  "entry " + std::to_string(materialEntries[i].subEntries[s]) + " of " +
                      std::to_string(entryCount) + " does not exist");
    for (uint32_t i = 0; i < objectCount; ++i) {
        const SceneObject& o = objects[i];
        check(o.meshIndex < meshes.size(), "object", i, "mesh index", objectOffsets[i],
              "mesh " + std::to_string(o.meshIndex) + " of " + std::to_string(meshes.size()) +
                  " does not exist");
        check(o.materialIndex < entryCount, "object", i, "material index", objectOffsets[i] + 4,
              "material entry " + std::to_string(o.materialIndex) + " of " +
                  std::to_string(entryCount) + " does not exist");
        // The range test has to come first, as && then keeps isKind from indexing past the list.
        check(o.transformTrackIndex < tracks.size() &&
                  isKind<TransformTrack>(tracks[o.transformTrackIndex]),
              "object", i, "transform track index", objectOffsets[i] + 8,
              "track " + std::to_string(o.transformTrackIndex) + trackCountText +
                  " is not a transform track");
    }
    for (uint32_t i = 0; i < cameraCount; ++i) {
        const SceneCamera& c = cameras[i];
        // A transform index outside the list means the camera is never placed (and its field
        // of view never read); one inside must be right.
        if (c.transformTrackIndex < 0 || uint32_t(c.transformTrackIndex) >= tracks.size())
            continue;
        check(isKind<TransformTrack>(tracks[c.transformTrackIndex]), "camera", i,
              "transform track index", cameraOffsets[i],
              "track " + std::to_string(c.transformTrackIndex) + trackCountText +
                  " is not a transform track");
        // Reached only by cameras that can be placed, because applyCamera evaluates this track
        // just after the transform track and casts it unchecked.
        check(c.fovTrackIndex < tracks.size() && isKind<FloatTrack>(tracks[c.fovTrackIndex]),
              "camera", i, "field-of-view track index", cameraOffsets[i] + 4,
              "track " + std::to_string(c.fovTrackIndex) + trackCountText +
                  " is not a float track");
    }
    // Lights have no way to opt out as cameras do: all three tracks must exist and be of the right
    // kind.
    for (uint32_t i = 0; i < lightCount; ++i) {
        const SceneLight& l = lights[i];
        check(l.positionTrackIndex < tracks.size() &&
                  isKind<Vec3Track>(tracks[l.positionTrackIndex]),
              "light", i, "position track index", lightOffsets[i],
              "track " + std::to_string(l.positionTrackIndex) + trackCountText +
                  " is not a vector track");
        check(l.colourTrackIndex < tracks.size() && isKind<Vec3Track>(tracks[l.colourTrackIndex]),
              "light", i, "colour track index", lightOffsets[i] + 4,
              "track " + std::to_string(l.colourTrackIndex) + trackCountText +
                  " is not a vector track");
        check(l.radiusTrackIndex < tracks.size() && isKind<FloatTrack>(tracks[l.radiusTrackIndex]),
              "light", i, "radius track index", lightOffsets[i] + 8,
              "track " + std::to_string(l.radiusTrackIndex) + trackCountText +
                  " is not a float track");
    }

    // Sized in full before any address is taken. The parsed list, and later the nodes, keep
    // pointers to elements, which resizing this vector would leave dangling.
    materials.assign(entryCount, SceneMaterial{});
    std::vector<SceneMaterial*> parsed;
    for (uint32_t i = 0; i < entryCount; ++i) {
        // A multi-material has no properties of its own, but it keeps its slot so that materials
        // and materialEntries share the same indices.
        if (materialEntries[i].subCount != 0)
            continue;
        parseMaterialProperties(materialEntries[i].properties, materials[i]);
        parsed.push_back(&materials[i]);
    }
    // All materials are parsed before this call, so the host sees the whole set before the first
    // one is set up.
    if (host->usesShaders())
        host->prepareMaterialEffects(parsed);
    for (SceneMaterial* material : parsed) {
        if (host->usesShaders())
            host->setupMaterialEffects(material);
        else
            setupFixedFunctionMaterial(material, host);
    }
}

std::unique_ptr<NodeAnimator> Scene::createNodeAnimator(int32_t objectIndex) {
    // The sign is tested before the cast, which would turn -1 into a huge unsigned number. Only
    // the caller's index needs a test, as read has checked the ones stored in the object.
    if (objectIndex < 0 || uint32_t(objectIndex) >= objects.size())
        throw Exception("KAZ Scene (Scene)", "Invalid object index",
                        "Object " + std::to_string(objectIndex) + " of " +
                            std::to_string(objects.size()) + " does not exist.");
    auto animator = std::make_unique<NodeAnimator>();
    const SceneObject& object = objects[objectIndex];
    const Mesh& mesh = meshes[object.meshIndex];
    const MaterialEntry& entry = materialEntries[object.materialIndex];
    animator->track = static_cast<TransformTrack*>(tracks[object.transformTrackIndex].get());
    for (const SubMesh& sub : mesh.subMeshes) {
        auto node = std::make_unique<SceneNode>();
        // The modulo wraps a material id beyond the list: id 5 with 3 sub-entries picks sub-entry
        // 2. A plain entry gives every sub-mesh the object's own material.
        const uint32_t materialIndex = entry.subCount != 0
                                           ? entry.subEntries[sub.materialId % entry.subCount]
                                           : object.materialIndex;
        // All nodes of the object share one track, so they start from the same sample, the one at
        // the animator's initial time of zero.
        node->transform = animator->track->evaluate(0.0f, false);
        // The renderable and material are borrowed from the scene, while the node itself belongs
        // to the animator.
        node->renderable = sub.renderable.get();
        node->material = &materials[materialIndex];
        node->boxMin = sub.boxMin;
        node->boxMax = sub.boxMax;
        node->visible = 1;
        animator->nodes.push_back(std::move(node));
    }
    return animator;
}

// Only links the light's three tracks to a new animator; nothing is sampled here. The tracks
// remain the scene's, and the casts hold because read checked their kinds.
std::unique_ptr<LightAnimator> Scene::createLightAnimator(int32_t lightIndex) {
    if (lightIndex < 0 || uint32_t(lightIndex) >= lights.size())
        throw Exception("KAZ Scene (Scene)", "Invalid light index",
                        "Light " + std::to_string(lightIndex) + " of " +
                            std::to_string(lights.size()) + " does not exist.");
    auto animator = std::make_unique<LightAnimator>();
    const SceneLight& light = lights[lightIndex];
    animator->positionTrack = static_cast<Vec3Track*>(tracks[light.positionTrackIndex].get());
    animator->colourTrack = static_cast<Vec3Track*>(tracks[light.colourTrackIndex].get());
    animator->radiusTrack = static_cast<FloatTrack*>(tracks[light.radiusTrackIndex].get());
    return animator;
}

void Scene::applyCamera(SceneHost* host, const std::string& cameraName, float time, bool loop) {
    const SceneCamera* camera = nullptr;
    for (const SceneCamera& c : cameras) {
        if (c.name == cameraName) {
            camera = &c;
            break;
        }
    }
    // The same condition under which read skips its camera checks, so any camera that gets past it
    // has two tracks of the right kind.
    if (!camera || camera->transformTrackIndex < 0 ||
        uint32_t(camera->transformTrackIndex) >= tracks.size())
        return;
    const Transform t = static_cast<TransformTrack*>(tracks[camera->transformTrackIndex].get())
                            ->evaluate(time, loop);
    const float pi = static_cast<float>(std::acos(-1.0));
    const float radians =
        static_cast<FloatTrack*>(tracks[camera->fovTrackIndex].get())->evaluate(time, loop);
    // The track holds radians and is converted to degrees for the camera, so 0.7854 becomes about
    // 45.
    const float fov = radians * 180.0f / pi;
    // The camera axes come from the inverse of the sampled rotation. Normalising it first keeps
    // the three rotated unit axes at unit length.
    Quaternion q = t.rotation.inverse();
    q.normalise();
    const Vector3 right = q.rotate({1.0f, 0.0f, 0.0f});
    const Vector3 forward = q.rotate({0.0f, 0.0f, 1.0f});
    const Vector3 up = q.rotate({0.0f, 1.0f, 0.0f});
    const float position[3] = {t.position.x, t.position.y, t.position.z};
    const float r[3] = {right.x, right.y, right.z};
    const float f[3] = {forward.x, forward.y, forward.z};
    const float u[3] = {up.x, up.y, up.z};
    Camera* target = host->getCamera();
    // Only the field of view follows the track; the other three arguments are the same for every
    // camera.
    target->SetPerspective(fov, 1.333f, 1.0f, 10000.0f);
    target->SetFrame(position, r, f, u);
}

} // namespace KAZ
