/*
 * Holds one process-wide record of the registered render module, whether it was loaded, and the
 * current device. Calls build on each other: RegisterModule stores the callbacks, LoadRenderModule
 * runs the compatibility check, and CreateDevice then asks the module for its device and remembers
 * it for GetCurrentDevice. Reset puts the record back to its starting values.
 */
#include "graphics/RenderSystem.h"

#include "core/Exception.h"
#include "graphics/Device.h"

#include <algorithm>
#include <cmath>

namespace KAZ {

namespace {

// The only module this system selects; the name is compared byte for byte.
constexpr const char* kModuleName = "d3d9";
constexpr const char* kModule = "KAZ Graphics (RenderSystem)";

struct RenderSystemState {
    RenderSystem::Module module;
    bool moduleRegistered = false;
    bool moduleLoaded = false;
    Device* currentDevice = nullptr;
};

RenderSystemState& state() {
    // Built on first use, so a module may register during static initialisation of another source
    // file.
    static RenderSystemState instance;
    return instance;
}

uint32_t packComponent(float value) {
    // NaN packs as 0, like a value below the range.
    const float clamped = std::clamp(std::isnan(value) ? 0.0f : value, 0.0f, 1.0f);
    // The cast truncates: 0.5 becomes 127, and a component must reach 1.0 to give 255.
    return static_cast<uint32_t>(clamped * 255.0f);
}

} // namespace

uint32_t ColorToPacked(float red, float green, float blue, float alpha) {
    // Opaque red (1, 0, 0, 1) packs to 0xFFFF0000.
    return (packComponent(alpha) << 24) | (packComponent(red) << 16) | (packComponent(green) << 8) |
           packComponent(blue);
}

void RenderSystem::RegisterModule(const std::string& name, const Module& module) {
    // Other names are dropped silently, and loading one of them throws later.
    if (name != kModuleName)
        return;
    state().module = module;
    state().moduleRegistered = true;
}

void RenderSystem::Reset() {
    state() = RenderSystemState{};
}

void RenderSystem::LoadRenderModule(std::string name) {
    RenderSystemState& s = state();
    if (name != kModuleName || !s.moduleRegistered)
        throw Exception(kModule, "Render Module not found", "The render module does not exist.");
    // A missing callback counts as a failed check.
    if (!s.module.checkCompatibility || !s.module.checkCompatibility())
        throw Exception(kModule, "Incompatible Render Module",
                        "The render module is not compatible with this hardware.");
    s.moduleLoaded = true;
}

Device* RenderSystem::CreateDevice() {
    RenderSystemState& s = state();
    if (!s.moduleLoaded)
        throw Exception(kModule, "No loaded module",
                        "Trying to create a device while no render module was loaded.");
    s.currentDevice = s.module.getDevice();
    return s.currentDevice;
}

Device* RenderSystem::GetCurrentDevice() {
    return state().currentDevice;
}

} // namespace KAZ
