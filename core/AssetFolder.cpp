/*
 * Opens, reads and replaces files by names relative to one asset folder, and refuses names that
 * lead out of it. A name first passes checkName as text, then resolveBeneath follows it from a
 * descriptor of the folder, through the kernel's openat2 or a walk part by part. Both report
 * failure through errno, which reasonOf turns into the caller's message. Opening resolves the name
 * twice, once to look and once to open, and compares the two results. nameOf works on path text
 * alone, and openRegularFile takes a path with no folder to confine it.
 */
#include "core/AssetFolder.h"

#include "core/NewFile.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>

namespace KAZ {

namespace {

// One switch for the whole process, not per AssetFolder. When set, resolveBeneath goes straight to
// walkBeneath.
std::atomic<bool> componentWalk{false};

// Names longer than this are no file of a demo's (and would only cost memory to carry around).
constexpr size_t kMaxName = 4096;
// Links followed while resolving one name, as the kernel counts them.
constexpr int kMaxLinks = 40;

// Empty parts vanish, so "a//b/" gives "a" and "b", and a leading slash leaves no trace; callers
// that care must test for it first. ".." is kept for the caller to deal with.
std::vector<std::string> splitPath(const std::string& path, bool keepDots) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(start, end - start);
        if (!part.empty() && (keepDots || part != "."))
            parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

// What an errno means for a name looked up inside the asset folder.
std::string reasonOf(int error, const std::string& folder) {
    // EXDEV is what openat2 gives for a path that leaves the root, and walkBeneath sets the same
    // value by hand, so both routes end in the same message.
    switch (error) {
    case EXDEV:
        return "outside the asset folder " + folder +
               " (through \"..\" or a symbolic link; a demo opens only files inside it)";
    case ENOENT:
        return "no such file";
    case ENOTDIR:
        return "a part of the path is not a folder";
    case ELOOP:
        return "too many symbolic links";
    default:
        return std::strerror(error);
    }
}

// Meant for modes that already failed S_ISREG: a regular file would fall through to the last line.
std::string kindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "a folder, not a file";
    if (S_ISFIFO(mode))
        return "a FIFO, not a regular file";
    if (S_ISSOCK(mode))
        return "a socket, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device, not a regular file";
    return "not a regular file";
}

// Resolves `name` beneath `root` with the kernel's own confinement.
int openBeneath(int root, const std::string& name, int flags) {
    // Zeroed because openat2 rejects a non-zero mode when no file is being created.
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    // RESOLVE_BENEATH fails on ".." above the root and on absolute links; RESOLVE_NO_MAGICLINKS
    // refuses links like those in /proc/self/fd, which jump to a file without following a path.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // Eight retries at most, nine calls in all; after that EAGAIN goes back to the caller like any
    // other error.
    for (int attempt = 0;; ++attempt) {
        const long fd = ::syscall(SYS_openat2, root, name.c_str(), &how, sizeof how);
        // A rename elsewhere in the tree during a ".." lookup asks for a retry.
        if (fd < 0 && errno == EAGAIN && attempt < 8)
            continue;
        return static_cast<int>(fd);
    }
}

// The same confinement by hand: one no-follow open per part, links read and resolved by us,
// ".." never above the root.
int walkBeneath(int root, const std::string& name, int flags) {
    // parts holds what is still to be resolved and folders the descriptors opened on the way down,
    // the last being the current folder and none meaning root. For "a/../b", a is opened and
    // dropped again, then b is looked up in root.
    std::deque<std::string> parts;
    for (std::string& part : splitPath(name, false))
        parts.push_back(std::move(part));
    std::vector<FileDescriptor> folders;
    int links = 0;
    while (!parts.empty()) {
        const std::string part = std::move(parts.front());
        parts.pop_front();
        if (part == "..") {
            if (folders.empty()) {
                errno = EXDEV;
                return -1;
            }
            // Going up returns to the parent's descriptor kept from the way down. Opening ".."
            // instead could land outside if the folder were moved during the walk.
            folders.pop_back();
            continue;
        }
        const int at = folders.empty() ? root : folders.back().get();
        struct stat info {};
        if (::fstatat(at, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return -1;
        if (S_ISLNK(info.st_mode)) {
            // Counted over the whole name, not per part, so links that point at each other end
            // here at the 41st.
            if (++links > kMaxLinks) {
                errno = ELOOP;
                return -1;
            }
            std::string target(4096, '\0');
            const ssize_t length = ::readlinkat(at, part.c_str(), target.data(), target.size());
            if (length < 0)
                return -1;
            // readlinkat writes no terminator; its return value is the target's length.
            target.resize(static_cast<size_t>(length));
            // An absolute target is refused even if it points back into the asset folder, as
            // RESOLVE_BENEATH does.
            if (target.empty() || target[0] == '/') {
                errno = EXDEV;
                return -1;
            }
            // The target's parts go in front of the remaining ones and resolve from the folder
            // holding the link: with a linking to "c/d", "a/f" becomes c, d, f.
            const std::vector<std::string> inner = splitPath(target, false);
            parts.insert(parts.begin(), inner.begin(), inner.end());
            continue;
        }
        if (parts.empty())
            // Never through a link swapped in since the look: O_NOFOLLOW fails on one.
            return ::openat(at, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
        // O_DIRECTORY makes a file in the middle of a name fail with ENOTDIR, and O_PATH asks for
        // no read permission on the folder.
        const int folder =
            ::openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0)
            return -1;
        folders.emplace_back(folder);
    }
    // The name ends at a folder ("a/..", "."): the folder itself.
    return ::openat(folders.empty() ? root : folders.back().get(), ".", flags | O_CLOEXEC);
}

// Returns a descriptor the caller must close, or -1 with errno set. Just ENOSYS and EPERM lead on
// to the walk; another error, such as ENOENT, is the kernel's answer about the name and is final.
int resolveBeneath(int root, const std::string& name, int flags) {
    if (!componentWalk) {
        const int fd = openBeneath(root, name, flags);
        // Kernels before 5.6 (or a sandbox that filters the call) do not have openat2.
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
            return fd;
    }
    return walkBeneath(root, name, flags);
}

// Judges the text alone; ".." and links are left to the resolving step. The zero byte matters
// because c_str() would end there, opening a different file from the one named. why is set just
// when the result is false.
bool checkName(const std::string& name, const std::string& folder, std::string& why) {
    if (name.empty())
        why = "an empty file name";
    else if (name.find('\0') != std::string::npos)
        why = "the name holds a zero byte";
    else if (name.size() > kMaxName)
        why = "a name longer than " + std::to_string(kMaxName) + " bytes";
    else if (name[0] == '/')
        why = "an absolute path; a demo opens only files inside its asset folder " + folder;
    else
        return true;
    return false;
}

} // namespace

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0)
        ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // Without this test, assigning an object to itself would close the descriptor it is meant to
    // keep.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

// Hands the descriptor to the caller, who must now close it; the -1 left behind keeps the
// destructor from closing it as well.
int FileDescriptor::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

// Stores the path without touching the disk. The folder is opened anew by each open or write, so a
// missing one shows up there.
AssetFolder::AssetFolder(std::string path) : path_(std::move(path)) {}

void AssetFolder::useComponentWalk(bool walk) {
    componentWalk = walk;
}

// Joins text without checking it: "data" and "data/" both give "data/a.png" for "a.png", and an
// empty folder path gives the bare name.
std::string AssetFolder::display(const std::string& name) const {
    if (path_.empty() || path_.back() == '/')
        return path_ + name;
    return path_ + "/" + name;
}

FileDescriptor AssetFolder::open(const std::string& name, std::string& why,
                                 Failure* failure) const {
    Failure ignored = Failure::None;
    Failure& result = failure ? *failure : ignored;
    // Refused is the starting value, so the returns below that set just why, for a wrong file type
    // or a changed file, report Refused. failure may be null.
    result = Failure::Refused;
    if (!checkName(name, path_, why)) {
        if (!name.empty() && name[0] == '/')
            result = Failure::Outside;
        return {};
    }
    FileDescriptor root(
        ::open(path_.empty() ? "." : path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root) {
        why = "the asset folder " + path_ + " cannot be opened: " + std::strerror(errno);
        result = Failure::Failed;
        return {};
    }
    auto failed = [&] {
        // errno is copied first, since building the message may change it; for the same reason
        // this has to run straight after the failing call.
        const int error = errno;
        why = reasonOf(error, path_);
        result = error == EXDEV   ? Failure::Outside
                 : error == ELOOP ? Failure::Refused
                                  : Failure::Failed;
        return FileDescriptor();
    };
    // A look without opening first, so that a device node is never opened at all; then the
    // open itself, which cannot wait (O_NONBLOCK) should a FIFO have been swapped in since.
    struct stat looked {};
    {
        FileDescriptor path(resolveBeneath(root.get(), name, O_PATH));
        if (!path || ::fstat(path.get(), &looked) != 0)
            return failed();
        if (!S_ISREG(looked.st_mode)) {
            why = kindOf(looked.st_mode);
            return {};
        }
    }
    FileDescriptor file(resolveBeneath(root.get(), name, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    struct stat opened {};
    if (!file || ::fstat(file.get(), &opened) != 0)
        return failed();
    // Device and inode number together identify a file. If they differ from the first look, the
    // name led to something else the second time, and the descriptor is dropped.
    if (!S_ISREG(opened.st_mode) || opened.st_dev != looked.st_dev ||
        opened.st_ino != looked.st_ino) {
        why = S_ISREG(opened.st_mode) ? "the file changed while it was opened"
                                      : kindOf(opened.st_mode);
        return {};
    }
    // O_NONBLOCK was needed for the open alone; it is cleared so that the caller gets a descriptor
    // with ordinary blocking reads.
    const int status = ::fcntl(file.get(), F_GETFL);
    if (status < 0 || ::fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        why = std::strerror(errno);
        result = Failure::Failed;
        return {};
    }
    result = Failure::None;
    return file;
}

bool AssetFolder::read(const std::string& name, std::vector<uint8_t>& bytes, std::string& why,
                       size_t maxBytes) const {
    FileDescriptor file = open(name, why);
    return file && readDescriptor(file.get(), bytes, why, maxBytes);
}

// Just the folder part is resolved, and it must already exist: "img/a.png" opens "img" and
// replaces "a.png" in it.
bool AssetFolder::write(const std::string& name, const void* data, size_t size,
                        std::string& why) const {
    if (!checkName(name, path_, why))
        return false;
    const size_t slash = name.find_last_of('/');
    const std::string folderName = slash == std::string::npos ? "" : name.substr(0, slash);
    const std::string leaf = name.substr(slash == std::string::npos ? 0 : slash + 1);
    // The last part skips resolveBeneath, so "..", "." and the empty leaf of "img/" have to be
    // stopped here.
    if (leaf.empty() || leaf == "." || leaf == "..") {
        why = "not a file name";
        return false;
    }
    FileDescriptor root(
        ::open(path_.empty() ? "." : path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root) {
        why = "the asset folder " + path_ + " cannot be opened: " + std::strerror(errno);
        return false;
    }
    // A name without a slash gets a duplicate of root, so folder owns a descriptor of its own in
    // both cases.
    FileDescriptor folder(folderName.empty()
                              ? ::fcntl(root.get(), F_DUPFD_CLOEXEC, 0)
                              : resolveBeneath(root.get(), folderName, O_PATH | O_DIRECTORY));
    if (!folder) {
        why = reasonOf(errno, path_);
        return false;
    }
    if (!replaceFileAt(folder.get(), leaf, data, size)) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

// Turns a path relative to the current folder into a name for open: with the asset folder "data",
// "data/img/a.png" becomes "img/a.png". No link is followed and ".." stays in the name, to be
// judged when the file is opened.
std::optional<std::string> AssetFolder::nameOf(const std::string& path, std::string& why) const {
    if (path.empty()) {
        why = "an empty file name";
        return std::nullopt;
    }
    if (path[0] == '/') {
        why = "an absolute path; a demo script reads only files inside its asset folder " + path_;
        return std::nullopt;
    }
    std::string given = path;
    // An absolute asset folder can be compared just with an absolute path, so the current folder
    // is put in front.
    if (!path_.empty() && path_[0] == '/') {
        std::error_code error;
        given = std::filesystem::current_path(error).string() + "/" + path;
        if (error) {
            why = "the current folder cannot be found: " + error.message();
            return std::nullopt;
        }
    }
    const std::vector<std::string> root = splitPath(path_, false);
    const std::vector<std::string> parts = splitPath(given, false);
    // Whole parts are compared, so "database/x" is not inside "data". The size test comes first to
    // keep std::equal within parts, and it also refuses the asset folder itself, which leaves no
    // name.
    if (parts.size() <= root.size() || !std::equal(root.begin(), root.end(), parts.begin())) {
        why = "outside the asset folder " + path_ + " (a demo script reads only files inside it)";
        return std::nullopt;
    }
    std::string name;
    for (size_t i = root.size(); i < parts.size(); ++i)
        name += (name.empty() ? "" : "/") + parts[i];
    return name;
}

// Follows links and accepts absolute paths. The type is checked on the open descriptor rather than
// on the path, so it is the type of the very file returned.
FileDescriptor openRegularFile(const std::string& path, std::string& why) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (!file || ::fstat(file.get(), &info) != 0) {
        why = std::strerror(errno);
        return {};
    }
    if (!S_ISREG(info.st_mode)) {
        why = kindOf(info.st_mode);
        return {};
    }
    const int status = ::fcntl(file.get(), F_GETFL);
    if (status < 0 || ::fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        why = std::strerror(errno);
        return {};
    }
    return file;
}

// Reads from the descriptor's current position and leaves closing it to the caller.
bool readDescriptor(int fd, std::vector<uint8_t>& bytes, std::string& why, size_t maxBytes) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        why = std::strerror(errno);
        return false;
    }
    // Tested before the buffer is allocated, so an oversized file costs no memory; exactly
    // maxBytes still passes.
    if (static_cast<uint64_t>(info.st_size) > maxBytes) {
        why = "larger than " + std::to_string(maxBytes) + " bytes";
        return false;
    }
    bytes.assign(static_cast<size_t>(info.st_size), 0);
    size_t done = 0;
    // read may deliver less than asked for, so the loop goes on until the buffer is full, and a
    // call interrupted by a signal is repeated.
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = std::strerror(errno);
            return false;
        }
        // The file ended early: if it held 100 bytes at fstat and was cut to 60, done stays at 60
        // and the zeros after it are dropped.
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    // A file that shrank while read is read as it now ends; one that grew, as it was.
    bytes.resize(done);
    return true;
}

} // namespace KAZ
