/*
 * Owns the one rendering device of the process: opens its window, finds a driver, creates the
 * device and hands out the renderer objects that work with it. Create first tears down what an
 * earlier call left, then goes from window to driver to device; Reset later changes size or window
 * type on that same device. Resources register themselves here, so ReleaseDevice can free their
 * platform objects before the device goes. The draw cache, render target and stage count mirror
 * device state and are cleared whenever the device is reset or released. Shader translations can
 * be prepared in bulk and are handed out later by key.
 */
#include "render_d3d9/D3D9Device.h"

#include "core/Exception.h"
#include "graphics/PixelFormat.h"
#include "platform/shader/CachedShaderCompiler.h"
#include "platform/shader/HlslCompiler.h"
#include "platform/shader/ShaderCache.h"
#include "render_d3d9/D3D9Camera.h"
#include "render_d3d9/D3D9GpuProgram.h"
#include "render_d3d9/D3D9GpuTimer.h"
#include "render_d3d9/D3D9Renderable.h"
#include "render_d3d9/D3D9Resource.h"
#include "render_d3d9/D3D9States.h"
#include "render_d3d9/D3D9StreamMap.h"
#include "render_d3d9/D3D9Texture.h"
#include "render_d3d9/D3D9VertexBuffer.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace KAZ {

namespace {

constexpr const char* kModule = "KAZ Renderer D3D9 (Device)";

D3D9Device* instance = nullptr;

platform::DepthStencilFormat TranslateDepthFormat(DepthFormat depth) {
    switch (depth) {
    case Depth16:
        return platform::DepthStencilFormat::D16;
    case Depth24X8:
        return platform::DepthStencilFormat::D24X8;
    case Depth24S8:
        return platform::DepthStencilFormat::D24S8;
    case Depth32:
        return platform::DepthStencilFormat::D32;
    case DepthNone:
        break;
    }
    // DepthNone and a value outside the enumeration both end here, so neither asks for a depth
    // buffer.
    return platform::DepthStencilFormat::None;
}

// One entry per resolution, with the refresh rate of the last mode listed for it, in the
// adapter's order.
std::vector<DisplayMode> ListModes(platform::WindowSystem& system, int bitsPerPixel) {
    std::vector<DisplayMode> list;
    DisplayMode pending;
    const int count = system.displayModeCount(bitsPerPixel);
    for (int i = 0; i < count; ++i) {
        const platform::VideoMode mode = system.displayMode(bitsPerPixel, i);
        // A mode is held back until the size changes, so neighbours of equal size overwrite each
        // other's rate: 800x600 at 60, 800x600 at 75 and 1024x768 at 60 give 800x600 at 75 and
        // 1024x768 at 60. Only neighbours merge; a size that comes back later gets another entry.
        if (pending.width != 0 && pending.height != 0 &&
            (pending.width != mode.width || pending.height != mode.height))
            list.push_back(pending);
        pending = {mode.width, mode.height, mode.refreshRate};
    }
    // The last size has no successor to push it into the list, so it is added here.
    if (pending.width != 0 && pending.height != 0)
        list.push_back(pending);
    return list;
}

} // namespace

D3D9Resource::D3D9Resource() {
    // Runs before the derived part of the object exists, so registering may store the pointer but
    // must not call into the resource.
    D3D9Device::Instance().Register(this);
}

D3D9Resource::~D3D9Resource() {
    D3D9Device::Instance().Unregister(this);
}

D3D9Device& D3D9Device::Instance() {
    // Never deleted: module objects may outlive everything else at exit.
    if (!instance)
        instance = new D3D9Device();
    return *instance;
}

// Reports whether a driver exists, creating it if needed. A failed attempt leaves the driver null,
// so the next call tries again.
bool D3D9Device::CheckCompatibility() {
    D3D9Device& self = Instance();
    // A driver that exists keeps serving: devices made by it must not outlive it.
    if (!self.driver)
        self.driver = platform::createGraphicsDriver();
    return self.driver != nullptr;
}

// Clears the singleton in place instead of replacing it, so references obtained from Instance stay
// valid and living resources keep their registration.
void D3D9Device::ResetModule() {
    D3D9Device& self = Instance();
    // Comes first because the device must not outlive the driver released next, and because
    // closing the window needs the window list and multipleWindows as they were.
    self.Destroy();
    self.driver.reset();
    self.shaderCompiler.reset();
    self.preparedPrograms.clear();
    self.automaticValues = AutomaticValues{};
    self.width = self.height = 0;
    self.color32Bit = false;
    self.depthFormat = DepthNone;
    self.fullscreen = false;
    self.multipleWindows = false;
    self.windows.clear();
    self.presentParameters = {};
    self.screenSurface.Allocate(FormatX8R8G8B8, 0, 0);
    self.cachedRenderable = nullptr;
    self.cachedDeclaration = nullptr;
    self.stageCount = 0;
    // Read again from the window system now in use, which may have been exchanged since the lists
    // were made.
    self.BuildDisplayModeLists();
}

D3D9Device::D3D9Device() {
    BuildDisplayModeLists();
}

D3D9Device::~D3D9Device() = default;

void D3D9Device::BuildDisplayModeLists() {
    // Emptied before the query, so a window system that throws leaves no stale modes behind.
    modes16.clear();
    modes32.clear();
    try {
        platform::WindowSystem& system = platform::windowSystem();
        modes16 = ListModes(system, 16);
        modes32 = ListModes(system, 32);
    } catch (const std::exception&) {
        // No window system: no display modes; Create reports the failure.
    }
}

int D3D9Device::RefreshRate(bool list32Bit, int modeWidth, int modeHeight) const {
    for (const DisplayMode& mode : list32Bit ? modes32 : modes16)
        if (mode.width == modeWidth && mode.height == modeHeight)
            return mode.refreshRate;
    // A size that is not listed gives 0, the same rate a windowed device is created with.
    return 0;
}

VertexBuffer* D3D9Device::CreateVertexBuffer(const VertexElement& element) {
    return new D3D9VertexBuffer(element);
}

int D3D9Device::GetDisplayModeCount(bool list32Bit) {
    return static_cast<int>((list32Bit ? modes32 : modes16).size());
}

DisplayMode& D3D9Device::GetDisplayMode(DisplayMode& out, bool list32Bit, int index) {
    const std::vector<DisplayMode>& list = list32Bit ? modes32 : modes16;
    // An index outside the list reads nothing rather than past its end.
    if (index >= 0 && static_cast<size_t>(index) < list.size())
        out = list[static_cast<size_t>(index)];
    else
        out = DisplayMode{};
    return out;
}

void D3D9Device::Create(int newWidth, int newHeight, bool newColor32Bit, DepthFormat depth,
                        bool newFullscreen, int multisampleType) {
    // Also closes a window left open by a failed creation, so windows never pile up.
    Destroy();

    // The window system stands in for the window class: if it cannot start there is no way to
    // show anything, not even the report of a later error.
    platform::WindowSystem* system = nullptr;
    try {
        system = &platform::windowSystem();
    } catch (const std::exception&) {
        throw FatalError(kModule, "Failed to create device",
                         "Could not create window class. Bad error, aborting application.");
    }

    const platform::WindowHandle window =
        system->createWindow(WindowTitle, newWidth, newHeight, newFullscreen);
    // The previous device is already gone at this point, so a failure here leaves the module
    // without one.
    if (window == 0)
        throw Exception(kModule, "Failed to create device",
                        "Could not create the window for the device.");

    // Stored before the device exists: if device creation throws below, the window is still
    // listed, and the next Destroy or Create closes it.
    windows.push_back(window);
    width = newWidth;
    height = newHeight;
    color32Bit = newColor32Bit;
    depthFormat = depth;
    fullscreen = newFullscreen;
    multipleWindows = false;

    // The result is not checked here. Without a driver the steps below settle on no multisampling
    // and no device, and the one throw after them reports the failure.
    if (!driver)
        CheckCompatibility();

    const platform::Format format =
        color32Bit ? platform::Format::X8R8G8B8 : platform::Format::R5G6B5;
    // A multisample type the driver does not support for this format and window type becomes 0
    // instead of failing the creation.
    int multisample = multisampleType;
    if (!driver || !driver->checkMultisample(format, !fullscreen, multisample))
        multisample = 0;

    presentParameters = {};
    presentParameters.backBufferWidth = width;
    presentParameters.backBufferHeight = height;
    presentParameters.backBufferFormat = format;
    presentParameters.multisampleType = multisample;
    presentParameters.window = window;
    presentParameters.windowed = !fullscreen;
    presentParameters.depthStencil = TranslateDepthFormat(depth);
    // Only fullscreen asks for a rate, looked up by colour depth and size: 1024x768 listed at 75
    // gives 75. In a window the rate is 0.
    presentParameters.refreshRate = fullscreen ? RefreshRate(color32Bit, width, height) : 0;
    presentParameters.vsync = false;

    if (driver) {
        // Software vertex processing is the second choice, tried with the same parameters, so the
        // throw below means that both attempts failed or that there is no driver.
        device = driver->createDevice(presentParameters, platform::VertexProcessing::Hardware);
        if (!device)
            device = driver->createDevice(presentParameters, platform::VertexProcessing::Software);
    }
    if (!device)
        throw Exception(kModule, "Failed to create device",
                        "There was an error trying to create a direct3D 9 device.");

    // A new device starts without culling, lighting or depth testing. The less-or-equal comparison
    // takes effect once a caller turns depth testing on.
    device->setRenderState(platform::RenderState::CullMode, platform::CullNone);
    device->setRenderState(platform::RenderState::Lighting, 0);
    device->setRenderState(platform::RenderState::ZEnable, 0);
    device->setRenderState(platform::RenderState::ZFunc, platform::CompareLessEqual);

    backBuffer = device->backBuffer();
    currentRenderTarget = nullptr;
    automaticValues.RecordBackBufferSize(width, height);
    // Allocated at the creation size only. SetResolution does not resize it, which is why
    // DrawScreenSurface limits its copy to the part both share.
    screenSurface.Allocate(FormatX8R8G8B8, width, height);
}

void D3D9Device::CreateMultiWindow(uint32_t, std::vector<void*>, uint32_t, uint32_t, uint32_t) {
    // Not offered by this module; the list argument is released on return.
}

void D3D9Device::ReleaseDevice() {
    // Platform objects must go before the device that made them.
    const std::vector<D3D9Resource*> live(resources.begin(), resources.end());
    // Walks a copy, because erasing from the set during ReleasePlatform would invalidate an
    // iterator over the set itself. The resource objects are not deleted here; they only give up
    // what the old device made for them.
    for (D3D9Resource* resource : live)
        resource->ReleasePlatform();
    backBuffer = nullptr;
    currentRenderTarget = nullptr;
    // A renderable that stayed cached would still compare equal on the next device, and its
    // bindings would be skipped on a device that never had them.
    cachedRenderable = nullptr;
    cachedDeclaration = nullptr;
    // A new device starts from the platform's default stages.
    stageCount = 0;
    device.reset();
}

void D3D9Device::Destroy() {
    // The device goes before the window it presents to. The window is closed even when there is no
    // device, which is the state a failed Create leaves.
    if (device)
        ReleaseDevice();
    if (!multipleWindows && !windows.empty()) {
        try {
            platform::windowSystem().destroyWindow(windows.front());
        } catch (const std::exception&) {
            // No window system, so no window to close.
        }
        // The handle is dropped even when the window system threw, so it is not tried again.
        windows.erase(windows.begin());
    }
}

// Needs an existing device; SetFullscreen and SetResolution both check for one first. The new
// parameters are stored only after the device took them, so a throw leaves the stored parameters
// and the caches as they were.
void D3D9Device::Reset(const platform::PresentParameters& parameters, const char* description) {
    if (!device->reset(parameters))
        throw Exception(kModule, "Failed reset device", description);
    presentParameters = parameters;
    backBuffer = device->backBuffer();
    // The reset unbound everything and went back to the back buffer and the default stages;
    // the module's caches must say the same, or the next draw skips its bindings.
    currentRenderTarget = nullptr;
    cachedRenderable = nullptr;
    cachedDeclaration = nullptr;
    stageCount = 0;
}

void D3D9Device::SetFullscreen(bool newFullscreen) {
    if (multipleWindows)
        throw Exception(kModule, "Invalid call",
                        "Cannot change window type for a multiple windowed device.");
    if (!device)
        throw Exception(kModule, "Invalid call",
                        "The device must be created before you can change it's window type.");
    // Switching to the type already in use would leave the stored type and the device's
    // present parameters disagreeing.
    if (newFullscreen == fullscreen)
        return;

    // Changes go into a copy, so presentParameters keeps describing the running device until Reset
    // succeeds.
    platform::PresentParameters parameters = presentParameters;
    // Leaving fullscreen keeps the back buffer size and drops the rate to 0; entering it takes the
    // stored size and looks up the rate listed for that size.
    if (fullscreen) {
        parameters.windowed = true;
        parameters.refreshRate = 0;
    } else {
        parameters.backBufferWidth = width;
        parameters.backBufferHeight = height;
        parameters.windowed = false;
        parameters.refreshRate = RefreshRate(color32Bit, width, height);
    }
    platform::WindowSystem& system = platform::windowSystem();
    system.setFullscreen(GetWindow(), !parameters.windowed);
    try {
        Reset(parameters, "There was a problem while reseting the device for the new window type.");
    } catch (const Exception&) {
        // The member fullscreen is updated only after a successful reset, so it still names the
        // old type here and puts the window back.
        system.setFullscreen(GetWindow(), fullscreen);
        throw;
    }
    fullscreen = newFullscreen;
}

void D3D9Device::SetResolution(int newWidth, int newHeight) {
    if (multipleWindows)
        throw Exception(kModule, "Invalid call",
                        "Cannot change resolution for a multiple windowed device.");
    if (!device)
        throw Exception(kModule, "Invalid call",
                        "The device must be created before you can change it's resolution.");

    platform::PresentParameters parameters = presentParameters;
    parameters.backBufferWidth = newWidth;
    parameters.backBufferHeight = newHeight;
    // In a window, the window itself takes the new size at (0, 0) before the reset and the rate
    // stays as it is. In fullscreen the size picks a display mode, so the rate has to be looked up
    // again.
    if (!fullscreen)
        platform::windowSystem().setWindowRect(GetWindow(), 0, 0, newWidth, newHeight);
    else
        parameters.refreshRate = RefreshRate(color32Bit, newWidth, newHeight);
    Reset(parameters, "There was a problem while reseting the device for the new resolution.");
    // Reached only when the reset did not throw, so a refused size is not stored.
    width = newWidth;
    height = newHeight;
    // The size automatic parameters report follows the back buffer.
    automaticValues.RecordBackBufferSize(width, height);
}

// Does nothing, since this module does not offer devices with several windows.
void D3D9Device::SetCurrentWindow(uint32_t) {}

// Like EndScene, Clear and Present, this does nothing without a device, so a frame loop can run on
// after a failed creation.
void D3D9Device::BeginScene() {
    if (device)
        device->beginScene();
}

void D3D9Device::EndScene() {
    if (device)
        device->endScene();
}

void D3D9Device::Clear(bool color, bool depth, bool stencil, float red, float green, float blue,
                       float alpha) {
    if (!device)
        return;
    uint32_t flags = 0;
    if (color)
        flags |= platform::ClearTarget;
    if (depth)
        flags |= platform::ClearZBuffer;
    if (stencil)
        flags |= platform::ClearStencil;
    // Depth 1.0 is the far end of the range, so after a clear anything nearer passes the
    // less-or-equal comparison set in Create. Stencil is cleared to 0.
    device->clear(flags, ColorToPacked(red, green, blue, alpha), 1.0f, 0);
}

void D3D9Device::Present() {
    if (device)
        device->present();
}

void D3D9Device::RestoreBackBuffer() {
    if (!device)
        return;
    device->setRenderTarget(backBuffer);
    // Null stands for the back buffer being the target; CopyBackBufferToRenderTarget and
    // ForgetRenderTarget rely on that.
    currentRenderTarget = nullptr;
}

// The second argument is ignored. Without a device the matrix is not recorded either, so it has to
// be set again once there is one.
void D3D9Device::SetWorldMatrix(const Matrix4& matrix, int) {
    if (!device)
        return;
    device->setTransform(platform::TransformType::World, matrix.m);
    automaticValues.RecordWorld(matrix);
}

StreamMap* D3D9Device::CreateStreamMap() {
    return new D3D9StreamMap();
}

Renderable* D3D9Device::CreateRenderable(int dynamic) {
    return new D3D9Renderable(dynamic);
}

Camera* D3D9Device::CreateCamera() {
    return new D3D9Camera();
}

Texture2D* D3D9Device::CreateTexture2D() {
    return new D3D9Texture2D();
}

TextureCube* D3D9Device::CreateTextureCube() {
    return new D3D9TextureCube();
}

Texture3D* D3D9Device::CreateTexture3D() {
    return new D3D9Texture3D();
}

TextureStageSet* D3D9Device::CreateTextureStageSet() {
    return new D3D9TextureStageSet();
}

LightSet* D3D9Device::CreateLightSet() {
    return new D3D9LightSet();
}

Material* D3D9Device::CreateMaterial() {
    return new D3D9Material();
}

RenderStateBlock* D3D9Device::CreateRenderStateBlock() {
    return new D3D9RenderStateBlock();
}

GpuProgram* D3D9Device::CreateGpuProgram() {
    // The program is given the address of this module's automatic values. ResetModule assigns new
    // contents to that member rather than replacing it, so the address stays valid.
    return new D3D9GpuProgram(&automaticValues);
}

void D3D9Device::DestroyObject(DeviceObject* object) {
    delete object;
}

void D3D9Device::CopyBackBufferToRenderTarget() {
    // With no render target set, the back buffer is itself the target and there is nothing to
    // copy.
    if (device && currentRenderTarget)
        device->stretchRect(backBuffer, currentRenderTarget, true);
}

void D3D9Device::DrawScreenSurface(void*) {
    if (!device || !backBuffer)
        return;
    const platform::LockedRect locked = backBuffer->lock();
    if (!locked.bits)
        return;
    // Only the part both share is copied: the back buffer may have been resized since the
    // surface was allocated, and a 16-bit back buffer needs its pixels converted.
    const int rows = std::min(screenSurface.GetHeight(), backBuffer->height());
    const int columns = std::min(screenSurface.GetWidth(), backBuffer->width());
    // The cast is right only while the platform's format numbers equal those of PixelFormat.
    const auto target = static_cast<PixelFormat>(backBuffer->format());
    const int targetBytes = BytesPerPixel(target);
    const uint8_t* source = screenSurface.GetData();
    // A surface without data ends the loop at once instead of returning, so the unlock below still
    // runs.
    for (int y = 0; y < rows && source; ++y) {
        // Each side steps by its own pitch, which may be larger than the pixels of a row: at a
        // pitch of 3328 bytes, row 2 of an 800-pixel, 4-byte image starts at byte 6656, not 6400.
        const uint8_t* from = source + static_cast<ptrdiff_t>(y) * screenSurface.GetPitch();
        uint8_t* to = locked.bits + static_cast<ptrdiff_t>(y) * locked.pitch;
        // Equal formats copy a whole row at once; otherwise each pixel is read in one format and
        // written in the other. If the target format has no positive pixel size, the row is left
        // unwritten.
        if (target == screenSurface.GetFormat()) {
            std::memcpy(to, from,
                        static_cast<size_t>(columns) *
                            static_cast<size_t>(screenSurface.GetBytesPerPixel()));
        } else if (targetBytes > 0) {
            for (int x = 0; x < columns; ++x)
                WritePixel(target, to + x * targetBytes,
                           ReadPixel(screenSurface.GetFormat(),
                                     from + x * screenSurface.GetBytesPerPixel()));
        }
    }
    backBuffer->unlock();
}

void D3D9Device::ClearVertexProgram() {
    if (device)
        device->setVertexShader(nullptr);
}

void D3D9Device::ClearPixelProgram() {
    if (device)
        device->setPixelShader(nullptr);
}

ShaderVersions& D3D9Device::GetShaderVersions(ShaderVersions& out) {
    out = ShaderVersions{};
    // Asking for versions does not create a driver, so CheckCompatibility or Create has to run
    // first; until then the caller gets the default versions.
    if (!driver)
        return out;
    const platform::ShaderModel model = driver->shaderModel();
    // Major and minor become one decimal number: model 3.0 gives 3 * 10 + 0 = 30 and model 2.1
    // gives 21. The mask keeps the low byte of each part.
    out.vertexShader = (model.vertexMajor & 0xFF) * 10 + (model.vertexMinor & 0xFF);
    out.pixelShader = (model.pixelMajor & 0xFF) * 10 + (model.pixelMinor & 0xFF);
    return out;
}

void D3D9Device::SetScissor(const ScissorRect* rect) {
    if (!device)
        return;
    if (rect) {
        device->setRenderState(platform::RenderState::ScissorTestEnable, 1);
        device->setScissorRect({rect->left, rect->top, rect->right, rect->bottom});
    } else {
        // A null rectangle only turns the test off; the rectangle set earlier is not replaced.
        device->setRenderState(platform::RenderState::ScissorTestEnable, 0);
    }
}

GpuTimer* D3D9Device::CreateGpuTimer() {
    if (!device)
        return nullptr;
    std::unique_ptr<platform::GpuTimerQuery> query = device->createTimerQuery();
    // Null comes back both without a device and when the device has no timer query to give, so
    // callers must check. Otherwise the timer takes ownership of the query.
    return query ? new D3D9GpuTimer(std::move(query)) : nullptr;
}

platform::ShaderCompiler& D3D9Device::GetShaderCompiler() {
    // The default, an HLSL compiler behind a cache, is built only while none is set. Passing null
    // to SetShaderCompiler or calling ResetModule therefore brings it back on the next call.
    if (!shaderCompiler)
        shaderCompiler = std::make_unique<platform::CachedShaderCompiler>(
            std::make_unique<platform::HlslCompiler>(),
            platform::ShaderCache::defaultDirectory("kazdemo"));
    return *shaderCompiler;
}

void D3D9Device::SetShaderCompiler(std::unique_ptr<platform::ShaderCompiler> compiler) {
    shaderCompiler = std::move(compiler);
    // The prepared results came from the compiler just replaced and must not be handed out as the
    // work of the new one.
    preparedPrograms.clear();
}

// Returns one flag per program in the order given, true only for a translation that succeeded
// without any message. A program whose profile has no name is not compiled and stays false.
std::vector<bool> D3D9Device::PrepareGpuPrograms(const std::vector<GpuProgramSource>& programs) {
    std::vector<bool> prepared(programs.size(), false);
    if (!driver)
        return prepared;
    // Each distinct program is translated once; its translation stays for as many Compile
    // calls as it was asked for.
    using Key = std::tuple<std::string, std::string, std::string>;
    // Groups the indices of equal programs: for A, B, A the key A holds 0 and 2 and the key B
    // holds 1. Two requests go out, and the entry for A gains two uses.
    std::map<Key, std::vector<size_t>> asked;
    for (size_t i = 0; i < programs.size(); ++i)
        if (const char* profile = ShaderProfileName(programs[i].profile))
            asked[{profile, programs[i].entryPoint, programs[i].source}].push_back(i);
    std::vector<platform::ShaderCompileRequest> requests;
    // The key is ordered profile, entry point, source, while a request takes source, profile,
    // entry point. Results are matched to keys by position, so this loop and the one below must
    // walk the same unchanged map.
    for (const auto& [key, indices] : asked)
        requests.push_back({std::get<2>(key), std::get<0>(key), std::get<1>(key)});
    std::vector<platform::ShaderCompileResult> results = GetShaderCompiler().compileAll(requests);
    size_t j = 0;
    for (auto& [key, indices] : asked) {
        // If fewer results than requests come back, the remaining programs stay false and get no
        // entry.
        if (j >= results.size())
            break;
        platform::ShaderCompileResult& result = results[j++];
        // Failures and warnings are kept too: Compile reports them as from its own compile.
        const bool ok = result.ok && result.message.empty();
        PreparedProgram& entry = preparedPrograms[key];
        entry.result = std::move(result);
        // Preparing a program again replaces its result but adds to the uses still open: 2 left
        // over and 1 more make 3.
        entry.uses += indices.size();
        for (size_t i : indices)
            prepared[i] = ok;
    }
    return prepared;
}

std::optional<platform::ShaderCompileResult>
D3D9Device::TakePreparedProgram(std::string_view source, std::string_view profile,
                                std::string_view entryPoint) {
    // Avoids building three strings for the lookup when nothing is prepared.
    if (preparedPrograms.empty())
        return std::nullopt;
    auto it =
        preparedPrograms.find({std::string(profile), std::string(entryPoint), std::string(source)});
    if (it == preparedPrograms.end())
        return std::nullopt;
    // Every successful call spends one use. With 2 uses, the first call leaves 1 and returns a
    // copy; the second reaches 0, moves the result out and erases the entry.
    if (--it->second.uses > 0)
        return it->second.result;
    platform::ShaderCompileResult result = std::move(it->second.result);
    preparedPrograms.erase(it);
    return result;
}

void D3D9Device::SetDrawCache(const void* renderable,
                              const platform::VertexDeclaration* declaration) {
    cachedRenderable = renderable;
    cachedDeclaration = declaration;
}

void D3D9Device::ForgetRenderable(const void* renderable) {
    // The cache compares addresses only. A new renderable placed where a destroyed one was would
    // otherwise pass for the cached one and be drawn without its bindings.
    if (cachedRenderable == renderable)
        cachedRenderable = nullptr;
}

void D3D9Device::ForgetDeclaration(const platform::VertexDeclaration* declaration) {
    if (cachedDeclaration == declaration)
        cachedDeclaration = nullptr;
}

void D3D9Device::ForgetRenderTarget(const platform::GpuSurface* surface) {
    // The null check matters because currentRenderTarget is null while the back buffer is in use,
    // and a null surface would then count as a match.
    if (surface && currentRenderTarget == surface)
        RestoreBackBuffer();
}

void D3D9Device::Register(D3D9Resource* resource) {
    // The set holds plain pointers and owns nothing; the resource's destructor takes its pointer
    // out again.
    resources.insert(resource);
}

void D3D9Device::Unregister(D3D9Resource* resource) {
    resources.erase(resource);
}

std::vector<uint8_t> D3D9Device::ReadBackBuffer() {
    if (!device || !backBuffer)
        return {};
    return device->readPixels(backBuffer);
}

// Nothing about the pending read is kept in this module, so the device has to stay the same until
// FinishBackBufferReadBack collects the pixels.
void D3D9Device::StartBackBufferReadBack() {
    if (device && backBuffer)
        device->startReadPixels(backBuffer);
}

std::vector<uint8_t> D3D9Device::FinishBackBufferReadBack() {
    // Without a device the result is an empty vector, as in ReadBackBuffer, so callers should test
    // for empty before using pixels.
    return device ? device->finishReadPixels() : std::vector<uint8_t>();
}

} // namespace KAZ
