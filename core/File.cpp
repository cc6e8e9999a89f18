#include "core/File.h"

#include "core/Exception.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace KAZ {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

} // namespace

bool File::load(const char* path, bool skip) {
    if (data_)
        throw Exception("KAZ CORE (File)", "File already opened", path);
    if (skip)
        return true;

    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path, "rb"));
    if (!f)
        return false;
    if (std::fseek(f.get(), 0, SEEK_END) != 0)
        return false;
    const long end = std::ftell(f.get());
    // The size is a 32-bit count and one byte more is allocated for the terminating zero.
    // Directories and other unseekable paths fail here too.
    if (end < 0 || static_cast<unsigned long>(end) >= std::numeric_limits<uint32_t>::max())
        return false;
    if (std::fseek(f.get(), 0, SEEK_SET) != 0)
        return false;

    const auto size = static_cast<uint32_t>(end);
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size + 1]);
    // A short read would leave uninitialised bytes posing as file content.
    if (std::fread(bytes.get(), 1, size, f.get()) != size)
        return false;
    bytes[size] = 0;
    data_ = std::move(bytes);
    size_ = size;
    return true;
}

bool InputFile::open(const char* path, bool skip) {
    if (isOpen_)
        throw Exception("KAZ CORE (InputFile)", "File already opened", "Cannot reOpen a file");
    name_ = path;
    if (!file_.load(path, skip))
        return false;
    isOpen_ = true;
    return true;
}

void InputFile::checkRead(uint32_t count) const {
    if (!isOpen_)
        throw Exception("KAZ CORE (InputFile)", "File not opened: " + name_,
                        "Cannot Read a closed file");
    if (count > file_.size() - position_)
        throw Exception("KAZ CORE (InputFile)", "Unexpected end of file: " + name_,
                        "Cannot read " + std::to_string(count) + " bytes at offset " +
                            std::to_string(position_) + ": only " +
                            std::to_string(file_.size() - position_) + " bytes remain.");
}

uint32_t InputFile::read(void* destination, uint32_t count) {
    checkRead(count);
    if (count > 0) {
        std::memcpy(destination, file_.data() + position_, count);
        position_ += count;
    }
    return count;
}

const uint8_t* InputFile::readSpan(uint32_t count) {
    checkRead(count);
    const uint8_t* span = file_.data() + position_;
    position_ += count;
    return span;
}

} // namespace KAZ
