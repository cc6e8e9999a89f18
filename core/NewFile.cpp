#include "core/NewFile.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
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

} // namespace KAZ
