#include "app/FileWatcher.h"

#include <algorithm>
#include <system_error>

namespace KAZ {

namespace fs = std::filesystem;

void FileWatcher::watch(const fs::path& folder) {
    folders.push_back(folder);
    last = look();
}

FileWatcher::Snapshot FileWatcher::look() const {
    Snapshot files;
    for (const fs::path& folder : folders) {
        // Errors are expected while an editor replaces files: a file listed a moment ago may be
        // gone when its size is asked for. Such a file is left out of this look.
        std::error_code error;
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                            error);
        for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
            std::error_code fileError;
            if (!it->is_regular_file(fileError))
                continue;
            Stamp stamp;
            stamp.size = it->file_size(fileError);
            if (fileError)
                continue;
            stamp.written = it->last_write_time(fileError);
            if (fileError)
                continue;
            files.emplace(it->path(), stamp);
        }
    }
    return files;
}

std::vector<fs::path> FileWatcher::poll() {
    Snapshot now = look();
    std::vector<fs::path> changed;
    // Both maps are sorted by path: one merge finds what was added, removed or rewritten.
    auto a = last.begin();
    auto b = now.begin();
    while (a != last.end() || b != now.end()) {
        if (b == now.end() || (a != last.end() && a->first < b->first)) {
            changed.push_back((a++)->first);
        } else if (a == last.end() || b->first < a->first) {
            changed.push_back((b++)->first);
        } else {
            if (!(a->second == b->second))
                changed.push_back(b->first);
            ++a;
            ++b;
        }
    }
    last = std::move(now);
    return changed;
}

} // namespace KAZ
