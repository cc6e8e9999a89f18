/*
 * Resolves a relative name against a folder held open as a descriptor, and creates new output
 * files. The two openers differ in who walks the path, the kernel or the loop here, and both hand
 * their result to the same check for regular files. Errors travel in errno, so it is saved around
 * each close that could overwrite it. The reader builds on the first opener; the writer stands
 * apart from both.
 */
#include "tools/BeneathFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace KAZ {

namespace {

// O_NONBLOCK lets the open of a FIFO return at once, so that regularOnly gets to refuse it.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Holds one folder open at a time: for "a/./b.png" it opens a, skips ".", then opens b.png from
// there. The caller keeps ownership of `folder`.
int openByComponents(int folder, const std::string& relative) {
    if (relative.empty() || relative.front() == '/') {
        errno = EXDEV;
        return -1;
    }
    // The loop closes `at` as it moves down, so it works on a duplicate.
    int at = ::dup(folder);
    size_t begin = 0;
    while (at >= 0) {
        const size_t end = relative.find('/', begin);
        const std::string part =
            relative.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        // Refused even where the name would stay inside, as in "a/../b".
        if (part == "..") {
            ::close(at);
            errno = EXDEV;
            return -1;
        }
        if (end == std::string::npos) {
            const int file = ::openat(at, part.c_str(), kReadFlags | O_NOFOLLOW);
            const int saved = errno;
            ::close(at);
            errno = saved;
            return file;
        }
        begin = end + 1;
        if (part.empty() || part == ".")
            continue;
        // O_PATH needs no read permission on the folder, and O_DIRECTORY with O_NOFOLLOW makes a
        // link in the middle fail.
        const int next = ::openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int saved = errno;
        ::close(at);
        // If the open failed, `at` becomes -1 and the loop ends with this errno.
        errno = saved;
        at = next;
    }
    return -1;
}

// An empty path means the current directory.
int openFolder(const std::filesystem::path& folder) {
    return ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Only regular files: a FIFO, a device or a folder is refused (EINVAL).
int regularOnly(int file) {
    if (file < 0)
        return -1;
    struct stat info {};
    // Checks the open descriptor, not the name, so the file checked is the file read. A refused
    // descriptor is closed here.
    if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(file);
        errno = EINVAL;
        return -1;
    }
    return file;
}

} // namespace

int openBeneathFolderByComponents(const std::filesystem::path& folder,
                                  const std::string& relative) {
    const int root = openFolder(folder);
    if (root < 0)
        return -1;
    const int file = openByComponents(root, relative);
    const int saved = errno;
    ::close(root);
    errno = saved;
    return regularOnly(file);
}

int openBeneathFolder(const std::filesystem::path& folder, const std::string& relative) {
    const int root = openFolder(folder);
    if (root < 0)
        return -1;
    open_how how{};
    how.flags = kReadFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    int file = -1;
    for (int attempt = 0; attempt < 8; ++attempt) {
        file = static_cast<int>(::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how));
        // EAGAIN: a rename raced with the walk; the kernel asks for another try.
        if (file >= 0 || errno != EAGAIN)
            break;
    }
    // Other errors are final: a name the kernel refused is not tried again by the walk.
    if (file < 0 && errno == ENOSYS)
        file = openByComponents(root, relative);
    const int saved = errno;
    ::close(root);
    errno = saved;
    return regularOnly(file);
}

bool readBeneathFolder(const std::filesystem::path& folder, const std::string& relative,
                       std::vector<uint8_t>& bytes) {
    const int file = openBeneathFolder(folder, relative);
    if (file < 0)
        return false;
    // Reached after a successful open, so a failed one leaves the caller's data alone. A read
    // error can leave part of the file here.
    bytes.clear();
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int saved = errno;
            ::close(file);
            errno = saved;
            return false;
        }
        if (got == 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    ::close(file);
    return true;
}

bool writeNewFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    const int file =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (file < 0)
        return false;
    const uint8_t* data = bytes.data();
    size_t left = bytes.size();
    int failure = 0;
    while (left > 0) {
        // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
        const ssize_t written = ::write(file, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A write of zero bytes sets no errno and could repeat for ever, so it is reported as
            // a full disk.
            failure = written < 0 ? errno : ENOSPC;
            break;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    // Closing can report a delayed write error; an earlier failure takes precedence.
    if (::close(file) != 0 && failure == 0)
        failure = errno;
    if (failure == 0)
        return true;
    ::unlink(path.c_str());
    errno = failure;
    return false;
}

} // namespace KAZ
