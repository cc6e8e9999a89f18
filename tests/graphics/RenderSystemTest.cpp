/*
 * Checks how a render module is picked by name, how its device is handed out, and two small
 * helpers of the graphics layer. The render system keeps its state in static functions, so the
 * fixture resets it before and after a test and registers a fake module whose answers come from
 * two globals. Loading has to come before CreateDevice, and errors are compared by module, title
 * and description.
 */
#include "graphics/RenderSystem.h"
#include "core/Exception.h"
#include "graphics/Device.h"
#include "graphics/Texture.h"
#include "support/RecordingDevice.h"

#include <gtest/gtest.h>

#include <string>

namespace KAZ {
namespace {

using test::RecordingDevice;
using test::RecordingModule;

constexpr const char* kModule = "KAZ Graphics (RenderSystem)";

// The callbacks registered below capture nothing, so they read the device and the compatibility
// answer from these globals at the time they are called.
RecordingDevice* g_device = nullptr;
bool g_compatible = true;

void registerTestModule() {
    RenderSystem::RegisterModule(
        "d3d9", {[] { return g_compatible; }, []() -> Device* { return g_device; }});
}

class RenderSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes before the registration, so nothing that it clears can undo the
        // registration.
        RenderSystem::Reset();
        g_device = &device;
        g_compatible = true;
        registerTestModule();
    }
    void TearDown() override {
        // Runs while the device member is still alive, so the render system holds no pointer to it
        // once the fixture is destroyed.
        RenderSystem::Reset();
        g_device = nullptr;
    }

    RecordingDevice device;
};

// Takes a plain function pointer, so only lambdas without captures can be passed.
void expectError(void (*call)(), const std::string& error, const std::string& description) {
    try {
        call();
        ADD_FAILURE() << "no exception, expected " << error;
    } catch (const Exception& e) {
        EXPECT_EQ(e.module, kModule);
        EXPECT_EQ(e.error, error);
        EXPECT_EQ(e.description, description);
    }
}

TEST_F(RenderSystemTest, OnlyTheExactNameD3d9LoadsAndHandsOutOneDevice) {
    // The names differ from the registered one by case, by a trailing space, by being empty or
    // completely, so no trimming or case folding is allowed.
    for (const char* name : {"D3D9", "d3d9 ", "", "gl"}) {
        SCOPED_TRACE(name);
        try {
            RenderSystem::LoadRenderModule(name);
            ADD_FAILURE() << "loaded";
        } catch (const Exception& e) {
            EXPECT_EQ(e.module, kModule);
            EXPECT_EQ(e.error, "Render Module not found");
            EXPECT_EQ(e.description, "The render module does not exist.");
        }
    }
    RenderSystem::LoadRenderModule("d3d9");
    Device* first = RenderSystem::CreateDevice();
    EXPECT_EQ(first, &device);
    // A second call returns the existing device and does not make another.
    EXPECT_EQ(RenderSystem::CreateDevice(), first);
    EXPECT_EQ(RenderSystem::GetCurrentDevice(), first);
}

TEST_F(RenderSystemTest, CreateDeviceNeedsALoadedModule) {
    expectError([] { RenderSystem::CreateDevice(); }, "No loaded module",
                "Trying to create a device while no render module was loaded.");
    EXPECT_EQ(RenderSystem::GetCurrentDevice(), nullptr);
    // A failed load does not count as loaded.
    EXPECT_THROW(RenderSystem::LoadRenderModule("D3D9"), Exception);
    expectError([] { RenderSystem::CreateDevice(); }, "No loaded module",
                "Trying to create a device while no render module was loaded.");
}

TEST_F(RenderSystemTest, IncompatibleHardwareFailsTheLoadAndKeepsThePreviousFlag) {
    // Nothing has been loaded yet, so after this failure CreateDevice must throw as well.
    g_compatible = false;
    expectError([] { RenderSystem::LoadRenderModule("d3d9"); }, "Incompatible Render Module",
                "The render module is not compatible with this hardware.");
    EXPECT_THROW(RenderSystem::CreateDevice(), Exception);

    g_compatible = true;
    RenderSystem::LoadRenderModule("d3d9");
    g_compatible = false;
    // The check runs again and fails, but the module stays loaded from before.
    EXPECT_THROW(RenderSystem::LoadRenderModule("d3d9"), Exception);
    EXPECT_EQ(RenderSystem::CreateDevice(), &device);
}

TEST(ColorToPackedTest, ClampsScalesAndTruncatesEachComponent) {
    struct Case {
        float r, g, b, a;
        uint32_t packed;
    };
    // The result holds alpha in the top byte, then red, green and blue. 0.999 x 255 = 254.7 gives
    // 0xFE and 0.75 x 255 = 191.25 gives 0xBF. Clamping comes first, unlike in WritePixel, where
    // 1.5 wraps to its low byte.
    const Case cases[] = {
        {2.0f, -1.0f, 0.5f, 1.0f, 0xFFFF007Fu}, // alpha 255, red 255, green 0, blue 127
        {0.0f, 0.0f, 0.0f, 0.0f, 0x00000000u},
        {1.0f, 1.0f, 1.0f, 1.0f, 0xFFFFFFFFu},
        {0.25f, 0.5f, 0.75f, 0.999f, 0xFE3F7FBFu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ColorToPacked(c.r, c.g, c.b, c.a), c.packed) << c.r << "," << c.g << "," << c.b;
}

TEST(DeviceObjectTest, DestroyObjectDeletesThroughTheBaseAndIgnoresNull) {
    // Makes its own recording device the current one, so this test needs no fixture.
    RecordingModule module;
    Device* device = RenderSystem::GetCurrentDevice();
    ASSERT_NE(device, nullptr);
    device->DestroyObject(nullptr);
    Texture2D* texture = device->CreateTexture2D();
    // Gives the texture storage, so deleting it has something to release.
    texture->Create(FormatA8R8G8B8, UsageStatic, 4, 4, true);
    device->DestroyObject(texture); // ASan reports a leak or a mismatched delete if this is wrong
    // The log holds 1 for a real object and 0 for null: the null call reaches the device too and
    // deletes nothing.
    EXPECT_TRUE(module.log().contains("DestroyObject(1)"));
    EXPECT_TRUE(module.log().contains("DestroyObject(0)"));
}

} // namespace
} // namespace KAZ
