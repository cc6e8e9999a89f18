#pragma once

#include <string>

namespace KAZ {

class Device;

// Front door to the render module: selects it by name, checks it can run, hands out its device.
// Process-wide state; the operations behave as static functions.
class RenderSystem {
public:
    // What a render module offers the render system. The module registers itself (the
    // application calls the module's registration function; tests register a recording module).
    struct Module {
        // Creates the module's top-level platform object; false when the hardware cannot run it.
        bool (*checkCompatibility)() = nullptr;
        // The module's device singleton.
        Device* (*getDevice)() = nullptr;
    };

    static void RegisterModule(const std::string& name, const Module& module);
    // Forgets the registered module and the loaded state (tests use this between cases).
    static void Reset();

    static void LoadRenderModule(std::string name);
    static Device* CreateDevice();
    // The device handed out by the last CreateDevice, or null.
    static Device* GetCurrentDevice();
};

} // namespace KAZ
