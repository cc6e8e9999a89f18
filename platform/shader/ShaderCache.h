#pragma once

#include "platform/shader/ShaderCode.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace KAZ::platform {

// Identifies one compile: the source text (option preamble included), profile, entry point
// and the compiler's version text. `text` is stored in the entry and compared on load, so a
// hash collision or an entry of another version is never taken for a hit.
struct ShaderCacheKey {
    ShaderCacheKey(std::string_view source, std::string_view profile, std::string_view entryPoint,
                   std::string_view compilerVersion);

    std::string text;
    std::string fileName; // 32 hex digits
};

// Compiled programs on disk, one file per key. Entries are written atomically (a temporary
// file renamed over the entry) and checked on load: an entry that is missing, unreadable,
// truncated, corrupted or from another key or version is a miss, never an error. A cache
// whose directory is empty or cannot be created simply stores nothing.
class ShaderCache {
public:
    explicit ShaderCache(std::filesystem::path directory);

    // "$XDG_CACHE_HOME/<appDir>/shaders", else "$HOME/.cache/<appDir>/shaders"; empty (no
    // cache) when neither variable is set to an absolute path.
    static std::filesystem::path defaultDirectory(std::string_view appDir);

    const std::filesystem::path& directory() const { return dir; }
    std::filesystem::path entryPath(const ShaderCacheKey& key) const;

    std::optional<ShaderCode> load(const ShaderCacheKey& key) const;
    // Returns false when the entry could not be written (the cache then just misses later).
    bool store(const ShaderCacheKey& key, const ShaderCode& code) const;

    // The entry format, exposed for tests.
    static std::string serialise(const ShaderCacheKey& key, const ShaderCode& code);
    static std::optional<ShaderCode> deserialise(std::string_view bytes, const ShaderCacheKey& key);

private:
    std::filesystem::path dir;
};

} // namespace KAZ::platform
