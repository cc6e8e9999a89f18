/*
 * Looks each request up in a disk store and passes only the ones not found to the wrapped
 * compiler. The key includes that compiler's version, read once at construction, so the single and
 * the batch path find each other's entries. Both keep their results in request order and share the
 * hit and miss counts, which are plain integers without locking.
 */
#include "platform/shader/CachedShaderCompiler.h"

#include "platform/shader/HlslCompiler.h"

namespace KAZ::platform {

// The version is read through the member because the parameter of the same name is already moved
// from; this needs `compiler` declared before `compilerVersion`.
CachedShaderCompiler::CachedShaderCompiler(std::unique_ptr<ShaderCompiler> compiler,
                                           std::filesystem::path directory)
    : compiler(std::move(compiler)), compilerVersion(this->compiler->version()),
      store(std::move(directory)) {}

ShaderCompileResult CachedShaderCompiler::compile(std::string_view source, std::string_view profile,
                                                  std::string_view entryPoint) {
    const ShaderCacheKey key(source, profile, entryPoint, compilerVersion);
    if (std::optional<ShaderCode> code = store.load(key)) {
        ++hitCount;
        ShaderCompileResult result;
        result.ok = true;
        result.code = std::move(*code);
        return result;
    }
    ++missCount;
    ShaderCompileResult result = compiler->compile(source, profile, entryPoint);
    // A compile with warnings is not kept, so that every run says them.
    if (result.ok && result.warnings.empty())
        store.store(key, result.code);
    return result;
}

std::vector<ShaderCompileResult>
CachedShaderCompiler::compileAll(const std::vector<ShaderCompileRequest>& requests) {
    std::vector<ShaderCompileResult> results(requests.size());
    std::vector<size_t> missed;
    std::vector<ShaderCompileRequest> toCompile;
    // Nothing is stored during this pass, so two equal requests that miss are both compiled and
    // count as two misses.
    for (size_t i = 0; i < requests.size(); ++i) {
        const ShaderCompileRequest& r = requests[i];
        if (std::optional<ShaderCode> code =
                store.load(ShaderCacheKey(r.source, r.profile, r.entryPoint, compilerVersion))) {
            ++hitCount;
            results[i].ok = true;
            results[i].code = std::move(*code);
        } else {
            ++missCount;
            missed.push_back(i);
            toCompile.push_back(r);
        }
    }
    if (toCompile.empty())
        return results;
    std::vector<ShaderCompileResult> compiled = compiler->compileAll(toCompile);
    // With requests 1 and 3 of four missed, `missed` is {1, 3} and compiled[1] goes to results[3].
    // If fewer results come back, the remaining slots stay default-constructed.
    for (size_t j = 0; j < missed.size() && j < compiled.size(); ++j) {
        const ShaderCompileRequest& r = toCompile[j];
        if (compiled[j].ok && compiled[j].warnings.empty())
            store.store(ShaderCacheKey(r.source, r.profile, r.entryPoint, compilerVersion),
                        compiled[j].code);
        // Moved only after the store call, which still reads the code.
        results[missed[j]] = std::move(compiled[j]);
    }
    return results;
}

std::unique_ptr<ShaderCompiler> makeShaderCompiler(std::filesystem::path directory) {
    return std::make_unique<CachedShaderCompiler>(std::make_unique<HlslCompiler>(),
                                                  std::move(directory));
}

} // namespace KAZ::platform
