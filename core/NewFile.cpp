#include "core/NewFile.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace KAZ {

bool writeNewFile(const std::string& path, const void* data, size_t size, ExistingFile existing) {
    return writeNewFileAt(AT_FDCWD, path, data, size, existing, false);
}

bool writeNewFileAt(int folder, const std::string& name, const void* data, size_t size,
                    ExistingFile existing, bool sync) {
    // O_EXCL creates the file or fails, with no window for another writer and without following
    // a link (not even a dangling one); O_NOFOLLOW refuses a link when replacing, and
    // O_NONBLOCK fails on a FIFO without a reader instead of waiting for one.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC |
                      (existing == ExistingFile::Keep ? O_EXCL : O_TRUNC);
    const int file = ::openat(folder, name.c_str(), flags, 0644);
    if (file < 0)
        return false;
    struct stat info {};
    if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
        // Only when replacing: what is there is not ours to remove.
        ::close(file);
        errno = EINVAL;
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t left = size;
    int failure = 0;
    while (left > 0) {
        const ssize_t written = ::write(file, bytes, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            failure = written < 0 ? errno : ENOSPC;
            break;
        }
        bytes += written;
        left -= static_cast<size_t>(written);
    }
    if (failure == 0 && sync && ::fsync(file) != 0)
        failure = errno;
    if (::close(file) != 0 && failure == 0)
        failure = errno;
    if (failure == 0)
        return true;
    // Half a file is worse than none: a later look at the folder would take it for a whole one.
    ::unlinkat(folder, name.c_str(), 0);
    errno = failure;
    return false;
}

bool replaceFile(const std::string& path, const void* data, size_t size) {
    const size_t slash = path.find_last_of('/');
    const std::string folderName = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : path.substr(0, slash);
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == "..") {
        errno = EISDIR;
        return false;
    }
    const int folder = ::open(folderName.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    const bool replaced = replaceFileAt(folder, leaf, data, size);
    const int error = errno;
    ::close(folder);
    errno = error;
    return replaced;
}

bool replaceFileAt(int folder, const std::string& leaf, const void* data, size_t size) {
    // A hidden name of its own beside the file, made with O_EXCL: a name someone else holds is
    // never written to, and another one is tried.
    std::random_device random;
    std::string temporary;
    bool written = false;
    for (int attempt = 0; attempt < 16 && !written; ++attempt) {
        temporary = "." + leaf + "." + std::to_string(random()) + ".tmp";
        written = writeNewFileAt(folder, temporary, data, size, ExistingFile::Keep, true);
        if (!written && errno != EEXIST)
            return false;
    }
    if (!written)
        return false;
    // rename replaces a link under that name, never what it points to.
    if (::renameat(folder, temporary.c_str(), folder, leaf.c_str()) != 0) {
        const int error = errno;
        ::unlinkat(folder, temporary.c_str(), 0);
        errno = error;
        return false;
    }
    return true;
}

} // namespace KAZ
