#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace KAZ {

// In-memory description of one scene file, field for field as the file stores it. The writer
// turns it into bytes, the dump reader fills it from a file; indices are kept exactly as
// written, so it can also describe files the engine would reject.
struct SceneFileData {
    using Properties = std::vector<std::pair<std::string, std::string>>;

    struct Vertex {
        float position[3] = {0, 0, 0};
        float normal[3] = {0, 0, 1};
        float uv[2] = {0, 0};
        float tangent[4] = {1, 0, 0, 1};
    };
    struct SubMesh {
        uint32_t materialId = 0;
        std::vector<Vertex> vertices;
        std::vector<uint32_t> indices;
    };
    struct Mesh {
        std::vector<SubMesh> subMeshes;
    };
    // A non-empty subEntries list makes a multi-material; name and properties are then not
    // written.
    struct Material {
        std::vector<uint32_t> subEntries;
        std::string name;
        Properties properties;
    };
    struct Object {
        uint32_t meshIndex = 0;
        uint32_t materialIndex = 0;
        uint32_t transformTrackIndex = 0;
    };
    struct Camera {
        std::string name;
        int32_t transformTrackIndex = 0;
        uint32_t fovTrackIndex = 0;
    };
    struct Light {
        uint32_t positionTrackIndex = 0;
        uint32_t colourTrackIndex = 0;
        uint32_t radiusTrackIndex = 0;
    };
    struct Marker {
        std::string name;
        float position[3] = {0, 0, 0};
        float rotation[4] = {0, 0, 0, 1};
        Properties properties;
    };
    // Kinds 0 (float), 1 (three floats) and 2 (transform, 15 floats) carry keyCount keys of
    // that many floats each in `values`; any other kind is written as its 8-byte header only.
    struct Track {
        uint32_t kind = 0;
        int32_t keyCount = 0;
        std::vector<float> values;

        static Track floats(std::vector<float> keys);
        static Track vec3s(std::vector<float> xyz);
        static Track transforms(std::vector<float> fifteenPerKey);
        static Track unknown(uint32_t kind, int32_t keyCount);
    };

    char magic[4] = {'F', '3', 'D', 'F'};
    uint32_t version = 160;
    std::vector<Mesh> meshes;
    std::vector<Material> materials;
    std::vector<Object> objects;
    std::vector<Camera> cameras;
    std::vector<Light> lights;
    std::vector<Marker> markers;
    std::vector<Track> tracks;
};

// Floats per key of a track kind, 0 for kinds the engine does not know.
uint32_t sceneTrackKeyWidth(uint32_t kind);

} // namespace KAZ
