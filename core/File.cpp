/*
 * Loads a whole regular file into memory and reads it in sequence with bounds checks. The two
 * File::load overloads differ in how they obtain the descriptor, then share loadFrom. InputFile
 * adds a position on top; both of its reads pass checkRead before the position moves.
 */
#include "core/File.h"

#include "core/AssetFolder.h"
#include "core/Exception.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace KAZ {

bool File::load(const char* path, bool skip) {
    if (data_)
        throw Exception("KAZ CORE (File)", "File already opened", path);
    // data_ stays null and the size 0, so an InputFile opened this way counts as open but has no
    // bytes to give.
    if (skip)
        return true;
    // Only regular files: a FIFO or a device could block or never end.
    std::string why;
    FileDescriptor file = openRegularFile(path, why);
    return file && loadFrom(file.get(), why);
}

bool File::load(const AssetFolder& folder, const std::string& name, std::string& why) {
    if (data_)
        throw Exception("KAZ CORE (File)", "File already opened", folder.display(name));
    FileDescriptor file = folder.open(name, why);
    return file && loadFrom(file.get(), why);
}

bool File::loadFrom(int fd, std::string& why) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        why = std::strerror(errno);
        return false;
    }
    // The size is a 32-bit count and one byte more is allocated for the terminating zero.
    if (info.st_size < 0 ||
        static_cast<uint64_t>(info.st_size) >= std::numeric_limits<uint32_t>::max()) {
        why = "larger than 4 GB";
        return false;
    }
    const auto size = static_cast<uint32_t>(info.st_size);
    // The largest size let through is 4294967294, so size + 1 still fits in 32 bits.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size + 1]);
    uint32_t done = 0;
    // One read may return less than asked: 10 bytes can arrive as 6, then 4. An empty file skips
    // the loop and still gets its terminating zero.
    while (done < size) {
        const ssize_t n = ::read(fd, bytes.get() + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A short read would leave uninitialised bytes posing as file content.
        if (n <= 0) {
            why = n < 0 ? std::strerror(errno) : "the file became shorter while it was read";
            return false;
        }
        done += static_cast<uint32_t>(n);
    }
    bytes[size] = 0;
    // The members change only after a complete read, so a failed load leaves the object empty and
    // ready for another attempt.
    data_ = std::move(bytes);
    size_ = size;
    return true;
}

bool InputFile::open(const char* path, bool skip) {
    if (isOpen_)
        throw Exception("KAZ CORE (InputFile)", "File already opened", "Cannot reOpen a file");
    // Set before loading, so checkRead can name the file even when opening failed.
    name_ = path;
    if (!file_.load(path, skip))
        return false;
    isOpen_ = true;
    return true;
}

bool InputFile::open(const AssetFolder& folder, const std::string& name, std::string& why) {
    if (isOpen_)
        throw Exception("KAZ CORE (InputFile)", "File already opened", "Cannot reOpen a file");
    name_ = folder.display(name);
    if (!file_.load(folder, name, why))
        return false;
    isOpen_ = true;
    return true;
}

void InputFile::checkRead(uint32_t count) const {
    if (!isOpen_)
        throw Exception("KAZ CORE (InputFile)", "File not opened: " + name_,
                        "Cannot Read a closed file");
    // Compares with what remains because position_ + count could wrap. With size 10 and position
    // 8, a count of 2 passes and 3 throws.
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

// The pointer refers to the file's own buffer, so it must not be used after that buffer is freed.
const uint8_t* InputFile::readSpan(uint32_t count) {
    checkRead(count);
    const uint8_t* span = file_.data() + position_;
    position_ += count;
    return span;
}

} // namespace KAZ
