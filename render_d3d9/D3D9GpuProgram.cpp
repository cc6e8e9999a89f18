/*
 * Turns shader source into a platform shader with a named, settable parameter for each constant.
 * Compile takes a translation prepared earlier or runs the shader compiler, stores the code and
 * adds the parameters. ReleasePlatform drops only the shader; GetShader makes it again from the
 * stored code when a device exists. Bind and the parameters' uploads go through GetShader, so
 * either can trigger that creation. Sampler settings bypass the shader and go straight to the
 * device.
 */
#include "render_d3d9/D3D9GpuProgram.h"

#include "core/Exception.h"
#include "render_d3d9/D3D9Device.h"
#include "render_d3d9/D3D9Translate.h"

#include <cstdio>
#include <string_view>

namespace KAZ {

namespace {

constexpr const char* kModule = "KAZ Renderer D3D9 (GpuProgram)";

// Valid indices run from 0 to MaxSamplers - 1; the sampler setters below ignore a call with any
// other index.
bool ValidSampler(int sampler) {
    return sampler >= 0 && sampler < d3d9::MaxSamplers;
}

} // namespace

D3D9GpuProgram::D3D9GpuProgram(const AutomaticValues* automaticValues)
    : GpuProgram(automaticValues) {}

D3D9GpuProgram::~D3D9GpuProgram() {
    // Parameters go before the shader they upload to.
    ClearParameters();
}

void D3D9GpuProgram::ReleasePlatform() {
    // The code stays in place, so GetShader can build the shader again on the next device.
    shader.reset();
}

void D3D9GpuProgram::Compile(const char* source, int profile, std::string entryPoint) {
    D3D9Device& module = D3D9Device::Instance();
    if (!module.GetDriver())
        return;
    // The stored code doubles as the compiled mark. A failed compile throws before it is set, so
    // another attempt on the same object is allowed.
    if (code)
        throw Exception(kModule, "Shader already created", "Cannot recreate shaders");
    const char* profileName = ShaderProfileName(profile);
    if (!profileName)
        throw Exception(kModule, "Compile error",
                        "Unknown shader profile index " + std::to_string(profile) + ".");

    // A string_view must not be built from a null pointer, so a null source becomes empty text.
    const std::string_view text = source ? std::string_view(source) : std::string_view();
    std::optional<platform::ShaderCompileResult> prepared =
        module.TakePreparedProgram(text, profileName, entryPoint);
    // The compiler runs only when no prepared translation was handed over. Both ways meet in the
    // checks below, so a failure found while preparing is thrown here.
    platform::ShaderCompileResult result =
        prepared ? std::move(*prepared)
                 : module.GetShaderCompiler().compile(text, profileName, entryPoint);
    // A message fails the compile even when the result is marked ok.
    if (!result.ok || !result.message.empty())
        throw Exception(kModule, "Compile error",
                        result.message.empty() ? "The shader compiler gave no code."
                                               : result.message);
    // Warnings of code Direct3D 9's compilers took as well do not fail the compile; they are
    // said, as those compilers said them.
    if (!result.warnings.empty())
        std::fprintf(stderr, "kazdemo: shader %s (%s): %s\n", entryPoint.c_str(), profileName,
                     result.warnings.c_str());
    // The compiler picks the stage from the profile text; the profile index decides here.
    result.code.stage =
        IsVertexProfile(profile) ? platform::ShaderStage::Vertex : platform::ShaderStage::Pixel;
    // Has to be stored before GetShader runs, which builds the shader from it and returns null
    // while it is empty.
    code = std::move(result.code);
    GetShader();

    // The handle starts as the constant's position in the table, so the third constant gets 2.
    // When a shader exists, its own index for the name replaces the position; a negative answer,
    // or no shader yet, keeps the position.
    for (size_t i = 0; i < code->constants.size(); ++i) {
        const std::string& name = code->constants[i].name;
        int handle = static_cast<int>(i);
        if (shader) {
            const int found = shader->findConstant(name);
            if (found >= 0)
                handle = found;
        }
        AddParameter(name, std::make_unique<D3D9GpuProgramParameter>(this, handle));
    }
}

platform::GpuShader* D3D9GpuProgram::GetShader() {
    // After a failed creation the pointer stays empty, so the next call tries again.
    if (shader || !code)
        return shader.get();
    platform::GraphicsDevice* device = D3D9Device::Instance().GetPlatformDevice();
    if (!device)
        return nullptr;
    shader = code->stage == platform::ShaderStage::Vertex ? device->createVertexShader(*code)
                                                          : device->createPixelShader(*code);
    return shader.get();
}

void D3D9GpuProgram::Bind() {
    platform::GraphicsDevice* device = D3D9Device::Instance().GetPlatformDevice();
    platform::GpuShader* current = GetShader();
    if (!device || !current)
        return;
    if (code->stage == platform::ShaderStage::Vertex)
        device->setVertexShader(current);
    else
        device->setPixelShader(current);
}

D3D9GpuProgramParameter::D3D9GpuProgramParameter(D3D9GpuProgram* program_, int handle)
    : GpuProgramParameter(program_, static_cast<uintptr_t>(handle)), program(program_) {}

platform::GpuShader* D3D9GpuProgramParameter::Shader() const {
    return program ? program->GetShader() : nullptr;
}

// The upload methods and GetSamplerIndex use Shader() without a null check, so they need this to
// have returned true first. The check itself may create the shader.
bool D3D9GpuProgramParameter::CanUpload() const {
    return D3D9Device::Instance().GetPlatformDevice() && Shader();
}

void D3D9GpuProgramParameter::UploadBool(bool value) {
    Shader()->setBool(Handle(), value);
}

void D3D9GpuProgramParameter::UploadInt(int32_t value) {
    Shader()->setInt(Handle(), value);
}

void D3D9GpuProgramParameter::UploadFloat(float value) {
    Shader()->setFloat(Handle(), value);
}

void D3D9GpuProgramParameter::UploadVector(const float value[4]) {
    Shader()->setVector(Handle(), value);
}

void D3D9GpuProgramParameter::UploadMatrix(const Matrix4& value) {
    Shader()->setMatrix(Handle(), value.m);
}

int D3D9GpuProgramParameter::GetSamplerIndex() {
    return Shader()->samplerIndex(Handle());
}

// These states belong to a sampler slot of the device and not to the shader, so a device is enough
// and no compiled program is needed.
void D3D9GpuProgramParameter::SetSamplerAddress(int sampler, AddressMode u, AddressMode v,
                                                AddressMode w) {
    platform::GraphicsDevice* device = D3D9Device::Instance().GetPlatformDevice();
    if (!device || !ValidSampler(sampler))
        return;
    device->setSamplerState(sampler, platform::SamplerState::AddressU,
                            d3d9::TranslateAddressMode(u));
    device->setSamplerState(sampler, platform::SamplerState::AddressV,
                            d3d9::TranslateAddressMode(v));
    device->setSamplerState(sampler, platform::SamplerState::AddressW,
                            d3d9::TranslateAddressMode(w));
}

void D3D9GpuProgramParameter::SetSamplerFilter(int sampler, TextureFilter magnification,
                                               TextureFilter minification, TextureFilter mip) {
    platform::GraphicsDevice* device = D3D9Device::Instance().GetPlatformDevice();
    if (!device || !ValidSampler(sampler))
        return;
    device->setSamplerState(sampler, platform::SamplerState::MagFilter,
                            d3d9::TranslateFilter(magnification));
    device->setSamplerState(sampler, platform::SamplerState::MinFilter,
                            d3d9::TranslateFilter(minification));
    device->setSamplerState(sampler, platform::SamplerState::MipFilter, d3d9::TranslateFilter(mip));
}

void D3D9GpuProgramParameter::SetSamplerMaxAnisotropy(int sampler, uint32_t value) {
    platform::GraphicsDevice* device = D3D9Device::Instance().GetPlatformDevice();
    if (device && ValidSampler(sampler))
        device->setSamplerState(sampler, platform::SamplerState::MaxAnisotropy, value);
}

} // namespace KAZ
