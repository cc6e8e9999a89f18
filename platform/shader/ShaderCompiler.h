#pragma once

#include "platform/shader/ShaderCode.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace KAZ::platform {

// Outcome of one compile. Any message at all, warnings included, means failure: `ok` is then
// false and `message` holds the compiler's text, which names an error. The one exception is a
// warning Direct3D 9's compilers gave for code they compiled (an implicit truncation in mul()):
// the compile succeeds and `warnings` holds it.
struct ShaderCompileResult {
    bool ok = false;
    std::string message;
    std::string warnings;
    ShaderCode code;
};

// The stage a profile text compiles for: "vs_1_1", "vs_2_0", "vs_3_0" are vertex profiles,
// "ps_1_1" to "ps_1_4", "ps_2_0", "ps_2_a", "ps_2_b", "ps_3_0" pixel profiles. Anything else
// is not a profile.
std::optional<ShaderStage> stageOfProfile(std::string_view profile);

// One compile of a batch.
struct ShaderCompileRequest {
    std::string source;
    std::string profile;
    std::string entryPoint;
};

// The shader-compiler stand-in: HLSL source, a profile text and an entry point in, GLSL for
// the graphics device and the constant table out (conventions in ShaderCode.h).
class ShaderCompiler {
public:
    virtual ~ShaderCompiler() = default;

    virtual ShaderCompileResult compile(std::string_view source, std::string_view profile,
                                        std::string_view entryPoint) = 0;

    // The results of compiling each request, in order: the same as `compile` would give for
    // each. This one compiles them one after another; a compiler that can work on several at
    // once does so.
    virtual std::vector<ShaderCompileResult>
    compileAll(const std::vector<ShaderCompileRequest>& requests);

    // Names the compiler, its libraries and its output conventions; it changes whenever the
    // same source could compile differently, so it is part of every cache key.
    virtual std::string version() const = 0;
};

} // namespace KAZ::platform
