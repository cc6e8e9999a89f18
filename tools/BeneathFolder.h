#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace KAZ {

// Files named by content from strangers (a downloaded model's texture names) are opened only
// inside a folder the user chose. The kernel resolves the name against the folder and refuses
// any way out: an absolute name, ".." above the folder, a symbolic link (or a /proc link) that
// leads outside. Only regular files are opened, and opening never blocks (a FIFO is refused,
// not waited on).

// Opens `relative` inside `folder` for reading. Returns the descriptor, or -1 with errno:
// ENOENT and the like when there is no such file, EXDEV when the name leads out of the folder,
// EINVAL when it is not a regular file.
int openBeneathFolder(const std::filesystem::path& folder, const std::string& relative);
// The same without openat2 (kernels before 5.6, or a filter that refuses it), which
// openBeneathFolder falls back on: a walk one component at a time that refuses "..", absolute
// names and every symbolic link (ELOOP), even one that stays inside.
int openBeneathFolderByComponents(const std::filesystem::path& folder, const std::string& relative);
// Reads the whole of such a file into `bytes`; false with errno as above (or a read's error).
bool readBeneathFolder(const std::filesystem::path& folder, const std::string& relative,
                       std::vector<uint8_t>& bytes);

// Creates `path` as a new file holding `bytes`. Fails with EEXIST when the name is taken by
// anything, a dangling symbolic link included (nothing is written through a link, and a second
// writer cannot slip in between a check and the write); a file whose write failed is removed.
bool writeNewFile(const std::string& path, const std::vector<uint8_t>& bytes);

} // namespace KAZ
