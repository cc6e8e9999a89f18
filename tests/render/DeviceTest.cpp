/*
 * Drives the render device against a recording driver and a fake window system, then compares the
 * logged calls, the present parameters and the device's cached state with expected values. The
 * fixture supplies `device`, `windows`, `driver()` and `log()`, and its CreateDevice() leaves the
 * log empty, so the exact comparisons that follow it see just the calls under test. Failures are
 * switched on through `driver().failures` before the call that should meet them. Window calls and
 * driver calls are kept in separate lists, which is why their relative order is not compared
 * directly.
 */
#include "RecordingModuleFixture.h"

#include "core/Math.h"
#include "graphics/Camera.h"
#include "graphics/Texture.h"
#include "graphics/TextureStage.h"

#include <cstring>

namespace KAZ::test {
namespace {

using platform::RecordingGraphicsDriver;

// Errors raised by the device carry this text as their source, and EXPECT_KAZ_ERROR is given it
// along with the title and description.
constexpr const char* kDevice = "KAZ Renderer D3D9 (Device)";

using DeviceTest = RecordingModuleTest;

TEST_F(DeviceTest, DisplayModeListsKeepOneEntryPerResolutionWithTheLastRefreshRate) {
    // The first argument chooses the list: true for the 32-bit modes, false for the 16-bit ones.
    ASSERT_EQ(device->GetDisplayModeCount(true), 2);
    DisplayMode mode;
    device->GetDisplayMode(mode, true, 0);
    EXPECT_EQ(mode.width, 640);
    EXPECT_EQ(mode.height, 480);
    EXPECT_EQ(mode.refreshRate, 75);
    device->GetDisplayMode(mode, true, 1);
    EXPECT_EQ(mode.width, 800);
    EXPECT_EQ(mode.height, 600);
    EXPECT_EQ(mode.refreshRate, 60);
    EXPECT_EQ(device->GetDisplayModeCount(false), 1);

    // Outside the list: nothing is read past its end.
    device->GetDisplayMode(mode, true, 2);
    // `mode` still held 800x600 from the call before, so a width of 0 shows that a bad index
    // clears the output instead of leaving it alone.
    EXPECT_EQ(mode.width, 0);
    device->GetDisplayMode(mode, true, -1);
    EXPECT_EQ(mode.width, 0);
}

TEST_F(DeviceTest, ModeListKeepsTheAdaptersOrderAndSplitsRepeatedResolutions) {
    // The two 800x600 modes are separated by 640x480 and both stay in the list, so code that
    // searches it can't assume that a resolution occurs once. Of the five modes set here, four are
    // reported.
    windows.modes32 = {{800, 600, 60}, {640, 480, 60}, {800, 600, 85}, {0, 0, 0}, {320, 200, 70}};
    // The reset comes after the new list is set, so that the device reports these modes. The
    // `device` pointer stays usable across it.
    D3D9Device::ResetModule();
    // A zero-sized mode is never listed itself.
    ASSERT_EQ(device->GetDisplayModeCount(true), 4);
    DisplayMode mode;
    const DisplayMode expected[] = {{800, 600, 60}, {640, 480, 60}, {800, 600, 85}, {320, 200, 70}};
    for (int i = 0; i < 4; ++i) {
        device->GetDisplayMode(mode, true, i);
        EXPECT_EQ(mode.width, expected[i].width) << i;
        EXPECT_EQ(mode.refreshRate, expected[i].refreshRate) << i;
    }
}

TEST_F(DeviceTest, CreateOpensTheWindowAndTheDeviceAndSetsTheInitialStates) {
    // The arguments are width, height, 32-bit colour, depth format, fullscreen and multisample
    // type.
    device->Create(800, 600, true, Depth24S8, false, 0);
    EXPECT_EQ(windows.calls.back(),
              "createWindow(Kazmirs Engine 1.5 - Direct3D9 render module,800,600,0)");
    const platform::WindowHandle window = device->GetWindow();
    ASSERT_NE(window, 0u);
    // The order matters as much as the content: the multisample type is checked before creation,
    // the initial states need a device to be set on, and the back buffer is fetched last. In the
    // createDevice entry, the 1 after the window handle means windowed, 3 is the depth-stencil
    // value for Depth24S8, and 0 is the refresh rate of a windowed device.
    const std::vector<std::string> expected = {
        "checkMultisample(1,1,0)",
        "createDevice(800,600,1,0," + std::to_string(window) + ",1,3,0,hardware)",
        "setRenderState(7,0)",
        "setRenderState(29,0)",
        "setRenderState(0,0)",
        "setRenderState(8,3)",
        "backBuffer()",
    };
    EXPECT_EQ(log().calls, expected);
    // The back buffer size is kept as floats among the automatic values, and as integers in the
    // screen surface, so Create has to bring both up to date.
    EXPECT_EQ(device->GetAutomaticValues().backBufferWidth, 800.0f);
    EXPECT_EQ(device->GetAutomaticValues().backBufferHeight, 600.0f);
    EXPECT_EQ(device->GetScreenSurface().GetWidth(), 800);
    EXPECT_EQ(device->GetScreenSurface().GetHeight(), 600);
    EXPECT_EQ(device->GetScreenSurface().GetFormat(), FormatX8R8G8B8);
}

TEST_F(DeviceTest, PresentParametersFollowColourDepthAndWindowType) {
    // The first five fields are what Create is given, the last three what the present parameters
    // must then hold. `format` is 1 for 32-bit colour and 0 for 16-bit.
    struct Case {
        int width, height;
        bool color32;
        DepthFormat depth;
        bool fullscreen;
        int format, depthStencil, refresh;
    };
    // The same 640x480 gives 75 or 60 depending on which list the colour depth selects, and
    // 1024x768 falls back to 0 because it has no entry. The last row casts 9 to a depth format
    // that has no mapping, which gives depth-stencil 0, the same as DepthNone.
    const Case cases[] = {
        {640, 480, true, Depth16, true, 1, 1, 75},   // fullscreen: refresh from the 32-bit list
        {640, 480, false, Depth32, true, 0, 4, 60},  // the 16-bit list
        {1024, 768, true, Depth24X8, true, 1, 2, 0}, // not in the list
        {640, 480, true, DepthNone, false, 1, 0, 0}, // windowed: always 0
        {640, 480, true, static_cast<DepthFormat>(9), false, 1, 0, 0},
    };
    for (const Case& c : cases) {
        log().clear();
        // There is no Destroy between the rounds, so Create has to work on a device that is
        // already open.
        device->Create(c.width, c.height, c.color32, c.depth, c.fullscreen, 0);
        const platform::PresentParameters& p = device->GetPresentParameters();
        EXPECT_EQ(p.backBufferWidth, c.width);
        EXPECT_EQ(static_cast<int>(p.backBufferFormat), c.format);
        EXPECT_EQ(static_cast<int>(p.depthStencil), c.depthStencil);
        EXPECT_EQ(p.refreshRate, c.refresh) << c.width << " fullscreen " << c.fullscreen;
        EXPECT_EQ(p.windowed, !c.fullscreen);
        EXPECT_FALSE(p.vsync);
        EXPECT_EQ(windows.calls.back(), "createWindow(Kazmirs Engine 1.5 - Direct3D9 render "
                                        "module," +
                                            std::to_string(c.width) + "," +
                                            std::to_string(c.height) + "," +
                                            (c.fullscreen ? "1" : "0") + ")");
    }
    // Each Create closed the previous window and device first.
    EXPECT_EQ(windows.windows.size(), 1u);
}

// The requested type is put to the driver before the device is created. With 0 and 4 supported, 4
// is kept while 8 turns into 0 without an error, so a caller has to read the present parameters to
// learn which type it got.
TEST_F(DeviceTest, UnsupportedMultisampleTypeSilentlyBecomesNone) {
    driver().failures.supportedMultisampleTypes = {0, 4};
    device->Create(64, 48, true, DepthNone, false, 4);
    EXPECT_EQ(device->GetPresentParameters().multisampleType, 4);
    device->Create(64, 48, true, DepthNone, false, 8);
    EXPECT_TRUE(log().contains("checkMultisample(1,1,8)"));
    EXPECT_EQ(device->GetPresentParameters().multisampleType, 0);
}

TEST_F(DeviceTest, HardwareFailureFallsBackToSoftwareVertexProcessing) {
    // This makes just the hardware attempt fail; Create then tries again with software vertex
    // processing and raises no error.
    driver().failures.hardwareDevice = true;
    device->Create(64, 48, true, DepthNone, false, 0);
    EXPECT_NE(device->GetPlatformDevice(), nullptr);
    // starting() returns the matching entries in the order they were logged, so index 0 is the
    // first attempt and index 1 the retry.
    const std::vector<std::string> creations = log().starting("createDevice");
    ASSERT_EQ(creations.size(), 2u);
    EXPECT_NE(creations[0].find("hardware"), std::string::npos);
    EXPECT_NE(creations[1].find("software"), std::string::npos);
}

TEST_F(DeviceTest, CreateErrors) {
    // With both kinds of creation failing there is nothing left to fall back to, and Create raises
    // the error.
    driver().failures.hardwareDevice = true;
    driver().failures.softwareDevice = true;
    EXPECT_KAZ_ERROR(device->Create(64, 48, true, DepthNone, false, 0), kDevice,
                     "Failed to create device",
                     "There was an error trying to create a direct3D 9 device.");
    // The window stays open until Destroy.
    EXPECT_EQ(windows.windows.size(), 1u);
    // Destroy has to close the window even though no platform device was ever created.
    device->Destroy();
    EXPECT_TRUE(windows.windows.empty());

    // The device failures are still switched on, so getting the window's own description shows
    // that Create opens the window first and stops there when that fails.
    windows.failCreateWindow = true;
    EXPECT_KAZ_ERROR(device->Create(64, 48, true, DepthNone, false, 0), kDevice,
                     "Failed to create device", "Could not create the window for the device.");
}

TEST_F(DeviceTest, DestroyTwiceIsHarmlessAndCreateMayFollow) {
    CreateDevice();
    device->Destroy();
    device->Destroy();
    EXPECT_EQ(device->GetPlatformDevice(), nullptr);
    size_t destroyed = 0;
    // rfind with position 0 matches only at the start of the string, which makes it a prefix test;
    // each match adds 1 to the count.
    for (const std::string& call : windows.calls)
        destroyed += call.rfind("destroyWindow", 0) == 0;
    // Two Destroy calls give one destroyWindow, so the handle is forgotten after the first.
    EXPECT_EQ(destroyed, 1u);
    // Without a device every operation does nothing.
    device->BeginScene();
    device->Clear(true, true, true, 1, 0, 0, 1);
    device->SetWorldMatrix(Matrix4::translation(1, 2, 3), 0);
    device->SetScissor(nullptr);
    device->Present();
    CreateDevice();
    EXPECT_NE(device->GetPlatformDevice(), nullptr);
}

// Both setters need a device to reset, so they raise an error before Create, unlike the frame
// operations, which do nothing without a device.
TEST_F(DeviceTest, ChangingTheOutputBeforeCreateIsAnInvalidCall) {
    EXPECT_KAZ_ERROR(device->SetResolution(800, 600), kDevice, "Invalid call",
                     "The device must be created before you can change it's resolution.");
    EXPECT_KAZ_ERROR(device->SetFullscreen(true), kDevice, "Invalid call",
                     "The device must be created before you can change it's window type.");
}

TEST_F(DeviceTest, SetResolutionMovesTheWindowOrPicksTheRefreshRate) {
    CreateDevice(64, 48);
    const std::string window = std::to_string(device->GetWindow());
    device->SetResolution(800, 600);
    // A windowed device takes its new size by resizing the window, here placed at 0,0.
    EXPECT_EQ(windows.calls.back(), "setWindowRect(" + window + ",0,0,800,600)");
    // front() is used because the reset must be the first driver call; whatever restores the
    // device's state has to follow it. The final 0 is the windowed refresh rate.
    EXPECT_EQ(log().calls.front(), "reset(800,600,1,0," + window + ",1,2,0)");
    EXPECT_EQ(device->GetWidth(), 800);
    EXPECT_EQ(device->GetAutomaticValues().backBufferWidth, 800.0f);

    device->Create(800, 600, true, Depth24X8, true, 0);
    const std::string fullscreenWindow = std::to_string(device->GetWindow());
    log().clear();
    // In fullscreen the window is left alone, so the number of window calls must not grow. What
    // changes instead is the refresh rate, looked up again for the new size: 75 for 640x480.
    const size_t windowCalls = windows.calls.size();
    device->SetResolution(640, 480);
    EXPECT_EQ(windows.calls.size(), windowCalls);
    EXPECT_EQ(log().calls.front(), "reset(640,480,1,0," + fullscreenWindow + ",0,2,75)");

    // After a failed reset the device still reports 640, the last size that worked, and not the
    // 800 that was asked for.
    driver().failures.reset = true;
    EXPECT_KAZ_ERROR(device->SetResolution(800, 600), kDevice, "Failed reset device",
                     "There was a problem while reseting the device for the new resolution.");
    EXPECT_EQ(device->GetWidth(), 640);
}

// A reset puts the platform device back to its defaults, so whatever the module remembers about
// targets, stages and bindings has to be dropped with it. Otherwise later calls would be skipped
// or sent on the strength of state that no longer exists.
TEST_F(DeviceTest, ResetLeavesTheModuleAgreeingWithThePlatformDevice) {
    CreateDevice();
    std::unique_ptr<Texture2D> target(device->CreateTexture2D());
    target->Create(FormatX8R8G8B8, UsageRenderTarget, 32, 32, false);
    target->Build(0);
    target->SetAsRenderTarget();
    std::unique_ptr<TextureStageSet> stages(device->CreateTextureStageSet());
    for (int i = 0; i < 3; ++i)
        stages->AddStage(TextureStage{});
    stages->Apply();
    // Setting the texture as render target changed the cull mode. Without this precondition,
    // finding the counter-clockwise mode after the reset would prove nothing.
    ASSERT_EQ(platformDevice().renderState(platform::RenderState::CullMode), platform::CullNone);

    // Both ways to a reset are covered, first the resolution change and then the switch to
    // fullscreen.
    for (bool toFullscreen : {false, true}) {
        if (toFullscreen)
            device->SetFullscreen(true);
        else
            device->SetResolution(64, 64);
        // The platform device is back on its back buffer with its initial states and stages.
        EXPECT_EQ(platformDevice().renderTarget(), platformDevice().backBuffer());
        EXPECT_EQ(platformDevice().renderState(platform::RenderState::CullMode),
                  platform::CullCounterClockwise);
        EXPECT_EQ(device->GetCurrentRenderTarget(), nullptr);
        EXPECT_EQ(device->GetStageCount(), 0);
        EXPECT_EQ(device->GetCachedRenderable(), nullptr);
        EXPECT_EQ(device->GetCachedDeclaration(), nullptr);
        log().clear();
        // The copy does nothing without a current texture target, so an empty log shows that the
        // module has forgotten the old one.
        device->CopyBackBufferToRenderTarget();
        // The streamed message is evaluated only when the check fails, so front() isn't called on
        // an empty log.
        EXPECT_TRUE(log().calls.empty()) << log().calls.front();
        // The target and stages are applied again so that the reset in the second round has
        // something to undo.
        target->SetAsRenderTarget();
        stages->Apply();
    }
}

TEST_F(DeviceTest, SetFullscreenSwitchesTheWindowTypeAndResets) {
    CreateDevice(640, 480);
    const std::string window = std::to_string(device->GetWindow());
    device->SetFullscreen(true);
    EXPECT_EQ(windows.calls.back(), "setFullscreen(" + window + ",1)");
    // The 0 after the window handle means fullscreen, and 75 is the refresh rate found in the list
    // for 640x480.
    EXPECT_EQ(log().calls.front(), "reset(640,480,1,0," + window + ",0,2,75)");
    EXPECT_TRUE(device->IsFullscreen());

    log().clear();
    device->SetFullscreen(true); // already fullscreen: nothing to switch
    EXPECT_TRUE(log().starting("reset").empty());

    device->SetFullscreen(false);
    // The log wasn't cleared after the repeated SetFullscreen(true), so this entry can be at the
    // front only if that call logged nothing at all.
    EXPECT_EQ(log().calls.front(), "reset(640,480,1,0," + window + ",1,2,0)");
    EXPECT_FALSE(device->IsFullscreen());

    // The window has already changed type when the reset fails, so the device has to switch it
    // back. The last window call is therefore setFullscreen with 0, and the present parameters say
    // windowed again.
    driver().failures.reset = true;
    EXPECT_KAZ_ERROR(device->SetFullscreen(true), kDevice, "Failed reset device",
                     "There was a problem while reseting the device for the new window type.");
    EXPECT_FALSE(device->IsFullscreen());
    EXPECT_EQ(windows.calls.back(), "setFullscreen(" + window + ",0)");
    EXPECT_TRUE(device->GetPresentParameters().windowed);
}

TEST_F(DeviceTest, FrameOperations) {
    CreateDevice();
    device->BeginScene();
    // The second flag alone gives the mask 2. The colour is packed as alpha, red, green, blue, so
    // opaque red is 0xFFFF0000, which the log prints as 4294901760.
    device->Clear(false, true, false, 1, 0, 0, 1);
    // The first and third flags together give 5. Components are limited to 0..1 before packing:
    // 2.0 becomes FF, -1.0 becomes 00, and 0.5 * 255 = 127.5 is cut to 7F, which gives 0xFFFF007F.
    device->Clear(true, false, true, 2.0f, -1.0f, 0.5f, 1.0f);
    device->EndScene();
    device->Present();
    device->ClearVertexProgram();
    device->ClearPixelProgram();
    const ScissorRect rect{1, 2, 30, 40};
    // A rectangle first turns on render state 52 and then sets the area; null turns the state off
    // again and sends no rectangle.
    device->SetScissor(&rect);
    device->SetScissor(nullptr);
    const std::vector<std::string> expected = {
        "beginScene()",
        "clear(2,4294901760,1,0)",
        "clear(5," + std::to_string(0xFFFF007Fu) + ",1,0)",
        "endScene()",
        "present()",
        "setVertexShader(null)",
        "setPixelShader(null)",
        "setRenderState(52,1)",
        "setScissorRect(1,2,30,40)",
        "setRenderState(52,0)",
    };
    EXPECT_EQ(log().calls, expected);
}

TEST_F(DeviceTest, SetWorldMatrixSetsTheTransformAndRecordsItsInverse) {
    CreateDevice();
    device->SetWorldMatrix(Matrix4::translation(1, 2, 3), 7);
    // The first number is the transform slot, here 0 for the world; the sixteen matrix elements
    // follow. The translation 1,2,3 sits in elements 12 to 14. The second argument of the call, 7,
    // does not appear in the entry.
    EXPECT_EQ(log().calls.back(), "setTransform(0,1,0,0,0,0,1,0,0,0,0,1,0,1,2,3,1)");
    // This is a reference to the device's own values, so it also shows the change made by the
    // second SetWorldMatrix below.
    const AutomaticValues& values = device->GetAutomaticValues();
    EXPECT_EQ(values.world.m[13], 2.0f);
    EXPECT_EQ(values.GetInverseWorld().m[12], -1.0f);
    EXPECT_EQ(values.GetInverseWorld().m[14], -3.0f);

    // Scaling y by 0 makes the determinant 0, so there is no inverse. The matrix itself is then
    // recorded in its place, byte for byte.
    Matrix4 singular = Matrix4::scaling(1, 0, 1);
    device->SetWorldMatrix(singular, 0);
    EXPECT_EQ(std::memcmp(values.GetInverseWorld().m, singular.m, sizeof singular.m), 0);
}

TEST_F(DeviceTest, CameraApplySetsTransformsAndRecordsTheAutomaticValues) {
    CreateDevice();
    std::unique_ptr<Camera> camera(device->CreateCamera());
    const float eye[3] = {0, 0, -10}, target[3] = {0, 0, 0}, up[3] = {0, 1, 0};
    camera->LookAt(eye, target, up, 0);
    camera->SetPerspective(90, 1, 1, 100);
    // Each of the two calls sends one transform, slot 2 for the projection and slot 1 for the
    // view. The combined view-projection is checked after both, since it depends on both.
    camera->ApplyProjection();
    camera->ApplyView();
    ASSERT_EQ(log().calls.size(), 2u);
    EXPECT_EQ(log().calls[0].rfind("setTransform(2,", 0), 0u);
    EXPECT_EQ(log().calls[1].rfind("setTransform(1,", 0), 0u);

    const AutomaticValues& values = device->GetAutomaticValues();
    const Matrix4 viewProjection = camera->ComputeViewProjection();
    for (int i = 0; i < 16; ++i) {
        EXPECT_FLOAT_EQ(values.viewProjection.m[i], viewProjection.m[i]) << i;
        EXPECT_FLOAT_EQ(values.projection.m[i], camera->GetProjectionMatrix().m[i]) << i;
    }
    EXPECT_FLOAT_EQ(values.position.z, -10.0f);
    // The eye is at z = -10 and looks towards +z, so the recorded forward vector points away from
    // the target.
    EXPECT_FLOAT_EQ(values.forward.z, -1.0f); // looking down -forward, at the origin
    EXPECT_FLOAT_EQ(values.up.y, 1.0f);
    EXPECT_FLOAT_EQ(values.inverseView.m[14], -10.0f); // the eye position
    const Matrix4 product = values.projection * values.inverseProjection;
    // A default Matrix4 is the identity. An absolute tolerance is used because many of the
    // expected elements are 0, where EXPECT_FLOAT_EQ would accept almost no rounding error.
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(product.m[i], Matrix4{}.m[i], 1e-5f) << i;
}

TEST_F(DeviceTest, BackBufferCopyNeedsATextureRenderTarget) {
    CreateDevice();
    device->CopyBackBufferToRenderTarget();
    EXPECT_TRUE(log().calls.empty());

    std::unique_ptr<Texture2D> target(device->CreateTexture2D());
    target->Create(FormatX8R8G8B8, UsageRenderTarget, 32, 32, false);
    target->Build(0);
    target->SetAsRenderTarget();
    device->CopyBackBufferToRenderTarget();
    // The copy goes from the back buffer to level 0 of the texture that is the current target.
    EXPECT_EQ(log().calls.back(), "stretchRect(backbuffer,tex1.0,1)");
    device->RestoreBackBuffer();
    EXPECT_EQ(log().calls.back(), "setRenderTarget(backbuffer)");
    log().clear();
    device->CopyBackBufferToRenderTarget();
    EXPECT_TRUE(log().calls.empty());

    // Destroying the target texture gives the back buffer back.
    target->SetAsRenderTarget();
    // The texture is destroyed while it is the current target, so the device has to let go of its
    // pointer or be left with a dangling one. The log was cleared above, so the setRenderTarget
    // entry can come only from this destruction.
    target.reset();
    EXPECT_EQ(device->GetCurrentRenderTarget(), nullptr);
    EXPECT_TRUE(log().contains("setRenderTarget(backbuffer)"));
}

TEST_F(DeviceTest, DrawScreenSurfaceCopiesRowsAtTheBackBufferPitch) {
    CreateDevice(4, 3);
    Surface& screen = device->GetScreenSurface();
    // Red depends on the column and green on the row, so all twelve pixels differ and a shifted or
    // swapped row would show.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            screen.SetPixel({x / 4.0f, y / 4.0f, 1.0f, 1.0f}, x, y);
    device->DrawScreenSurface(nullptr);
    EXPECT_EQ(log().calls, (std::vector<std::string>{"lock(backbuffer)", "unlock(backbuffer)"}));
    // The pointer is used again after SetResolution below, so it relies on the driver keeping the
    // same back buffer object through a reset.
    platform::GpuSurface* back = device->GetPlatformDevice()->backBuffer();
    const platform::LockedRect locked = back->lock();
    // One comparison can cover the whole surface here because both sides have the same row length,
    // 4 pixels of 4 bytes.
    EXPECT_EQ(std::memcmp(locked.bits, screen.GetData(), screen.GetSize()), 0);

    // After a smaller resolution only what fits is copied.
    device->SetResolution(2, 2);
    device->DrawScreenSurface(nullptr);
    const platform::LockedRect small = back->lock();
    // The second row is compared, with each side stepped by its own pitch, because the two row
    // lengths may now differ. The 8 bytes are two pixels, the full width of the smaller back
    // buffer.
    EXPECT_EQ(std::memcmp(small.bits + small.pitch, screen.GetData() + screen.GetPitch(), 8), 0);
}

TEST_F(DeviceTest, ShaderVersionsComeFromTheAdapter) {
    driver().model = {3, 0, 2, 0};
    ShaderVersions versions;
    device->GetShaderVersions(versions);
    // Vertex shader model 3.0 is reported as 30 and pixel shader model 2.0 as 20.
    EXPECT_EQ(versions.vertexShader, 30);
    EXPECT_EQ(versions.pixelShader, 20);

    D3D9Device::ResetModule(); // no driver
    // `versions` still holds 30 and 20, so the zeros below show that the output is written even
    // without a driver.
    device->GetShaderVersions(versions);
    EXPECT_EQ(versions.vertexShader, 0);
    EXPECT_EQ(versions.pixelShader, 0);
}

TEST_F(DeviceTest, RenderSystemLoadsTheModuleThroughItsCompatibilityCheck) {
    D3D9Device::ResetModule();
    // The module is reset first so that loading has to ask the factory for a driver. An empty
    // pointer from the factory means that the hardware can't be used, and loading raises the
    // error.
    platform::setGraphicsDriverFactory([] { return std::unique_ptr<platform::GraphicsDriver>(); });
    EXPECT_KAZ_ERROR(RenderSystem::LoadRenderModule("d3d9"), "KAZ Graphics (RenderSystem)",
                     "Incompatible Render Module",
                     "The render module is not compatible with this hardware.");
    platform::setGraphicsDriverFactory(
        [] { return std::make_unique<platform::RecordingGraphicsDriver>(); });
    RenderSystem::LoadRenderModule("d3d9");
    // RenderSystem returns the same device object the fixture already holds, now with a driver
    // behind it.
    EXPECT_EQ(RenderSystem::CreateDevice(), device);
    EXPECT_NE(device->GetDriver(), nullptr);
}

} // namespace
} // namespace KAZ::test
