#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace KAZ {

// An open file descriptor, closed with the object.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Hands the descriptor over; the object no longer closes it.
    int release();

private:
    int fd_ = -1;
};

// A demo's asset folder, and the only way the player opens a file a demo names (its script,
// scene files, textures, animation lists, music, the script's own reads and track files). A
// demo is content from strangers, so a name is resolved inside the folder by the kernel: no
// absolute path, no ".." above the folder, no symbolic link leading out of it (links that stay
// inside are followed), and only regular files are opened, without ever waiting on a FIFO or a
// device. The folder's own path is the player's, and trusted.
class AssetFolder {
public:
    // `path` may end in a slash; empty is the current folder.
    explicit AssetFolder(std::string path = "assets/");

    const std::string& path() const { return path_; }
    // The folder's path followed by `name`, as messages show it.
    std::string display(const std::string& name) const;

    // Why open gave no file.
    enum class Failure {
        None,    // it opened
        Failed,  // missing, unreadable, or the folder itself cannot be opened
        Outside, // the name leads out of the folder: an absolute path, ".." above it, a link out
        Refused, // not a file to hand out: a FIFO, a device, a folder, a link loop, a bad name
    };
    // A read-only descriptor of the regular file `name` (relative to the folder), or an empty
    // one with `why` saying what is wrong and `failure` (when given) of what kind.
    FileDescriptor open(const std::string& name, std::string& why,
                        Failure* failure = nullptr) const;
    // The whole file `name` into `bytes` (at most `maxBytes`); false with `why` otherwise.
    bool read(const std::string& name, std::vector<uint8_t>& bytes, std::string& why,
              size_t maxBytes = size_t(1) << 31) const;
    // Replaces (or creates) the file `name` with `size` bytes, atomically: the bytes go into a
    // new file beside it (made by writeNewFileAt, never through a link) that is then renamed over
    // the old one, so a reader sees the old file or the new one, never a part. The folder
    // holding `name` must exist inside the asset folder.
    bool write(const std::string& name, const void* data, size_t size, std::string& why) const;

    // For a path relative to the current folder (as a script names its files, e.g.
    // "assets/data.txt"): the name relative to this folder, or nullopt with `why` when the
    // path does not start with the folder. Nothing is resolved here: "." parts are dropped,
    // ".." parts are kept for open to judge.
    std::optional<std::string> nameOf(const std::string& path, std::string& why) const;

    // Tests only: resolve names by a walk of no-follow opens, as on kernels without openat2.
    static void useComponentWalk(bool walk);

private:
    std::string path_;
};

// Opens `path` for reading if it is a regular file, without waiting on a FIFO or a device;
// an empty descriptor with `why` otherwise. For files the player itself chooses (shaders, the
// tools' inputs), where no confinement applies.
FileDescriptor openRegularFile(const std::string& path, std::string& why);

// Reads the whole regular file behind `fd` (at most `maxBytes`).
bool readDescriptor(int fd, std::vector<uint8_t>& bytes, std::string& why, size_t maxBytes);

} // namespace KAZ
