/*
 * A device that draws nothing and instead writes its calls to a log that tests can read. Create
 * calls for device objects hand back recording objects that share the log, so device and object
 * calls appear in one sequence. A few calls also keep data, such as the last world matrix and the
 * programs to prepare. RecordingModule installs the device by resetting RenderSystem, registering
 * a module whose factory returns it, loading that module and creating the device.
 */
#include "RecordingDevice.h"

#include "RecordingStates.h"
#include "core/Math.h"

#include <memory>

namespace KAZ::test {

VertexBuffer* RecordingDevice::CreateVertexBuffer(const VertexElement& element) {
    // Logged before the object is made, so this entry comes ahead of anything the new object logs.
    log.add("CreateVertexBuffer");
    return makeRecordingVertexBuffer(log, element);
}

int RecordingDevice::GetDisplayModeCount(bool list32Bit) {
    return static_cast<int>(list32Bit ? modes32.size() : modes16.size());
}

DisplayMode& RecordingDevice::GetDisplayMode(DisplayMode& out, bool list32Bit, int index) {
    // at() throws std::out_of_range for a bad index, and a negative one becomes a huge size_t and
    // throws as well; out is then left unchanged.
    out = (list32Bit ? modes32 : modes16).at(static_cast<size_t>(index));
    return out;
}

void RecordingDevice::Create(int width, int height, bool color32Bit, DepthFormat depth,
                             bool fullscreen, int multisampleType) {
    log.add("Create", width, height, color32Bit, static_cast<int>(depth), fullscreen,
            multisampleType);
    recordingAutomaticValues().RecordBackBufferSize(width, height);
}

void RecordingDevice::CreateMultiWindow(uint32_t count, std::vector<void*> windows, uint32_t width,
                                        uint32_t height, uint32_t flags) {
    // Logs the number of window handles rather than the pointers, whose values can differ between
    // runs.
    log.add("CreateMultiWindow", count, windows.size(), width, height, flags);
}

void RecordingDevice::Destroy() {
    log.add("Destroy");
}
void RecordingDevice::SetFullscreen(bool fullscreen) {
    log.add("SetFullscreen", fullscreen);
}
void RecordingDevice::SetResolution(int width, int height) {
    log.add("SetResolution", width, height);
}
void RecordingDevice::SetCurrentWindow(uint32_t window) {
    log.add("SetCurrentWindow", window);
}
void RecordingDevice::BeginScene() {
    log.add("BeginScene");
}
void RecordingDevice::EndScene() {
    log.add("EndScene");
}

void RecordingDevice::Clear(bool color, bool depth, bool stencil, float red, float green,
                            float blue, float alpha) {
    log.add("Clear", color, depth, stencil, red, green, blue, alpha);
}

void RecordingDevice::Present() {
    log.add("Present");
}
void RecordingDevice::RestoreBackBuffer() {
    log.add("RestoreBackBuffer");
}

void RecordingDevice::SetWorldMatrix(const Matrix4& matrix, int index) {
    // The full matrix is kept here, where the next call replaces it whatever its index. The log
    // gets only elements 12 to 14, the translation: an item at (1,2,3) with index 0 gives
    // SetWorldMatrix(1,2,3,0).
    std::copy(std::begin(matrix.m), std::end(matrix.m), worldMatrix);
    recordingAutomaticValues().RecordWorld(matrix);
    log.add("SetWorldMatrix", matrix.m[12], matrix.m[13], matrix.m[14], index);
}

StreamMap* RecordingDevice::CreateStreamMap() {
    log.add("CreateStreamMap");
    return makeRecordingStreamMap(log);
}
Renderable* RecordingDevice::CreateRenderable(int dynamic) {
    log.add("CreateRenderable", dynamic);
    return makeRecordingRenderable(log, dynamic);
}
Camera* RecordingDevice::CreateCamera() {
    log.add("CreateCamera");
    return makeRecordingCamera(log);
}
Texture2D* RecordingDevice::CreateTexture2D() {
    log.add("CreateTexture2D");
    return makeRecordingTexture2D(log);
}
TextureCube* RecordingDevice::CreateTextureCube() {
    log.add("CreateTextureCube");
    return makeRecordingTextureCube(log);
}
Texture3D* RecordingDevice::CreateTexture3D() {
    log.add("CreateTexture3D");
    return makeRecordingTexture3D(log);
}
TextureStageSet* RecordingDevice::CreateTextureStageSet() {
    log.add("CreateTextureStageSet");
    return makeRecordingTextureStageSet(log);
}
LightSet* RecordingDevice::CreateLightSet() {
    log.add("CreateLightSet");
    return makeRecordingLightSet(log);
}
Material* RecordingDevice::CreateMaterial() {
    log.add("CreateMaterial");
    return makeRecordingMaterial(log);
}
RenderStateBlock* RecordingDevice::CreateRenderStateBlock() {
    log.add("CreateRenderStateBlock");
    return makeRecordingRenderStateBlock(log);
}
GpuProgram* RecordingDevice::CreateGpuProgram() {
    log.add("CreateGpuProgram");
    return makeRecordingGpuProgram(log);
}

void RecordingDevice::DestroyObject(DeviceObject* object) {
    // Logs only whether there was an object, and does so before the delete; deleting null does
    // nothing.
    log.add("DestroyObject", object != nullptr);
    delete object;
}

void RecordingDevice::CopyBackBufferToRenderTarget() {
    log.add("CopyBackBufferToRenderTarget");
}
void RecordingDevice::DrawScreenSurface(void*) {
    log.add("DrawScreenSurface");
}
void RecordingDevice::ClearVertexProgram() {
    log.add("ClearVertexProgram");
}
void RecordingDevice::ClearPixelProgram() {
    log.add("ClearPixelProgram");
}

ShaderVersions& RecordingDevice::GetShaderVersions(ShaderVersions& out) {
    out = shaderVersions;
    return out;
}

std::vector<bool>
RecordingDevice::PrepareGpuPrograms(const std::vector<GpuProgramSource>& programs) {
    log.add("PrepareGpuPrograms", programs.size());
    // Sources pile up over calls, while the result covers this call only: three programs give
    // three flags, all equal to preparesPrograms, and an empty list gives an empty result.
    preparedPrograms.insert(preparedPrograms.end(), programs.begin(), programs.end());
    return std::vector<bool>(programs.size(), preparesPrograms);
}

void RecordingDevice::SetScissor(const ScissorRect* rect) {
    if (rect)
        log.add("SetScissor", rect->left, rect->top, rect->right, rect->bottom);
    else
        log.add("SetScissor", "null");
}

namespace {
// The factory lambda below captures nothing, so it finds the device here. There is room for one
// device, so only one RecordingModule may exist at a time.
RecordingDevice* g_recordingDevice = nullptr;
}

RecordingModule::RecordingModule() : device_(new RecordingDevice) {
    g_recordingDevice = device_;
    RenderSystem::Reset();
    RenderSystem::RegisterModule(
        "d3d9", {[] { return true; }, []() -> Device* { return g_recordingDevice; }});
    RenderSystem::LoadRenderModule("d3d9");
    RenderSystem::CreateDevice();
}

RecordingModule::~RecordingModule() {
    // RenderSystem is reset while the device still exists; this module owns the device and deletes
    // it last.
    RenderSystem::Reset();
    g_recordingDevice = nullptr;
    delete device_;
}

} // namespace KAZ::test
