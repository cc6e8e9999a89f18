#include "sync/SyncFileAccess.h"

#include "core/Exception.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace KAZ {

namespace {

const char* const kModule = "KAZ Sync (SyncFileAccess)";

std::string pathOf(const std::string& folder, const std::string& name) {
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

void checkName(const std::string& folder, const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        throw Exception(kModule, "Bad track file name",
                        pathOf(folder, name) + ": not a plain file name inside the asset folder");
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int f) : fd(f) {}
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

int openFolder(const std::string& folder) {
    const std::string path = folder.empty() ? "." : folder;
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

[[noreturn]] void fail(const std::string& path, const char* what, int error) {
    throw Exception(kModule, what, path + ": " + std::strerror(error));
}

} // namespace

bool readSyncAssetFile(const std::string& folder, const std::string& name,
                       std::vector<uint8_t>& bytes, size_t maxBytes) {
    checkName(folder, name);
    const std::string path = pathOf(folder, name);
    Descriptor dir(openFolder(folder));
    if (dir.fd < 0) {
        if (errno == ENOENT)
            return false;
        fail(path, "Cannot open the track file", errno);
    }
    // Non-blocking, so a named pipe put there cannot stall the player before fstat refuses it.
    Descriptor file(::openat(dir.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.fd < 0) {
        if (errno == ENOENT)
            return false;
        if (errno == ELOOP)
            throw Exception(kModule, "Cannot open the track file",
                            path + ": is a symbolic link; track files must be plain files");
        fail(path, "Cannot open the track file", errno);
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0)
        fail(path, "Cannot read the track file", errno);
    if (!S_ISREG(info.st_mode))
        throw Exception(kModule, "Cannot open the track file", path + ": not a regular file");
    if (static_cast<uint64_t>(info.st_size) > maxBytes)
        throw Exception(kModule, "Track file too large",
                        path + ": " + std::to_string(info.st_size) + " bytes, at most " +
                            std::to_string(maxBytes));
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(file.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(path, "Cannot read the track file", errno);
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    // A file that shrank while it was read is read as it now is.
    bytes.resize(done);
    return true;
}

void replaceSyncAssetFile(const std::string& folder, const std::string& name,
                          const std::vector<uint8_t>& bytes) {
    checkName(folder, name);
    const std::string path = pathOf(folder, name);
    Descriptor dir(openFolder(folder));
    if (dir.fd < 0)
        fail(path, "Cannot write the track file", errno);
    static std::atomic<uint32_t> serial{0};
    const std::string temporary =
        "." + name + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    // A new file of our own: never one already there, never through a link.
    Descriptor file(::openat(dir.fd, temporary.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.fd < 0)
        fail(path, "Cannot write the track file", errno);
    auto abandon = [&](int error) {
        ::unlinkat(dir.fd, temporary.c_str(), 0);
        fail(path, "Cannot write the track file", error);
    };
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(file.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            abandon(n < 0 ? errno : EIO);
        done += static_cast<size_t>(n);
    }
    if (::fsync(file.fd) != 0)
        abandon(errno);
    if (::renameat(dir.fd, temporary.c_str(), dir.fd, name.c_str()) != 0)
        abandon(errno);
    // The rename itself reaches the disk with the folder.
    ::fsync(dir.fd);
}

} // namespace KAZ
