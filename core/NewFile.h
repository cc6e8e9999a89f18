#pragma once

#include <cstddef>
#include <string>

namespace KAZ {

// How writeNewFile treats a name already in use.
enum class ExistingFile {
    Keep,    // the write fails with EEXIST: the caller picks another name
    Replace, // a regular file under the name is written over (a capture's frame written again)
};

// Creates the file `path` holding `size` bytes, for the engine's and the tools' outputs
// (screenshots, captured frames, converted pictures). Nothing is ever written through a
// symbolic link: with Keep any name in use fails with EEXIST, a dangling link included, and a
// second writer cannot slip in between a check and the write; with Replace a link fails with
// ELOOP and anything but a regular file with EINVAL, and a FIFO never keeps the writer waiting.
// A file whose write failed is removed rather than left truncated. False with errno saying why.
bool writeNewFile(const std::string& path, const void* data, size_t size,
                  ExistingFile existing = ExistingFile::Keep);
// The same for `name` relative to the open folder `folder`; with `sync` the bytes are on the
// disk when it returns (for a file about to be renamed over another).
bool writeNewFileAt(int folder, const std::string& name, const void* data, size_t size,
                    ExistingFile existing, bool sync);

// Replaces (or creates) the file `path` with `size` bytes, atomically, for outputs a user names
// on a command line (converted scenes, pictures): the bytes go into a new file beside it that
// is then renamed over the old one, so a failed write (a full disk) leaves the old file whole
// and no part of a new one, and a reader never sees half a file. A link under the name is
// replaced, never written through. The folder holding `path` must exist. False with errno
// saying why.
bool replaceFile(const std::string& path, const void* data, size_t size);
// The same for `leaf` (a name without a slash) in the open folder `folder`.
bool replaceFileAt(int folder, const std::string& leaf, const void* data, size_t size);

} // namespace KAZ
