/*
 * Creates OpenGL devices on SDL windows and answers capability queries. Creation makes a context,
 * checks it for the needed features and then hands it to the new device.
 */
#include "platform/gpu/GLDevice.h"

#include <SDL.h>

#include "platform/window/SdlWindowSystem.h"

namespace KAZ::platform {

GLGraphicsDriver::GLGraphicsDriver(SdlWindowSystem& windows) : windows(windows) {}

ShaderModel GLGraphicsDriver::shaderModel() {
    // OpenGL 3.3 core covers what shader model 3 programs need.
    return {3, 0, 3, 0};
}

bool GLGraphicsDriver::checkMultisample(Format, bool, int type) {
    // The back buffer is single-sampled.
    return type == 0;
}

std::unique_ptr<GraphicsDevice> GLGraphicsDriver::createDevice(const PresentParameters& parameters,
                                                               VertexProcessing) {
    SDL_Window* window = windows.sdlWindow(parameters.window);
    if (!window || parameters.backBufferWidth < 1 || parameters.backBufferHeight < 1)
        return nullptr;
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context)
        return nullptr;
    SDL_GL_MakeCurrent(window, context);
    // The version query needs a current context, so this follows SDL_GL_MakeCurrent. Clip control
    // is core from 4.5 and mirror clamp to edge from 4.4; older contexts need the extensions. A
    // 4.4 context, for instance, only has to offer GL_ARB_clip_control.
    if (epoxy_gl_version() < 33 ||
        (epoxy_gl_version() < 45 && !epoxy_has_gl_extension("GL_ARB_clip_control")) ||
        (epoxy_gl_version() < 44 &&
         !epoxy_has_gl_extension("GL_ARB_texture_mirror_clamp_to_edge") &&
         !epoxy_has_gl_extension("GL_EXT_texture_mirror_clamp_to_edge"))) {
        SDL_GL_DeleteContext(context);
        return nullptr;
    }
    return std::make_unique<gl::Device>(windows, window, context, parameters);
}

} // namespace KAZ::platform
