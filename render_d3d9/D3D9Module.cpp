/*
 * Hands the render system two plain functions that forward to D3D9Device's static compatibility
 * check and singleton, so it reaches the device through pointers alone.
 */
#include "render_d3d9/D3D9Module.h"

#include "graphics/RenderSystem.h"
#include "render_d3d9/D3D9Device.h"

namespace KAZ {

namespace {

bool CheckCompatibility() {
    return D3D9Device::CheckCompatibility();
}

Device* GetDevice() {
    return &D3D9Device::Instance();
}

} // namespace

void RegisterD3D9Module() {
    RenderSystem::Module module;
    module.checkCompatibility = &CheckCompatibility;
    module.getDevice = &GetDevice;
    RenderSystem::RegisterModule("d3d9", module);
}

} // namespace KAZ
