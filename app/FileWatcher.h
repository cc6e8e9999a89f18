#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <vector>

namespace KAZ {

// Notices files that were added, removed or rewritten under a few folders (their subfolders
// included) by comparing size and modification time between two polls. Polling works the same
// for editors that write in place and for those that write a new file and rename it over the
// old one, and costs a directory walk: about 0.8 ms of CPU for the bundled demo's 72 files
// and the shader set (bench_app_watch).
class FileWatcher {
public:
    // Watches `folder` and everything below it. A folder that does not exist (yet) is watched
    // too: its files count as added when they appear.
    void watch(const std::filesystem::path& folder);

    // Takes a new look at the folders; returns the files that differ from the last look (or
    // from the look `watch` took), sorted. Files that cannot be read are left out.
    std::vector<std::filesystem::path> poll();

    // No file was found at the last look.
    bool empty() const { return last.empty(); }

private:
    struct Stamp {
        uintmax_t size = 0;
        std::filesystem::file_time_type written;
        bool operator==(const Stamp&) const = default;
    };
    using Snapshot = std::map<std::filesystem::path, Stamp>;

    Snapshot look() const;

    std::vector<std::filesystem::path> folders;
    Snapshot last;
};

} // namespace KAZ
