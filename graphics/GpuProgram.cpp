/*
 * Holds the platform-independent half of shader programs: named parameters, the values they
 * upload, and the record of camera and device state that automatic parameters read. Values are
 * only stored when set; nothing reaches the device until GpuProgramParameter::Apply, which picks
 * either the automatic value or the stored one and passes it to the derived class's upload
 * methods. AutomaticValues keeps the derived matrices in step through its Record methods, so
 * writing its matrix fields directly leaves the inverses and the view-projection product stale. A
 * program owns its parameters and only borrows the record.
 */
#include "graphics/GpuProgram.h"

#include "graphics/ShaderOptions.h"
#include "graphics/Texture.h"

namespace KAZ {

namespace {

// Indexed by ShaderProfile value, so the order must follow that enum.
constexpr const char* kProfileNames[] = {"vs_1_1", "vs_2_0", "vs_3_0", "ps_1_1", "ps_1_2", "ps_1_3",
                                         "ps_1_4", "ps_2_0", "ps_2_a", "ps_2_b", "ps_3_0"};
constexpr int kProfileCount = static_cast<int>(sizeof kProfileNames / sizeof kProfileNames[0]);

// A singular matrix is recorded as its own inverse.
Matrix4 inverseOrSelf(const Matrix4& matrix) {
    Matrix4 inverse = matrix;
    inverse.invert();
    return inverse;
}

} // namespace

const char* ShaderProfileName(int profile) {
    return profile >= 0 && profile < kProfileCount ? kProfileNames[profile] : nullptr;
}

bool IsVertexProfile(int profile) {
    // Works as a range test because the vertex profiles are contiguous in the enum.
    return profile >= static_cast<int>(ShaderProfile::VS_1_1) &&
           profile <= static_cast<int>(ShaderProfile::VS_3_0);
}

FilterStates GetFilterStates(FilterMode mode) {
    using F = TextureFilter;
    switch (mode) {
    case FilterMode::Point:
        return {true, F::Point, F::Point, F::None, false};
    case FilterMode::LinearMagnification:
        return {true, F::Linear, F::Point, F::Point, false};
    case FilterMode::Bilinear:
        return {true, F::Linear, F::Linear, F::Point, false};
    case FilterMode::Trilinear:
        return {true, F::Linear, F::Linear, F::Linear, false};
    case FilterMode::Anisotropic:
        return {true, F::Linear, F::Anisotropic, F::Anisotropic, true};
    }
    // Reached by values outside the enum; the default result has valid false, so Apply leaves the
    // sampler filter alone.
    return {};
}

void AutomaticValues::RecordWorld(const Matrix4& matrix) {
    world = matrix;
    // Only marks the cached inverse stale. Several world changes between two reads cost a single
    // inversion.
    inverseWorldValid_ = false;
}

// Const for callers, but it refills the mutable cache on the first read after RecordWorld.
const Matrix4& AutomaticValues::GetInverseWorld() const {
    if (!inverseWorldValid_) {
        inverseWorld_ = inverseOrSelf(world);
        inverseWorldValid_ = true;
    }
    return inverseWorld_;
}

void AutomaticValues::RecordView(const Matrix4& matrix, const Vector3& cameraPosition,
                                 const Vector3& cameraForward, const Vector3& cameraRight,
                                 const Vector3& cameraUp) {
    view = matrix;
    inverseView = inverseOrSelf(matrix);
    position = cameraPosition;
    forward = cameraForward;
    right = cameraRight;
    up = cameraUp;
    // Must follow the assignment of view. It uses the last recorded projection, and
    // RecordProjection does the same in reverse, so the two may be recorded in either order.
    viewProjection = view * projection;
}

void AutomaticValues::RecordProjection(const Matrix4& matrix) {
    projection = matrix;
    inverseProjection = inverseOrSelf(matrix);
    viewProjection = view * projection;
}

void AutomaticValues::RecordBackBufferSize(int width, int height) {
    backBufferWidth = static_cast<float>(width);
    backBufferHeight = static_cast<float>(height);
}

// A matrix result points into this record, or its inverse cache, rather than holding a copy. Use
// it before the next Record call changes the matrix and while the record lives.
AutomaticValues::Value AutomaticValues::Get(AutoBinding binding) const {
    Value value;
    auto matrixValue = [&value](const Matrix4& m) {
        value.kind = Kind::Matrix;
        value.matrix = &m;
    };
    auto vectorValue = [&value](const Vector3& v) {
        value.kind = Kind::Vector;
        value.vector[0] = v.x;
        value.vector[1] = v.y;
        value.vector[2] = v.z;
        value.vector[3] = 1.0f;
    };
    auto floatValue = [&value](float f) {
        value.kind = Kind::Float;
        value.vector[0] = f;
    };
    switch (binding) {
    case AutoBinding::None:
        // Leaves the kind at Nothing, as a binding value outside the enum does, and Apply then
        // uploads nothing.
        break;
    case AutoBinding::World:
        matrixValue(world);
        break;
    case AutoBinding::View:
        matrixValue(view);
        break;
    case AutoBinding::Projection:
        matrixValue(projection);
        break;
    case AutoBinding::ViewProjection:
        matrixValue(viewProjection);
        break;
    case AutoBinding::InverseWorld:
        matrixValue(GetInverseWorld());
        break;
    case AutoBinding::InverseView:
        matrixValue(inverseView);
        break;
    case AutoBinding::InverseProjection:
        matrixValue(inverseProjection);
        break;
    case AutoBinding::CameraForward:
    case AutoBinding::CameraForward2:
        vectorValue(forward);
        break;
    case AutoBinding::CameraPosition:
        vectorValue(position);
        break;
    case AutoBinding::CameraRight:
        vectorValue(right);
        break;
    case AutoBinding::CameraUp:
        vectorValue(up);
        break;
    case AutoBinding::BackBufferWidth:
        floatValue(backBufferWidth);
        break;
    case AutoBinding::BackBufferHeight:
        floatValue(backBufferHeight);
        break;
    }
    return value;
}

GpuProgramParameter::GpuProgramParameter(GpuProgram* owner_, uintptr_t constantHandle_)
    : owner(owner_), constantHandle(constantHandle_) {}

GpuProgramParameter::~GpuProgramParameter() = default;

void GpuProgramParameter::Apply() {
    if (!owner || !CanUpload())
        return;

    // A binding takes precedence over the stored value. Without a record the method returns rather
    // than falling back to that value.
    if (autoBinding != AutoBinding::None) {
        const AutomaticValues* values = owner->GetAutomaticValues();
        if (!values)
            return;
        const AutomaticValues::Value value = values->Get(autoBinding);
        switch (value.kind) {
        case AutomaticValues::Kind::Matrix:
            UploadMatrix(*value.matrix);
            break;
        case AutomaticValues::Kind::Vector:
            UploadVector(value.vector);
            break;
        case AutomaticValues::Kind::Float:
            UploadFloat(value.vector[0]);
            break;
        case AutomaticValues::Kind::Nothing:
            break;
        }
        return;
    }

    switch (kind) {
    case ParameterKind::Bool:
        UploadBool(boolValue);
        break;
    case ParameterKind::Int:
        UploadInt(intValue);
        break;
    case ParameterKind::Float:
        UploadFloat(floatValue[0]);
        break;
    case ParameterKind::Float2: {
        // Pads to a full vector with z 0 and w 1, whatever the setter stored there: SetFloat2(0.5,
        // 2) uploads (0.5, 2, 0, 1). Float4 below sends its own w.
        const float v[4] = {floatValue[0], floatValue[1], 0.0f, 1.0f};
        UploadVector(v);
        break;
    }
    case ParameterKind::Float3: {
        const float v[4] = {floatValue[0], floatValue[1], floatValue[2], 1.0f};
        UploadVector(v);
        break;
    }
    case ParameterKind::Float4:
        UploadVector(floatValue);
        break;
    case ParameterKind::Texture: {
        const int sampler = GetSamplerIndex();
        // A null texture leaves the sampler's current binding as it is, while the address and
        // filter settings below still apply.
        if (texture)
            texture->Bind(sampler);
        if (setAddressModes)
            SetSamplerAddress(sampler, addressU, addressV, addressW);
        if (setFilter) {
            const FilterStates states = GetFilterStates(filterMode);
            if (states.valid) {
                SetSamplerFilter(sampler, states.magnification, states.minification, states.mip);
                if (states.anisotropy)
                    SetSamplerMaxAnisotropy(sampler, maximumAnisotropy);
            }
        }
        break;
    }
    case ParameterKind::None:
        break;
    }
}

void GpuProgramParameter::SetBool(bool value) {
    kind = ParameterKind::Bool;
    boolValue = value;
}

void GpuProgramParameter::SetInt(int32_t value) {
    kind = ParameterKind::Int;
    intValue = value;
}

void GpuProgramParameter::SetFloat(float x) {
    // SetFloat4 clears the unused components but also sets the kind to Float4, so the real kind
    // has to be assigned after it. SetFloat2 and SetFloat3 depend on the same order.
    SetFloat4(x, 0.0f, 0.0f, 0.0f);
    kind = ParameterKind::Float;
}

void GpuProgramParameter::SetFloat2(float x, float y) {
    SetFloat4(x, y, 0.0f, 0.0f);
    kind = ParameterKind::Float2;
}

void GpuProgramParameter::SetFloat3(float x, float y, float z) {
    SetFloat4(x, y, z, 0.0f);
    kind = ParameterKind::Float3;
}

void GpuProgramParameter::SetFloat4(float x, float y, float z, float w) {
    kind = ParameterKind::Float4;
    floatValue[0] = x;
    floatValue[1] = y;
    floatValue[2] = z;
    floatValue[3] = w;
}

void GpuProgramParameter::SetTexture(Texture* value) {
    kind = ParameterKind::Texture;
    // Stored without taking ownership; the texture must outlive its use by Apply.
    texture = value;
}

void GpuProgramParameter::SetAddressModes(AddressMode u, AddressMode v, AddressMode w) {
    addressU = u;
    addressV = v;
    addressW = w;
    // No setter clears this flag, so the modes are sent again on each texture Apply until the
    // owner resets the field.
    setAddressModes = true;
}

void GpuProgramParameter::SetFilter(FilterMode mode, uint32_t maxAnisotropy) {
    filterMode = mode;
    maximumAnisotropy = maxAnisotropy;
    setFilter = true;
}

void GpuProgramParameter::SetAutoBinding(AutoBinding binding) {
    // Leaves the stored value and kind untouched, so setting None brings the owner's value back
    // into use.
    autoBinding = binding;
}

GpuProgram::GpuProgram(const AutomaticValues* automaticValues)
    : automaticValues_(automaticValues) {}

GpuProgram::~GpuProgram() = default;

GpuProgramParameter* GpuProgram::GetParameter(const char* name) {
    // The map is keyed by std::string, which must not be built from a null pointer.
    if (!name)
        return nullptr;
    auto it = parameters_.find(name);
    return it == parameters_.end() ? nullptr : it->second.get();
}

void GpuProgram::CompileWithOptions(const char* source, int profile, std::string entryPoint,
                                    const ShaderOptions& options) {
    // The preamble goes first so that it precedes the code it configures. A null source compiles
    // the preamble alone.
    std::string text = options.BuildPreamble();
    if (source)
        text += source;
    Compile(text.c_str(), profile, std::move(entryPoint));
}

GpuProgramParameter* GpuProgram::AddParameter(const std::string& name,
                                              std::unique_ptr<GpuProgramParameter> parameter) {
    // Taken before the move empties the pointer. Replacing a name destroys its previous parameter,
    // so pointers from earlier GetParameter calls for that name become invalid.
    GpuProgramParameter* raw = parameter.get();
    parameters_[name] = std::move(parameter);
    return raw;
}

} // namespace KAZ
