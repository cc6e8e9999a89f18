// The HLSL compiler stand-in on small sources: the first byte picks the profile, the rest is
// the source of entry point "main". glslang and SPIRV-Cross run for every input, so inputs are
// capped at a few kilobytes. The compile runs in the compiler's server process, as in the
// player, so a crash of glslang itself becomes a failed compile with a message; what is fuzzed
// here is that contract and the source handling before the front end.

#include "FuzzSupport.h"
#include "platform/shader/HlslCompiler.h"

#include <iterator>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096)
        return 0;
    static const char* const kProfiles[] = {"vs_1_1", "vs_2_0", "vs_3_0", "ps_1_1", "ps_1_4",
                                            "ps_2_0", "ps_2_a", "ps_3_0", "xs_9_9"};
    static KAZ::platform::HlslCompiler compiler;
    const char* profile = kProfiles[data[0] % std::size(kProfiles)];
    const std::string_view source(reinterpret_cast<const char*>(data + 1), size - 1);
    const KAZ::platform::ShaderCompileResult result = compiler.compile(source, profile, "main");
    if (!result.ok && result.message.empty())
        KAZ::fuzz::broken("a failed compile without a message");
    if (result.ok && result.code.glsl.empty())
        KAZ::fuzz::broken("a successful compile without GLSL");
    return 0;
}
