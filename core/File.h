#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace KAZ {

class AssetFolder;

// A whole file in memory, followed by one zero byte so text files can be used as C strings.
class File {
public:
    // Reads the whole file at `path`. False when it cannot be opened or read; nothing changes
    // then. With `skip` nothing is read and the call reports success. Throws when the object
    // already holds a file.
    bool load(const char* path, bool skip = false);
    // Reads the file `name` of a demo's asset folder through its confined open; false with
    // `why` set when it cannot be opened or read.
    bool load(const AssetFolder& folder, const std::string& name, std::string& why);

    const uint8_t* data() const { return data_.get(); }
    uint32_t size() const { return size_; }

private:
    bool loadFrom(int fd, std::string& why);

    std::unique_ptr<uint8_t[]> data_;
    uint32_t size_ = 0;
};

// A sequential reader over a loaded File. Every read is bounds-checked: a read past the end
// throws and copies nothing.
class InputFile {
public:
    bool open(const char* path, bool skip = false);
    // Opens the file `name` of `folder` through its confined open; `why` says what failed.
    bool open(const AssetFolder& folder, const std::string& name, std::string& why);

    // Copies `count` bytes to `destination` and returns `count`.
    uint32_t read(void* destination, uint32_t count);
    // Returns a pointer to the next `count` bytes inside the file and moves past them, with the
    // same checks as `read`; lets loaders copy large blocks straight to their destination.
    const uint8_t* readSpan(uint32_t count);

    bool isOpen() const { return isOpen_; }
    uint32_t position() const { return position_; }
    uint32_t size() const { return file_.size(); }
    uint32_t remaining() const { return file_.size() - position_; }
    const std::string& name() const { return name_; }

private:
    void checkRead(uint32_t count) const;

    bool isOpen_ = false;
    File file_;
    uint32_t position_ = 0;
    std::string name_;
};

} // namespace KAZ
