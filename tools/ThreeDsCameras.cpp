/*
 * Finds the cameras of a 3DS file by walking its nested chunks in memory, and works out a camera's
 * target and roll at a given frame. The whole file is loaded first, and the chunk walks then pass
 * around plain pointer ranges into that buffer. Key tracks and camera chunks sit in separate
 * branches, so tracks are gathered by node name and joined to the cameras once both branches have
 * been walked. The frame queries read just the finished camera, and fall back on its fixed values
 * when it has no keys.
 */
#include "tools/ThreeDsCameras.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace KAZ {

namespace {

constexpr uint16_t kMain = 0x4D4D;
constexpr uint16_t kEditor = 0x3D3D;
constexpr uint16_t kObject = 0x4000;
constexpr uint16_t kCamera = 0x4700;
constexpr uint16_t kKeyFrames = 0xB000;
constexpr uint16_t kCameraNode = 0xB003;
constexpr uint16_t kTargetNode = 0xB004;
constexpr uint16_t kRollTrack = 0xB024;
constexpr uint16_t kNodeHeader = 0xB010;
constexpr uint16_t kPositionTrack = 0xB020;
constexpr size_t kHeader = 6; // id (16 bits) and length (32 bits, header included)

// A half-open byte range that owns nothing. It points into the buffer held by
// `readThreeDsCameras`, so it must not outlive that call.
struct Span {
    const uint8_t* begin;
    const uint8_t* end;
};

// Calls `visit(id, body)` for each chunk inside `span`; a length that runs past the span ends
// the walk.
template <typename Visit> void eachChunk(Span span, Visit visit) {
    const uint8_t* at = span.begin;
    while (span.end - at >= static_cast<ptrdiff_t>(kHeader)) {
        uint16_t id;
        uint32_t length;
        // Chunks start at any byte offset, so the fields are copied out rather than read through a
        // cast pointer, which could be misaligned.
        std::memcpy(&id, at, 2);
        std::memcpy(&length, at + 2, 4);
        // The length counts its own header, so anything under 6 is malformed; a length of 0 would
        // leave `at` in place and loop forever.
        if (length < kHeader || length > static_cast<size_t>(span.end - at))
            return;
        visit(id, Span{at + kHeader, at + length});
        at += length;
    }
}

std::string zeroTerminated(Span span) {
    const uint8_t* end = static_cast<const uint8_t*>(
        std::memchr(span.begin, 0, static_cast<size_t>(span.end - span.begin)));
    // Without a zero byte the whole span becomes the text.
    return std::string(span.begin, end ? end : span.end);
}

// A key track: flags (16 bits), 8 bytes, the key count (32 bits), then per key its frame (32
// bits), spline flags (16 bits), one float for each of the five lowest flag bits and the value
// (`width` floats).
std::vector<std::pair<uint32_t, std::vector<float>>> trackKeys(Span track, size_t width) {
    std::vector<std::pair<uint32_t, std::vector<float>>> keys;
    // 14 bytes is the fixed part: 2 of flags, 8 skipped, 4 of key count.
    if (track.end - track.begin < 14)
        return keys;
    uint32_t count;
    std::memcpy(&count, track.begin + 10, 4);
    const uint8_t* at = track.begin + 14;
    // The count comes from the file and may exceed the data, so the size checks below end the loop
    // early and the keys read so far are kept.
    for (uint32_t k = 0; k < count; ++k) {
        if (track.end - at < 6)
            break;
        uint32_t frame;
        uint16_t flags;
        std::memcpy(&frame, at, 4);
        std::memcpy(&flags, at + 4, 2);
        at += 6;
        // Each set bit among the lowest five means one 4-byte float to step over: flags of 0x0003
        // move `at` 8 bytes on to the value.
        for (int bit = 0; bit < 5; ++bit)
            if (flags & (1u << bit))
                at += 4;
        if (track.end - at < static_cast<ptrdiff_t>(4 * width))
            break;
        std::vector<float> value(width);
        std::memcpy(value.data(), at, 4 * width);
        at += 4 * width;
        keys.emplace_back(frame, std::move(value));
    }
    return keys;
}

// Needs at least one key, since `front()` and `back()` are used unchecked, and keys in ascending
// frame order. With keys at 10 and 20, frame 15 calls `blend` with 0.5, frame 5 gives the first
// value and frame 25 the last.
template <typename Value, typename Blend>
Value keyAt(const std::vector<std::pair<uint32_t, Value>>& keys, double frame, Blend blend) {
    if (frame <= keys.front().first)
        return keys.front().second;
    for (size_t k = 1; k < keys.size(); ++k) {
        const auto& [f1, v1] = keys[k];
        if (frame < f1) {
            const auto& [f0, v0] = keys[k - 1];
            return blend(v0, v1, f1 > f0 ? static_cast<float>((frame - f0) / (f1 - f0)) : 0.0f);
        }
    }
    return keys.back().second;
}

} // namespace

Vector3 ThreeDsCamera::targetAt(double frame) const {
    if (targetKeys.empty())
        return target;
    return keyAt(targetKeys, frame, [](const Vector3& a, const Vector3& b, float u) {
        return Vector3{a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u, a.z + (b.z - a.z) * u};
    });
}

// Degrees are blended as plain numbers with no wrap at 360: halfway from 350 to 10 is 180.
float ThreeDsCamera::rollAt(double frame) const {
    if (rollKeys.empty())
        return roll;
    return keyAt(rollKeys, frame, [](float a, float b, float u) { return a + (b - a) * u; });
}

// A file that cannot be opened gives an empty buffer, in which the chunk walk finds nothing, hence
// the empty map.
std::map<std::string, ThreeDsCamera> readThreeDsCameras(const std::string& path) {
    std::map<std::string, ThreeDsCamera> cameras;
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    const Span file{bytes.data(), bytes.data() + bytes.size()};
    // Tracks wait here under their node's name, because the cameras they belong to are not in the
    // map yet.
    std::map<std::string, std::vector<std::pair<uint32_t, Vector3>>> targetKeys;
    std::map<std::string, std::vector<std::pair<uint32_t, float>>> rollKeys;
    eachChunk(file, [&](uint16_t id, Span main) {
        if (id != kMain)
            return;
        eachChunk(main, [&](uint16_t id, Span frames) {
            if (id != kKeyFrames)
                return;
            eachChunk(frames, [&](uint16_t id, Span node) {
                if (id != kTargetNode && id != kCameraNode)
                    return;
                const bool isTarget = id == kTargetNode;
                // Starts empty for each node and is filled by the node's header chunk. A track
                // that comes before the header has no name to be filed under and is skipped.
                std::string name;
                eachChunk(node, [&](uint16_t id, Span part) {
                    if (id == kNodeHeader) {
                        name = zeroTerminated(part);
                    } else if (id == kPositionTrack && isTarget && !name.empty()) {
                        // Keys are appended, so nodes of the same kind that share a name pool
                        // their keys in file order.
                        auto& keys = targetKeys[name];
                        for (auto& [frame, v] : trackKeys(part, 3))
                            keys.emplace_back(frame, Vector3{v[0], v[1], v[2]});
                    } else if (id == kRollTrack && !isTarget && !name.empty()) {
                        auto& keys = rollKeys[name];
                        for (auto& [frame, v] : trackKeys(part, 1))
                            keys.emplace_back(frame, v[0]);
                    }
                });
            });
        });
        // A second walk over the same main chunk, so the editor branch is found whether it comes
        // before or after the key frames.
        eachChunk(main, [&](uint16_t id, Span editor) {
            if (id != kEditor)
                return;
            eachChunk(editor, [&](uint16_t id, Span object) {
                if (id != kObject)
                    return;
                // The object's name: a zero-terminated text before its chunks.
                const uint8_t* end = static_cast<const uint8_t*>(
                    std::memchr(object.begin, 0, static_cast<size_t>(object.end - object.begin)));
                if (!end)
                    return;
                const std::string name(object.begin, end);
                eachChunk(Span{end + 1, object.end}, [&](uint16_t id, Span camera) {
                    // 24 bytes hold the six floats of position and target; a shorter chunk adds no
                    // camera.
                    if (id != kCamera || camera.end - camera.begin < 24)
                        return;
                    float values[6];
                    std::memcpy(values, camera.begin, sizeof values);
                    // The entry is created only here, so objects without a usable camera chunk
                    // stay out of the result. A repeated name overwrites the earlier position and
                    // target.
                    ThreeDsCamera& found = cameras[name];
                    found.position = {values[0], values[1], values[2]};
                    found.target = {values[3], values[4], values[5]};
                    // The roll is the seventh float, at bytes 24 to 27. When the chunk ends before
                    // it, the field keeps the value it had, 0 for a new entry.
                    if (camera.end - camera.begin >= 28)
                        std::memcpy(&found.roll, camera.begin + 24, 4);
                });
            });
        });
    });
    // `find` rather than `[]`, so that a track whose name matches no camera is dropped instead of
    // creating an empty one.
    for (auto& [name, keys] : targetKeys) {
        const auto camera = cameras.find(name);
        if (camera != cameras.end())
            camera->second.targetKeys = std::move(keys);
    }
    for (auto& [name, keys] : rollKeys) {
        const auto camera = cameras.find(name);
        if (camera != cameras.end())
            camera->second.rollKeys = std::move(keys);
    }
    return cameras;
}

} // namespace KAZ
