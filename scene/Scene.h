#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Math.h"
#include "scene/SceneMaterial.h"

namespace KAZ {

class AssetFolder;
class Device;
class InputFile;
class Renderable;
class KeyframeTrack;
class FloatTrack;
class Vec3Track;
class TransformTrack;
class NodeAnimator;
class LightAnimator;
class SceneHost;

// Geometry of one material within a mesh. Every renderable is a triangle list with 32-bit
// indices and five streams: position, normal, texture coordinate (v negated), tangent, colour.
struct SubMesh {
    SubMesh();
    SubMesh(SubMesh&&) noexcept;
    SubMesh& operator=(SubMesh&&) noexcept;
    ~SubMesh();

    // Sub-material number, used when the object's material entry is a multi-material.
    uint32_t materialId = 0;
    std::unique_ptr<Renderable> renderable;
    // Local-space bounds of the vertex positions; (0, 0, 0) for a sub-mesh without vertices.
    Vector3 boxMin;
    Vector3 boxMax;
};

struct Mesh {
    std::vector<SubMesh> subMeshes;
};

struct SceneObject {
    uint32_t meshIndex = 0;
    uint32_t materialIndex = 0;
    // Into Scene::tracks; always a transform track in a loaded scene.
    uint32_t transformTrackIndex = 0;
};

// An animated point light: position, colour and radius tracks (vector, vector, float).
struct SceneLight {
    uint32_t positionTrackIndex = 0;
    uint32_t colourTrackIndex = 0;
    uint32_t radiusTrackIndex = 0;
};

struct SceneCamera {
    std::string name;
    // Outside the track list: the camera is never placed.
    int32_t transformTrackIndex = 0;
    // Field of view in radians (a float track).
    uint32_t fovTrackIndex = 0;
};

struct SceneMarker {
    std::string name;
    Transform transform;
    std::map<std::string, std::string> properties;
};

// One scene file in memory. Loaded once through the renderer's scene cache, then read only.
// Owns its tracks, renderables and material effects.
class Scene {
public:
    Scene();
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Fills this empty scene from the scene file at `path`. A file with another magic or
    // version leaves it empty without error. A truncated or corrupt file, or one whose records
    // name missing meshes, material entries or tracks of the wrong kind, throws KAZ::Exception
    // naming the file, the record and the byte offset.
    void load(Device* device, SceneHost* host, const char* path);
    // The same for the file `name` of a demo's asset folder, opened through its confined open;
    // one that cannot be opened throws, naming the file and why.
    void load(Device* device, SceneHost* host, const AssetFolder& folder, const std::string& name);

    // A new animator placing one node per sub-mesh of the object's mesh. Throws for an index
    // that names no object.
    std::unique_ptr<NodeAnimator> createNodeAnimator(int32_t objectIndex);
    // A new animator for the light record at `lightIndex`. Throws for an index that names no
    // light.
    std::unique_ptr<LightAnimator> createLightAnimator(int32_t lightIndex);
    // Places the host's camera from the first scene camera called `cameraName` (exact match),
    // sampled at `time`; nothing happens when there is none or its transform track is missing.
    void applyCamera(SceneHost* host, const std::string& cameraName, float time, bool loop);

    Device* device = nullptr;
    std::vector<Mesh> meshes;
    std::vector<SceneObject> objects;
    std::vector<MaterialEntry> materialEntries;
    std::vector<SceneLight> lights;
    std::vector<SceneMarker> markers;
    std::vector<SceneCamera> cameras;
    // Every track in file order (the records' track indices index this list), and the same
    // tracks by kind.
    std::vector<std::unique_ptr<KeyframeTrack>> tracks;
    std::vector<FloatTrack*> floatTracks;
    std::vector<Vec3Track*> vec3Tracks;
    std::vector<TransformTrack*> transformTracks;
    // One per material entry, same index; multi-material entries keep the defaults.
    std::vector<SceneMaterial> materials;

private:
    void read(Device* device, SceneHost* host, InputFile& file);
    void releaseEffects();
};

// Drops the first and the last character, whatever they are; texts of length 1 or 2 become
// empty.
void stripQuotes(std::string& text);

} // namespace KAZ
