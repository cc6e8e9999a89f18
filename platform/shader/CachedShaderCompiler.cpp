#include "platform/shader/CachedShaderCompiler.h"

#include "platform/shader/HlslCompiler.h"

namespace KAZ::platform {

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

std::unique_ptr<ShaderCompiler> makeShaderCompiler(std::filesystem::path directory) {
    return std::make_unique<CachedShaderCompiler>(std::make_unique<HlslCompiler>(),
                                                  std::move(directory));
}

} // namespace KAZ::platform
