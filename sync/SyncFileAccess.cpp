/*
 * Reads and replaces track files by plain name inside an asset folder. Both functions check the
 * name first, then leave the file work to the asset folder code and turn its reason for a failure
 * into an exception. Reading treats a missing file as an ordinary answer, which isMissing tells
 * apart from a file that is there but could not be opened.
 */
#include "sync/SyncFileAccess.h"

#include "core/AssetFolder.h"
#include "core/Exception.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace KAZ {

namespace {

const char* const kModule = "KAZ Sync (SyncFileAccess)";

void checkName(const AssetFolder& folder, const std::string& name) {
    // A zero byte is refused because c_str() would end the name there, and a different file would
    // be looked up.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        throw Exception(kModule, "Bad track file name",
                        folder.display(name) + ": not a plain file name inside the asset folder");
}

// Whether nothing at all stands under `name` (the name is a plain one: no link is followed
// and nothing is opened to tell).
bool isMissing(const AssetFolder& folder, const std::string& name) {
    const std::string path = folder.path().empty() ? "." : folder.path();
    const int dir = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // A missing folder counts as a missing file; other errors do not.
    if (dir < 0)
        return errno == ENOENT;
    // The link itself is tested, so a dangling link counts as present. errno is read before close,
    // which could change it.
    const bool missing =
        ::faccessat(dir, name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    ::close(dir);
    return missing;
}

} // namespace

bool readSyncAssetFile(const std::string& folderPath, const std::string& name,
                       std::vector<uint8_t>& bytes, size_t maxBytes) {
    const AssetFolder folder(folderPath);
    checkName(folder, name);
    std::string why;
    const FileDescriptor file = folder.open(name, why);
    if (!file) {
        if (isMissing(folder, name))
            return false;
        throw Exception(kModule, "Cannot open the track file", folder.display(name) + ": " + why);
    }
    if (!readDescriptor(file.get(), bytes, why, maxBytes))
        throw Exception(kModule, "Cannot read the track file", folder.display(name) + ": " + why);
    return true;
}

void replaceSyncAssetFile(const std::string& folderPath, const std::string& name,
                          const std::vector<uint8_t>& bytes) {
    const AssetFolder folder(folderPath);
    checkName(folder, name);
    std::string why;
    if (!folder.write(name, bytes.data(), bytes.size(), why))
        throw Exception(kModule, "Cannot write the track file", folder.display(name) + ": " + why);
}

} // namespace KAZ
