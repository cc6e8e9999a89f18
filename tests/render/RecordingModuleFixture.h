/*
 * Lets render tests assert on the text of recorded graphics calls instead of on pixels. SetUp
 * installs the recording window system and driver factory before the module is reset, registered
 * and loaded, so that the device is built on the recorders. A test then opens the device with
 * CreateDevice, acts through engine objects and compares log() with the calls it expects.
 */
#pragma once

// The render module on the recording window system, graphics driver and shader compiler.

#include "core/Exception.h"
#include "graphics/RenderSystem.h"
#include "platform/gpu/RecordingGraphicsDevice.h"
#include "platform/shader/RecordingShaderCompiler.h"
#include "platform/window/RecordingWindowSystem.h"
#include "render_d3d9/D3D9Device.h"
#include "render_d3d9/D3D9Module.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace KAZ::test {

// Runs `action` and returns the exception it throws; fails the test when it throws nothing.
inline Exception CatchException(const std::function<void()>& action) {
    try {
        action();
    } catch (const Exception& e) {
        return e;
    }
    // ADD_FAILURE records the failure but does not leave the function, so a default Exception
    // still goes back and the caller's comparisons run too.
    ADD_FAILURE() << "no KAZ::Exception was thrown";
    return Exception();
}

// The statement runs inside a lambda that captures by reference, so it can use the test's locals.
#define EXPECT_KAZ_ERROR(statement, moduleText, errorText, descriptionText)                        \
    do {                                                                                           \
        const ::KAZ::Exception caught = ::KAZ::test::CatchException([&] { statement; });           \
        EXPECT_EQ(caught.module, moduleText);                                                      \
        EXPECT_EQ(caught.error, errorText);                                                        \
        EXPECT_EQ(caught.description, descriptionText);                                            \
    } while (false)

class RecordingModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        windows.modes32 = {{640, 480, 60}, {640, 480, 75}, {800, 600, 60}};
        windows.modes16 = {{640, 480, 60}};
        platform::setWindowSystem(&windows);
        platform::setGraphicsDriverFactory(
            [] { return std::make_unique<platform::RecordingGraphicsDriver>(); });
        RenderSystem::Reset();
        D3D9Device::ResetModule();
        RegisterD3D9Module();
        RenderSystem::LoadRenderModule("d3d9");
        device = static_cast<D3D9Device*>(RenderSystem::CreateDevice());
        auto compiler = std::make_unique<platform::RecordingShaderCompiler>();
        // Taken before the move, after which the device owns the compiler; the raw pointer is good
        // only while the device keeps it.
        shaderCompiler = compiler.get();
        device->SetShaderCompiler(std::move(compiler));
    }

    void TearDown() override {
        D3D9Device::ResetModule();
        platform::setGraphicsDriverFactory({});
        // The platform was given the address of a fixture member, so it must let go before the
        // fixture is destroyed.
        platform::setWindowSystem(nullptr);
        RenderSystem::Reset();
    }

    platform::RecordingGraphicsDriver& driver() {
        return *dynamic_cast<platform::RecordingGraphicsDriver*>(device->GetDriver());
    }
    platform::GraphicsLog& log() { return driver().log; }
    platform::RecordingGraphicsDevice& platformDevice() {
        return *dynamic_cast<platform::RecordingGraphicsDevice*>(device->GetPlatformDevice());
    }

    // A windowed 32-bit device with a 24-bit depth buffer; the log starts empty.
    void CreateDevice(int width = 64, int height = 48) {
        device->Create(width, height, true, Depth24X8, false, 0);
        // Drops the calls made by creation itself, so tests can compare the whole log.
        log().clear();
    }

    platform::RecordingWindowSystem windows;
    D3D9Device* device = nullptr;
    platform::RecordingShaderCompiler* shaderCompiler = nullptr;
};

} // namespace KAZ::test
