#pragma once

#include "graphics/GpuProgram.h"
#include "platform/gpu/GraphicsDevice.h"
#include "platform/shader/ShaderCode.h"
#include "render_d3d9/D3D9Resource.h"

#include <memory>
#include <optional>

namespace KAZ {

// A vertex or pixel program compiled by the module's shader compiler. The compiled code is
// the program's constant table; the platform shader is made from it whenever a platform
// device exists (at Compile, or at the first Bind or Apply after a device was created).
class D3D9GpuProgram final : public GpuProgram, public D3D9Resource {
public:
    explicit D3D9GpuProgram(const AutomaticValues* automaticValues);
    ~D3D9GpuProgram() override;

    // Throws "Shader already created" on a second compile and "Compile error" with the
    // compiler's text when it reports anything. Nothing happens without the module's driver.
    void Compile(const char* source, int profile, std::string entryPoint) override;
    void Bind() override;
    void ReleasePlatform() override;

    bool IsCompiled() const { return code.has_value(); }
    bool IsVertexProgram() const { return code && code->stage == platform::ShaderStage::Vertex; }
    // The platform shader, created on demand; null without a device or before Compile.
    platform::GpuShader* GetShader();

private:
    std::optional<platform::ShaderCode> code;
    std::unique_ptr<platform::GpuShader> shader;
};

// One constant of a D3D9GpuProgram; the handle is the constant's index in the program's
// constant table.
class D3D9GpuProgramParameter final : public GpuProgramParameter {
public:
    D3D9GpuProgramParameter(D3D9GpuProgram* program, int handle);

protected:
    bool CanUpload() const override;
    void UploadBool(bool value) override;
    void UploadInt(int32_t value) override;
    void UploadFloat(float value) override;
    void UploadVector(const float value[4]) override;
    void UploadMatrix(const Matrix4& value) override;
    int GetSamplerIndex() override;
    void SetSamplerAddress(int sampler, AddressMode u, AddressMode v, AddressMode w) override;
    void SetSamplerFilter(int sampler, TextureFilter magnification, TextureFilter minification,
                          TextureFilter mip) override;
    void SetSamplerMaxAnisotropy(int sampler, uint32_t value) override;

private:
    platform::GpuShader* Shader() const;
    int Handle() const { return static_cast<int>(constantHandle); }

    D3D9GpuProgram* program;
};

} // namespace KAZ
