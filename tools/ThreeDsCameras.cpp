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
constexpr size_t kHeader = 6; // id (16 bits) and length (32 bits, header included)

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
        std::memcpy(&id, at, 2);
        std::memcpy(&length, at + 2, 4);
        if (length < kHeader || length > static_cast<size_t>(span.end - at))
            return;
        visit(id, Span{at + kHeader, at + length});
        at += length;
    }
}

} // namespace

std::map<std::string, ThreeDsCamera> readThreeDsCameras(const std::string& path) {
    std::map<std::string, ThreeDsCamera> cameras;
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    const Span file{bytes.data(), bytes.data() + bytes.size()};
    eachChunk(file, [&](uint16_t id, Span main) {
        if (id != kMain)
            return;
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
                    if (id != kCamera || camera.end - camera.begin < 24)
                        return;
                    float values[6];
                    std::memcpy(values, camera.begin, sizeof values);
                    cameras[name] = {{values[0], values[1], values[2]},
                                     {values[3], values[4], values[5]}};
                });
            });
        });
    });
    return cameras;
}

} // namespace KAZ
