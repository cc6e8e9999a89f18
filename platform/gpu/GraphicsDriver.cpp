#include "platform/gpu/GLGraphicsDevice.h"
#include "platform/window/SdlWindowSystem.h"

#include <exception>

namespace KAZ::platform {

namespace {
GraphicsDriverFactory installedFactory;
}

std::unique_ptr<GraphicsDriver> createGraphicsDriver() {
    if (installedFactory)
        return installedFactory();
    // The OpenGL driver puts its contexts on SDL windows; any other window system (a test
    // fake) cannot carry it.
    try {
        auto* sdl = dynamic_cast<SdlWindowSystem*>(&windowSystem());
        if (!sdl)
            return nullptr;
        return std::make_unique<GLGraphicsDriver>(*sdl);
    } catch (const std::exception&) {
        return nullptr; // no video subsystem
    }
}

void setGraphicsDriverFactory(GraphicsDriverFactory factory) {
    installedFactory = std::move(factory);
}

} // namespace KAZ::platform
