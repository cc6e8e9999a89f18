#pragma once

#include "platform/shader/ShaderCache.h"
#include "platform/shader/ShaderCompiler.h"

#include <memory>

namespace KAZ::platform {

// Puts a disk cache in front of another compiler: a compile whose source, profile, entry
// point and compiler version were compiled before is read back instead of compiled. Only
// successful compiles are stored; a bad entry is recompiled and rewritten.
class CachedShaderCompiler : public ShaderCompiler {
public:
    CachedShaderCompiler(std::unique_ptr<ShaderCompiler> compiler, std::filesystem::path directory);

    ShaderCompileResult compile(std::string_view source, std::string_view profile,
                                std::string_view entryPoint) override;
    // Takes what the cache holds and hands the rest to the compiler in one batch.
    std::vector<ShaderCompileResult>
    compileAll(const std::vector<ShaderCompileRequest>& requests) override;
    std::string version() const override { return compilerVersion; }

    const ShaderCache& cache() const { return store; }
    unsigned hits() const { return hitCount; }
    unsigned misses() const { return missCount; }

private:
    std::unique_ptr<ShaderCompiler> compiler;
    std::string compilerVersion;
    ShaderCache store;
    unsigned hitCount = 0;
    unsigned missCount = 0;
};

// The compiler the engine uses: HlslCompiler behind a disk cache in `directory` (for example
// ShaderCache::defaultDirectory("kazdemo")); an empty directory means no cache.
std::unique_ptr<ShaderCompiler> makeShaderCompiler(std::filesystem::path directory);

} // namespace KAZ::platform
