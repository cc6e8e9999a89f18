/*
 * Reads a scene file into a SceneFileData and prints such a description as text.
 * readSceneFileData() goes through the file strictly front to back, since each list's position
 * follows from the sizes of those before it; the order of the reads is therefore the file format
 * itself. dumpSceneFileData() works from the structure alone and needs no file. Neither follows an
 * index into another list, so references that lead nowhere are kept and printed as plain numbers.
 */
#include "tools/SceneFileDump.h"

#include <cstring>
#include <ostream>

#include "core/File.h"
#include "scene/SceneFileReader.h"

namespace KAZ {

namespace {

// Twelve floats of 4 bytes: position 3, normal 3, texture coordinates 2, tangent 4. The offsets in
// the vertex loop below depend on this layout.
constexpr uint32_t kVertexBytes = 48;

// The count is widened before the multiplication; in 32 bits, 1,073,741,824 floats times 4 would
// wrap to 0 bytes.
void readFloats(SceneFileReader& in, float* out, uint32_t count, const char* what) {
    in.read(out, uint64_t(count) * 4, what);
}

SceneFileData::Properties readProperties(SceneFileReader& in) {
    SceneFileData::Properties list;
    const uint32_t count = in.count("property count", 8);
    list.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        // Read into two locals, in two statements, because the key comes first in the file and C++
        // does not fix the order in which function arguments are evaluated.
        std::string key = in.string("property key");
        std::string value = in.string("property value");
        list.emplace_back(std::move(key), std::move(value));
    }
    return list;
}

} // namespace

SceneFileData readSceneFileData(const std::string& path) {
    SceneFileData scene;
    InputFile file;
    file.open(path.c_str());
    SceneFileReader in(file);

    in.setContext("header", 0);
    in.read(scene.magic, 4, "magic");
    scene.version = in.u32("version");
    // The layout below holds only for this magic and version. For another file the caller gets the
    // two header values as read and empty lists, which the dump shows as counts of 0.
    if (std::memcmp(scene.magic, "F3DF", 4) != 0 || scene.version != 160)
        return scene;

    scene.meshes.resize(in.count("mesh count", 4));
    for (size_t m = 0; m < scene.meshes.size(); ++m) {
        in.setContext("mesh", int64_t(m));
        auto& mesh = scene.meshes[m];
        mesh.subMeshes.resize(in.count("sub-mesh count", 12));
        for (size_t s = 0; s < mesh.subMeshes.size(); ++s) {
            in.setSubContext("sub-mesh", int64_t(s));
            auto& sub = mesh.subMeshes[s];
            sub.materialId = in.u32("material id");
            // Both counts stand before the vertex data, so the index count has to be read here and
            // not next to the indices.
            const uint32_t vertexCount = in.sizeCount("vertex count", kVertexBytes);
            const uint32_t indexCount = in.sizeCount("index count", 4);
            sub.vertices.resize(vertexCount);
            for (auto& v : sub.vertices) {
                // Copied member by member from fixed offsets (0, 12, 24 and 32, ending at 48), so
                // the result does not depend on how the compiler lays out Vertex.
                const uint8_t* bytes = in.span(kVertexBytes, "vertex data");
                std::memcpy(v.position, bytes, 12);
                std::memcpy(v.normal, bytes + 12, 12);
                std::memcpy(v.uv, bytes + 24, 8);
                std::memcpy(v.tangent, bytes + 32, 16);
            }
            sub.indices.resize(indexCount);
            in.read(sub.indices.data(), uint64_t(indexCount) * 4, "index data");
        }
    }

    // Back to the header context, because the count belongs to the file and not to the last mesh
    // read. The same reset precedes the count of each later list.
    in.setContext("header", 0);
    scene.materials.resize(in.count("material entry count", 8));
    for (size_t i = 0; i < scene.materials.size(); ++i) {
        in.setContext("material entry", int64_t(i));
        auto& material = scene.materials[i];
        // This count also tells the two forms apart: 0 means that a name and properties follow,
        // any other value that many 4-byte entries and nothing else.
        const uint32_t subCount = in.sizeCount("sub-entry count", 4);
        if (subCount != 0) {
            material.subEntries.resize(subCount);
            in.read(material.subEntries.data(), uint64_t(subCount) * 4, "sub-entries");
        } else {
            material.name = in.string("name");
            material.properties = readProperties(in);
        }
    }

    in.setContext("header", 0);
    // An object takes 12 bytes: three indices of 4 bytes each.
    scene.objects.resize(in.count("object count", 12));
    for (size_t i = 0; i < scene.objects.size(); ++i) {
        in.setContext("object", int64_t(i));
        auto& object = scene.objects[i];
        object.meshIndex = in.u32("mesh index");
        object.materialIndex = in.u32("material index");
        object.transformTrackIndex = in.u32("transform track index");
    }

    in.setContext("header", 0);
    scene.cameras.resize(in.count("camera count", 12));
    for (size_t i = 0; i < scene.cameras.size(); ++i) {
        in.setContext("camera", int64_t(i));
        auto& camera = scene.cameras[i];
        camera.name = in.string("name");
        // Signed, unlike the other track indices here: stored bytes of 0xFFFFFFFF are kept, and
        // later printed, as -1.
        camera.transformTrackIndex = in.i32("transform track index");
        camera.fovTrackIndex = in.u32("field-of-view track index");
    }

    in.setContext("header", 0);
    scene.lights.resize(in.count("light count", 12));
    for (size_t i = 0; i < scene.lights.size(); ++i) {
        in.setContext("light", int64_t(i));
        auto& light = scene.lights[i];
        light.positionTrackIndex = in.u32("position track index");
        light.colourTrackIndex = in.u32("colour track index");
        light.radiusTrackIndex = in.u32("radius track index");
    }

    in.setContext("header", 0);
    scene.markers.resize(in.count("marker count", 36));
    for (size_t i = 0; i < scene.markers.size(); ++i) {
        in.setContext("marker", int64_t(i));
        auto& marker = scene.markers[i];
        marker.name = in.string("name");
        readFloats(in, marker.position, 3, "position");
        readFloats(in, marker.rotation, 4, "rotation");
        marker.properties = readProperties(in);
    }

    in.setContext("header", 0);
    scene.tracks.resize(in.count("track count", 8));
    for (size_t i = 0; i < scene.tracks.size(); ++i) {
        in.setContext("track", int64_t(i));
        auto& track = scene.tracks[i];
        track.kind = in.u32("kind");
        const uint32_t width = sceneTrackKeyWidth(track.kind);
        // Without a known width there are no keys to read: such a track ends after its key count,
        // and the next one starts right there. The count is kept as stored, even when negative.
        if (width == 0) {
            track.keyCount = in.i32("key count");
            continue;
        }
        // The size of one key in bytes: 4 for a float track, 12 for a vec3, 60 for a transform
        // with its 15 floats.
        const uint32_t keys = in.count("key count", width * 4);
        track.keyCount = static_cast<int32_t>(keys);
        // `values` is one flat run of floats, key after key: 3 keys of a vec3 track give 9 floats,
        // and key k starts at k * width.
        track.values.resize(size_t(keys) * width);
        readFloats(in, track.values.data(), keys * width, "keys");
    }
    return scene;
}

namespace {

// The named kinds have to match those that sceneTrackKeyWidth() gives a width. The dump prints the
// number beside the name, so different unknown kinds can still be told apart.
const char* kindName(uint32_t kind) {
    switch (kind) {
    case 0:
        return "float";
    case 1:
        return "vec3";
    case 2:
        return "transform";
    default:
        return "unknown";
    }
}

// Prints the pairs in their stored order; a key that occurs twice appears twice.
void dumpProperties(const SceneFileData::Properties& list, std::ostream& out) {
    for (const auto& [key, value] : list)
        out << "      " << key << " = " << value << '\n';
}

} // namespace

void dumpSceneFileData(const SceneFileData& scene, std::ostream& out) {
    // The length is given because `magic` holds four characters without a terminating zero.
    out << "magic " << std::string(scene.magic, 4) << ", version " << scene.version << '\n';
    out << "meshes " << scene.meshes.size() << ", material entries " << scene.materials.size()
        << ", objects " << scene.objects.size() << ", cameras " << scene.cameras.size()
        << ", lights " << scene.lights.size() << ", markers " << scene.markers.size() << ", tracks "
        << scene.tracks.size() << '\n';

    for (size_t m = 0; m < scene.meshes.size(); ++m) {
        const auto& mesh = scene.meshes[m];
        out << "mesh " << m << ": " << mesh.subMeshes.size() << " sub-meshes\n";
        for (size_t s = 0; s < mesh.subMeshes.size(); ++s) {
            const auto& sub = mesh.subMeshes[s];
            out << "  sub-mesh " << s << ": material id " << sub.materialId << ", "
                << sub.vertices.size() << " vertices, " << sub.indices.size() << " indices\n";
        }
    }
    for (size_t i = 0; i < scene.materials.size(); ++i) {
        const auto& material = scene.materials[i];
        out << "material entry " << i << ": ";
        // The same distinction the reader makes: with sub-entries present, name and properties
        // were not in the file and are left out here.
        if (!material.subEntries.empty()) {
            out << "multi-material, sub-entries";
            for (uint32_t e : material.subEntries)
                out << ' ' << e;
            out << '\n';
        } else {
            out << "[" << material.name << "], " << material.properties.size() << " properties\n";
            dumpProperties(material.properties, out);
        }
    }
    for (size_t i = 0; i < scene.objects.size(); ++i) {
        const auto& o = scene.objects[i];
        out << "object " << i << ": mesh " << o.meshIndex << ", material entry " << o.materialIndex
            << ", transform track " << o.transformTrackIndex << '\n';
    }
    for (size_t i = 0; i < scene.cameras.size(); ++i) {
        const auto& c = scene.cameras[i];
        out << "camera " << i << ": [" << c.name << "], transform track " << c.transformTrackIndex
            << ", field-of-view track " << c.fovTrackIndex << '\n';
    }
    for (size_t i = 0; i < scene.lights.size(); ++i) {
        const auto& l = scene.lights[i];
        out << "light " << i << ": position track " << l.positionTrackIndex << ", colour track "
            << l.colourTrackIndex << ", radius track " << l.radiusTrackIndex << '\n';
    }
    for (size_t i = 0; i < scene.markers.size(); ++i) {
        const auto& mk = scene.markers[i];
        out << "marker " << i << ": [" << mk.name << "] at (" << mk.position[0] << ", "
            << mk.position[1] << ", " << mk.position[2] << "), rotation (" << mk.rotation[0] << ", "
            << mk.rotation[1] << ", " << mk.rotation[2] << ", " << mk.rotation[3] << "), "
            << mk.properties.size() << " properties\n";
        dumpProperties(mk.properties, out);
    }
    for (size_t i = 0; i < scene.tracks.size(); ++i) {
        const auto& t = scene.tracks[i];
        out << "track " << i << ": " << kindName(t.kind) << " (kind " << t.kind << "), "
            << t.keyCount << " keys";
        // A time is printed only for known kinds with at least one key. This also keeps the loop
        // below from running over an arbitrary count stored in an unknown track.
        if (t.keyCount > 0 && sceneTrackKeyWidth(t.kind) != 0) {
            // Key times are float running sums of 0.1 s, as the loader computes them.
            float last = 0.0f;
            // The first key lies at 0, so n keys take n - 1 steps: 1 key ends at 0 s, 11 keys at
            // about 1 s. A single multiplication could round differently from the repeated
            // addition.
            for (int32_t k = 1; k < t.keyCount; ++k)
                last += 0.1f;
            out << ", last key at " << last << " s";
        }
        out << '\n';
    }
}

} // namespace KAZ
