/*
 * Turns a scene description into the bytes of a scene file and, through save, puts them on disk.
 * write appends the header and then the sections in a fixed order, from meshes to tracks, to one
 * growing vector by way of ByteSink, which decides how numbers and strings look in the file. The
 * Track factories and write share sceneTrackKeyWidth, so both agree on how many floats a key
 * takes.
 */
#include "tools/SceneFileWriter.h"

#include <cerrno>
#include <cstring>

#include "core/Exception.h"
#include "core/NewFile.h"

namespace KAZ {

// Floats per key. Zero doubles as the mark of an unknown kind: write then skips both the size
// check and the values, so a new kind needs its width here before its keys can reach the file.
uint32_t sceneTrackKeyWidth(uint32_t kind) {
    switch (kind) {
    case 0:
        return 1;
    case 1:
        return 3;
    case 2:
        return 15;
    default:
        return 0;
    }
}

namespace {

SceneFileData::Track makeTrack(uint32_t kind, std::vector<float> values) {
    SceneFileData::Track track;
    track.kind = kind;
    // The division drops an incomplete last key: 7 floats of kind 1 give 7 / 3 = 2 keys, and write
    // later throws because it expects 6 values. The kind must have a nonzero width.
    track.keyCount = static_cast<int32_t>(values.size() / sceneTrackKeyWidth(kind));
    track.values = std::move(values);
    return track;
}

class ByteSink {
public:
    explicit ByteSink(std::vector<uint8_t>& out) : out_(out) {}

    void bytes(const void* data, size_t count) {
        const auto* p = static_cast<const uint8_t*>(data);
        out_.insert(out_.end(), p, p + count);
    }
    void u32(uint32_t value) {
        // Shifting instead of copying memory puts the low byte first on any host: 0x01020304 is
        // stored as 04 03 02 01.
        const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                              uint8_t(value >> 24)};
        bytes(b, 4);
    }
    void i32(int32_t value) { u32(static_cast<uint32_t>(value)); }
    void f32(float value) {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        u32(bits);
    }
    void floats(const float* values, size_t count) {
        for (size_t i = 0; i < count; ++i)
            f32(values[i]);
    }
    void string(const std::string& text) {
        // The length in bytes comes first and no terminator follows; an empty string is four zero
        // bytes.
        u32(static_cast<uint32_t>(text.size()));
        bytes(text.data(), text.size());
    }
    void properties(const SceneFileData::Properties& list) {
        i32(static_cast<int32_t>(list.size()));
        for (const auto& [key, value] : list) {
            string(key);
            string(value);
        }
    }

private:
    // Not owned: the vector must outlive the sink, which extends it and keeps what is already
    // there.
    std::vector<uint8_t>& out_;
};

// A hint for reserve, so a wrong figure costs reallocations and not correctness. 48 is the twelve
// floats of a vertex; names and the smaller sections are not counted. One submesh of 3 vertices
// and 3 indices gives 64 + 16 + 144 + 12 = 236.
size_t estimateSize(const SceneFileData& scene) {
    size_t size = 64;
    for (const auto& mesh : scene.meshes)
        for (const auto& sub : mesh.subMeshes)
            size += 16 + sub.vertices.size() * 48 + sub.indices.size() * 4;
    for (const auto& track : scene.tracks)
        size += 8 + track.values.size() * 4;
    return size;
}

} // namespace

SceneFileData::Track SceneFileData::Track::floats(std::vector<float> keys) {
    return makeTrack(0, std::move(keys));
}

SceneFileData::Track SceneFileData::Track::vec3s(std::vector<float> xyz) {
    return makeTrack(1, std::move(xyz));
}

SceneFileData::Track SceneFileData::Track::transforms(std::vector<float> fifteenPerKey) {
    return makeTrack(2, std::move(fifteenPerKey));
}

// Holds no values, so it suits kinds of width 0; with a known kind and a positive key count, write
// would throw.
SceneFileData::Track SceneFileData::Track::unknown(uint32_t kind, int32_t keyCount) {
    Track track;
    track.kind = kind;
    track.keyCount = keyCount;
    return track;
}

std::vector<uint8_t> SceneFileWriter::write(const SceneFileData& scene) {
    std::vector<uint8_t> out;
    out.reserve(estimateSize(scene));
    ByteSink sink(out);

    sink.bytes(scene.magic, 4);
    sink.u32(scene.version);

    // Each section is its count followed by its records.
    sink.i32(static_cast<int32_t>(scene.meshes.size()));
    for (const auto& mesh : scene.meshes) {
        sink.i32(static_cast<int32_t>(mesh.subMeshes.size()));
        for (const auto& sub : mesh.subMeshes) {
            sink.u32(sub.materialId);
            sink.u32(static_cast<uint32_t>(sub.vertices.size()));
            sink.u32(static_cast<uint32_t>(sub.indices.size()));
            for (const auto& v : sub.vertices) {
                sink.floats(v.position, 3);
                sink.floats(v.normal, 3);
                sink.floats(v.uv, 2);
                sink.floats(v.tangent, 4);
            }
            for (uint32_t index : sub.indices)
                sink.u32(index);
        }
    }
    sink.i32(static_cast<int32_t>(scene.materials.size()));
    for (const auto& material : scene.materials) {
        // The count also selects the form of the record: nonzero is followed by the entries alone,
        // without the material's name and properties; zero is followed by those two.
        sink.u32(static_cast<uint32_t>(material.subEntries.size()));
        if (!material.subEntries.empty()) {
            for (uint32_t entry : material.subEntries)
                sink.u32(entry);
        } else {
            sink.string(material.name);
            sink.properties(material.properties);
        }
    }
    sink.i32(static_cast<int32_t>(scene.objects.size()));
    for (const auto& object : scene.objects) {
        sink.u32(object.meshIndex);
        sink.u32(object.materialIndex);
        sink.u32(object.transformTrackIndex);
    }
    sink.i32(static_cast<int32_t>(scene.cameras.size()));
    for (const auto& camera : scene.cameras) {
        sink.string(camera.name);
        sink.i32(camera.transformTrackIndex);
        sink.u32(camera.fovTrackIndex);
    }
    sink.i32(static_cast<int32_t>(scene.lights.size()));
    for (const auto& light : scene.lights) {
        sink.u32(light.positionTrackIndex);
        sink.u32(light.colourTrackIndex);
        sink.u32(light.radiusTrackIndex);
    }
    sink.i32(static_cast<int32_t>(scene.markers.size()));
    for (const auto& marker : scene.markers) {
        sink.string(marker.name);
        sink.floats(marker.position, 3);
        sink.floats(marker.rotation, 4);
        sink.properties(marker.properties);
    }
    sink.i32(static_cast<int32_t>(scene.tracks.size()));
    for (size_t i = 0; i < scene.tracks.size(); ++i) {
        const auto& track = scene.tracks[i];
        const uint32_t width = sceneTrackKeyWidth(track.kind);
        if (width != 0) {
            // A negative count is taken as no keys here, which keeps it from turning into a huge
            // unsigned number; it is still written as it stands. Two keys of kind 2 need 2 x 15 =
            // 30 values.
            const size_t expected = track.keyCount > 0 ? size_t(track.keyCount) * width : 0;
            if (track.values.size() != expected)
                throw Exception("KAZ Tools (SceneFileWriter)", "Invalid track",
                                "Track " + std::to_string(i) + " holds " +
                                    std::to_string(track.values.size()) + " values for " +
                                    std::to_string(track.keyCount) + " keys of " +
                                    std::to_string(width) + " floats.");
        }
        sink.u32(track.kind);
        sink.i32(track.keyCount);
        if (width != 0)
            sink.floats(track.values.data(), track.values.size());
    }
    return out;
}

void SceneFileWriter::save(const std::string& path, const SceneFileData& scene) {
    // The bytes are complete before the file is touched, so a track that fails the check in write
    // leaves the disk as it was.
    const std::vector<uint8_t> bytes = write(scene);
    // Written beside and renamed over: a failed write leaves the file that was there whole.
    if (!replaceFile(path, bytes.data(), bytes.size()))
        throw Exception("KAZ Tools (SceneFileWriter)", "Cannot write file: " + path,
                        std::string("The scene file could not be written: ") +
                            std::strerror(errno) + ".");
}

} // namespace KAZ
