#pragma once

#include "platform/shader/ShaderCompiler.h"

#include <functional>
#include <vector>

namespace KAZ::platform {

// Test double of the shader compiler: records every call and answers with `respond`, or by
// default with an empty program of the profile's stage (a failure for an unknown profile).
class RecordingShaderCompiler : public ShaderCompiler {
public:
    struct Call {
        std::string source;
        std::string profile;
        std::string entryPoint;
    };

    ShaderCompileResult compile(std::string_view source, std::string_view profile,
                                std::string_view entryPoint) override;
    std::string version() const override { return versionText; }

    std::vector<Call> calls;
    std::function<ShaderCompileResult(const Call&)> respond;
    std::string versionText = "recording 1";
};

} // namespace KAZ::platform
