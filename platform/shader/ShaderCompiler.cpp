/*
 * Maps profile names to shader stages and supplies the sequential batch compile that subclasses
 * inherit unless they override it.
 */
#include "platform/shader/ShaderCompiler.h"

#include <array>

namespace KAZ::platform {

// Matches the whole text, case included: "VS_2_0" yields nullopt.
std::optional<ShaderStage> stageOfProfile(std::string_view profile) {
    static constexpr std::array<std::string_view, 3> vertex = {"vs_1_1", "vs_2_0", "vs_3_0"};
    static constexpr std::array<std::string_view, 8> pixel = {
        "ps_1_1", "ps_1_2", "ps_1_3", "ps_1_4", "ps_2_0", "ps_2_a", "ps_2_b", "ps_3_0"};
    for (std::string_view p : vertex)
        if (p == profile)
            return ShaderStage::Vertex;
    for (std::string_view p : pixel)
        if (p == profile)
            return ShaderStage::Pixel;
    return std::nullopt;
}

// Calls the virtual `compile` for each request. A failed one still takes its slot and does not
// stop the batch, so results[i] answers requests[i].
std::vector<ShaderCompileResult>
ShaderCompiler::compileAll(const std::vector<ShaderCompileRequest>& requests) {
    std::vector<ShaderCompileResult> results;
    results.reserve(requests.size());
    for (const ShaderCompileRequest& r : requests)
        results.push_back(compile(r.source, r.profile, r.entryPoint));
    return results;
}

} // namespace KAZ::platform
