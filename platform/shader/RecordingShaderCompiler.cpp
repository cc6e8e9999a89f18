/*
 * Logs each compile request, then answers it through the caller-supplied `respond` or, without
 * one, with a stub whose GLSL is a single comment line.
 */
#include "platform/shader/RecordingShaderCompiler.h"

namespace KAZ::platform {

ShaderCompileResult RecordingShaderCompiler::compile(std::string_view source,
                                                     std::string_view profile,
                                                     std::string_view entryPoint) {
    // Recorded before answering, and copied into owned strings so the log outlives the caller's
    // views.
    calls.push_back({std::string(source), std::string(profile), std::string(entryPoint)});
    if (respond)
        return respond(calls.back());
    ShaderCompileResult result;
    if (const std::optional<ShaderStage> stage = stageOfProfile(profile)) {
        result.ok = true;
        result.code.stage = *stage;
        // Entry point "main" with "vs_2_0" gives "// main vs_2_0".
        result.code.glsl = "// " + std::string(entryPoint) + " " + std::string(profile) + "\n";
    } else {
        result.message = "unknown shader profile \"" + std::string(profile) + "\"";
    }
    return result;
}

} // namespace KAZ::platform
