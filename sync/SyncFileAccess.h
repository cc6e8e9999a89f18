#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KAZ {

// The one way the sync layer reaches the asset folder, so that every file it touches goes
// through the same checks. `name` is a plain file name inside `folder`: empty names, ".",
// ".." and names holding '/' are refused, symbolic links are not followed and only regular
// files are read.

// Reads the whole file into `bytes`. False when there is no such file; any other failure (a
// link, a folder, a device, a read error, a file over `maxBytes`) throws a KAZ::Exception
// naming the file.
bool readSyncAssetFile(const std::string& folder, const std::string& name,
                       std::vector<uint8_t>& bytes, size_t maxBytes);

// Replaces the file with `bytes` whole or not at all: written to a new temporary file in the
// same folder, flushed to disk, then renamed over the old one. Throws a KAZ::Exception naming
// the file on failure (the old file then stays as it was).
void replaceSyncAssetFile(const std::string& folder, const std::string& name,
                          const std::vector<uint8_t>& bytes);

} // namespace KAZ
