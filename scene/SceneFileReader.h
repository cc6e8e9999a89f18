#pragma once

#include <cstdint>
#include <string>

namespace KAZ {

class InputFile;

// Bounds-checked reading of a scene file on top of an InputFile. Every read and every count is
// checked against the bytes that remain before anything is copied or reserved; a failure
// throws KAZ::Exception naming the file, the record being read, the field and its byte offset.
class SceneFileReader {
public:
    explicit SceneFileReader(InputFile& input) : input_(input) {}

    // Names the record being read, e.g. ("mesh", 3) and ("sub-mesh", 1); shown in errors.
    void setContext(const char* label, int64_t index) {
        context_[0] = {label, index};
        context_[1] = {nullptr, 0};
    }
    void setSubContext(const char* label, int64_t index) { context_[1] = {label, index}; }

    void read(void* destination, uint64_t count, const char* what);
    // The next `count` bytes inside the file, without copying.
    const uint8_t* span(uint64_t count, const char* what);
    uint32_t u32(const char* what);
    int32_t i32(const char* what);
    std::string string(const char* what);

    // A signed element count (0 or below: no elements) of elements that take at least
    // `minElementBytes` each; a count that cannot fit in the remaining bytes is rejected.
    uint32_t count(const char* what, uint32_t minElementBytes);
    // An unsigned count sizing storage of `elementBytes` each, checked the same way.
    uint32_t sizeCount(const char* what, uint64_t elementBytes);

    uint32_t position() const;
    uint64_t remaining() const;
    const std::string& fileName() const;

    // Throws the scene file error for `what` at `offset` with the given detail.
    [[noreturn]] void fail(const char* what, uint32_t offset, const std::string& detail) const;

private:
    void require(uint64_t count, const char* what);

    struct Context {
        const char* label = nullptr;
        int64_t index = 0;
    };

    InputFile& input_;
    Context context_[2];
};

} // namespace KAZ
