/*
 * Reads little-endian fields and raw blocks from an input file, refusing whatever the remaining
 * bytes cannot hold. Everything that consumes bytes passes through require, and errors leave
 * through fail, which adds the current context. The count methods also weigh a count against the
 * bytes left, so callers can size storage from the result.
 */
#include "scene/SceneFileReader.h"

#include <cstring>

#include "core/Exception.h"
#include "core/File.h"

namespace KAZ {

uint32_t SceneFileReader::position() const {
    return input_.position();
}

uint64_t SceneFileReader::remaining() const {
    // A closed file counts as having nothing left.
    return input_.isOpen() ? input_.remaining() : 0;
}

const std::string& SceneFileReader::fileName() const {
    return input_.name();
}

void SceneFileReader::fail(const char* what, uint32_t offset, const std::string& detail) const {
    std::string where;
    // Unset levels are skipped, giving for example "mesh 3, sub-mesh 1, index count at byte 96: "
    // and then the detail.
    for (const Context& c : context_) {
        if (!c.label)
            continue;
        where += c.label;
        where += ' ';
        where += std::to_string(c.index);
        where += ", ";
    }
    throw Exception("KAZ Scene (Scene)", "Corrupt scene file: " + input_.name(),
                    where + what + " at byte " + std::to_string(offset) + ": " + detail);
}

void SceneFileReader::require(uint64_t count, const char* what) {
    // A file that failed to open reports the input file's own error at the first read.
    if (!input_.isOpen()) {
        uint8_t byte;
        input_.read(&byte, 1);
    }
    if (count > remaining())
        fail(what, position(),
             "needs " + std::to_string(count) + " bytes, " + std::to_string(remaining()) +
                 " remain");
}

void SceneFileReader::read(void* destination, uint64_t count, const char* what) {
    require(count, what);
    // An empty read never touches the destination, which may then be null, as for an empty vector.
    if (count > 0)
        input_.read(destination, static_cast<uint32_t>(count));
}

const uint8_t* SceneFileReader::span(uint64_t count, const char* what) {
    require(count, what);
    return input_.readSpan(static_cast<uint32_t>(count));
}

uint32_t SceneFileReader::u32(const char* what) {
    const uint8_t* b = span(4, what);
    // Assembled byte by byte, so the host's byte order does not matter: A0 00 00 00 gives 160.
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

int32_t SceneFileReader::i32(const char* what) {
    return static_cast<int32_t>(u32(what));
}

std::string SceneFileReader::string(const char* what) {
    // Saved first so that an error names the length field, not the text after it.
    const uint32_t offset = position();
    const uint32_t length = u32(what);
    if (length > remaining())
        fail(what, offset,
             "a text of " + std::to_string(length) + " bytes, " + std::to_string(remaining()) +
                 " remain");
    const uint8_t* text = span(length, what);
    return std::string(reinterpret_cast<const char*>(text), length);
}

uint32_t SceneFileReader::count(const char* what, uint32_t minElementBytes) {
    const uint32_t offset = position();
    const int32_t value = i32(what);
    // Negative counts mean an empty list, so -1 gives 0 and is no error.
    if (value <= 0)
        return 0;
    if (uint64_t(value) * minElementBytes > remaining())
        fail(what, offset,
             std::to_string(value) + " elements of at least " + std::to_string(minElementBytes) +
                 " bytes, " + std::to_string(remaining()) + " bytes remain");
    return static_cast<uint32_t>(value);
}

uint32_t SceneFileReader::sizeCount(const char* what, uint64_t elementBytes) {
    const uint32_t offset = position();
    const uint32_t value = u32(what);
    // Being unsigned, FF FF FF FF is a huge count here and fails, where count would return 0.
    if (uint64_t(value) * elementBytes > remaining())
        fail(what, offset,
             std::to_string(value) + " elements of " + std::to_string(elementBytes) + " bytes, " +
                 std::to_string(remaining()) + " bytes remain");
    return value;
}

} // namespace KAZ
