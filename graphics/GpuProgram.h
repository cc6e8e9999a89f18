#pragma once

#include "core/Math.h"
#include "graphics/Device.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace KAZ {

class Texture;
class ShaderOptions;

// Profile index passed to GpuProgram::Compile. Indices outside 0-10 are not valid.
enum class ShaderProfile : int32_t {
    VS_1_1 = 0,
    VS_2_0 = 1,
    VS_3_0 = 2,
    PS_1_1 = 3,
    PS_1_2 = 4,
    PS_1_3 = 5,
    PS_1_4 = 6,
    PS_2_0 = 7,
    PS_2_A = 8,
    PS_2_B = 9,
    PS_3_0 = 10,
};

// The profile text ("vs_1_1", ...) of an index, or null when the index is not valid.
const char* ShaderProfileName(int profile);
// True for the vertex profiles 0-2; false for pixel profiles and invalid indices.
bool IsVertexProfile(int profile);

enum class AddressMode : int32_t {
    Wrap = 0,
    Mirror = 1,
    Clamp = 2,
    Border = 3,
    MirrorOnce = 4,
};

enum class FilterMode : int32_t {
    Point = 0,
    LinearMagnification = 1,
    Bilinear = 2,
    Trilinear = 3,
    Anisotropic = 4,
};

// One sampler filter as the platform sees it.
enum class TextureFilter : int32_t { None = 0, Point, Linear, Anisotropic };

// Magnification, minification and mip filters of a FilterMode. `valid` is false for modes
// outside 0-4, which set nothing; `anisotropy` is true when the maximum anisotropy applies.
struct FilterStates {
    bool valid = false;
    TextureFilter magnification = TextureFilter::None;
    TextureFilter minification = TextureFilter::None;
    TextureFilter mip = TextureFilter::None;
    bool anisotropy = false;
};
FilterStates GetFilterStates(FilterMode mode);

// Values a parameter can take from the device and camera instead of from its owner.
enum class AutoBinding : int32_t {
    None = 0,
    World = 1,
    View = 2,
    Projection = 3,
    ViewProjection = 4,
    InverseWorld = 5,
    InverseView = 6,
    InverseProjection = 7,
    CameraForward = 8,
    CameraPosition = 9,
    CameraRight = 10,
    CameraUp = 11,
    CameraForward2 = 12,
    BackBufferWidth = 13,
    BackBufferHeight = 14,
};

// The values automatic parameters upload: one record per device. The device writes the world
// matrix and the back-buffer size, the camera writes view, projection and its vectors; every
// parameter reads the latest values when it is applied. Writers use the Record operations,
// which keep the inverses and view x projection in step.
struct AutomaticValues {
    Matrix4 world;
    Matrix4 view;
    Matrix4 projection;
    Matrix4 viewProjection;
    Matrix4 inverseView;
    Matrix4 inverseProjection;
    Vector3 forward;
    Vector3 position;
    Vector3 right;
    Vector3 up;
    float backBufferWidth = 0.0f;
    float backBufferHeight = 0.0f;

    // Each records the matrix and its inverse (a singular matrix is its own inverse); view and
    // projection also recompute view x projection. The world matrix changes once per drawn
    // item, so its inverse is only computed when something reads it.
    void RecordWorld(const Matrix4& matrix);
    const Matrix4& GetInverseWorld() const;
    void RecordView(const Matrix4& matrix, const Vector3& cameraPosition,
                    const Vector3& cameraForward, const Vector3& cameraRight,
                    const Vector3& cameraUp);
    void RecordProjection(const Matrix4& matrix);
    void RecordBackBufferSize(int width, int height);

    // What a binding uploads: a matrix, a vector (w = 1) or a single float.
    enum class Kind { Nothing, Matrix, Vector, Float };
    struct Value {
        Kind kind = Kind::Nothing;
        const Matrix4* matrix = nullptr;
        float vector[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    };
    Value Get(AutoBinding binding) const;

private:
    mutable Matrix4 inverseWorld_;
    mutable bool inverseWorldValid_ = true;
};

enum class ParameterKind : int32_t {
    None = 0,
    Bool = 1,
    Int = 2,
    Float = 3,
    Float2 = 4,
    Float3 = 5,
    Float4 = 6,
    Texture = 7,
};

class GpuProgram;

// One top-level constant of a compiled program. Owners set the value fields (or the
// automatic binding) directly or through the setters; Apply uploads them. The render module
// derives from it and supplies the upload primitives.
class GpuProgramParameter {
public:
    GpuProgramParameter(GpuProgram* owner, uintptr_t constantHandle);
    GpuProgramParameter(const GpuProgramParameter&) = delete;
    GpuProgramParameter& operator=(const GpuProgramParameter&) = delete;
    virtual ~GpuProgramParameter();

    // Uploads the automatic value if a binding is set, else the value of its kind.
    virtual void Apply();

    void SetBool(bool value);
    void SetInt(int32_t value);
    void SetFloat(float x);
    void SetFloat2(float x, float y);
    void SetFloat3(float x, float y, float z);
    void SetFloat4(float x, float y, float z, float w);
    // Texture kind; sampler settings stay as they are.
    void SetTexture(Texture* texture);
    void SetAddressModes(AddressMode u, AddressMode v, AddressMode w);
    void SetFilter(FilterMode mode, uint32_t maximumAnisotropy = 0);
    void SetAutoBinding(AutoBinding binding);

    GpuProgram* owner;
    ParameterKind kind = ParameterKind::None;
    bool boolValue = false;
    int32_t intValue = 0;
    float floatValue[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    Texture* texture = nullptr;
    AddressMode addressU = AddressMode::Wrap;
    AddressMode addressV = AddressMode::Wrap;
    AddressMode addressW = AddressMode::Wrap;
    FilterMode filterMode = FilterMode::Point;
    uint32_t maximumAnisotropy = 0;
    bool setAddressModes = false;
    bool setFilter = false;
    AutoBinding autoBinding = AutoBinding::None;
    // Identifies the constant inside the owner's platform constant table.
    uintptr_t constantHandle;

protected:
    // False when the platform device is missing: Apply then uploads nothing.
    virtual bool CanUpload() const { return true; }
    virtual void UploadBool(bool value) = 0;
    virtual void UploadInt(int32_t value) = 0;
    virtual void UploadFloat(float value) = 0;
    virtual void UploadVector(const float value[4]) = 0;
    virtual void UploadMatrix(const Matrix4& value) = 0;
    // The sampler this constant names (texture kind only).
    virtual int GetSamplerIndex() = 0;
    virtual void SetSamplerAddress(int sampler, AddressMode u, AddressMode v, AddressMode w) = 0;
    virtual void SetSamplerFilter(int sampler, TextureFilter magnification,
                                  TextureFilter minification, TextureFilter mip) = 0;
    virtual void SetSamplerMaxAnisotropy(int sampler, uint32_t value) = 0;
};

// One vertex or pixel program. The render module implements Compile and Bind; compiling
// creates one parameter per top-level constant, owned by the program.
class GpuProgram : public DeviceObject {
public:
    // `automaticValues` is the creating device's record (may be null: automatic parameters
    // then upload nothing).
    explicit GpuProgram(const AutomaticValues* automaticValues);
    GpuProgram(const GpuProgram&) = delete;
    GpuProgram& operator=(const GpuProgram&) = delete;
    ~GpuProgram() override;

    // Compiles `source` (NUL-terminated) for a ShaderProfile index with the named entry point.
    virtual void Compile(const char* source, int profile, std::string entryPoint) = 0;
    // The parameter of that constant, or null.
    virtual GpuProgramParameter* GetParameter(const char* name);
    virtual void Bind() = 0;

    // Puts the options' preamble in front of the source and compiles the result.
    void CompileWithOptions(const char* source, int profile, std::string entryPoint,
                            const ShaderOptions& options);

    const AutomaticValues* GetAutomaticValues() const { return automaticValues_; }
    size_t GetParameterCount() const { return parameters_.size(); }

protected:
    // For Compile: stores a parameter under its constant name (replacing any of that name).
    GpuProgramParameter* AddParameter(const std::string& name,
                                      std::unique_ptr<GpuProgramParameter> parameter);
    void ClearParameters() { parameters_.clear(); }

private:
    const AutomaticValues* automaticValues_;
    std::map<std::string, std::unique_ptr<GpuProgramParameter>> parameters_;
};

} // namespace KAZ
