#pragma once

// A headless OpenGL 3.3 core context (SDL offscreen driver on Mesa) with the few entry points
// the shader tests and benchmark use, loaded through SDL so that no GL library is linked.
#define GL_GLEXT_PROTOTYPES 1
#include <SDL.h>
#include <SDL_opengl.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace KAZ::test {

template <typename F> F glProc(const char* name) {
    void* p = SDL_GL_GetProcAddress(name);
    if (!p)
        throw std::runtime_error(std::string("missing GL entry point ") + name);
    return reinterpret_cast<F>(p);
}

#define KAZ_GL_FN(name) decltype(&::gl##name) name = glProc<decltype(&::gl##name)>("gl" #name)

struct GlFunctions {
    KAZ_GL_FN(GetError);
    KAZ_GL_FN(CreateShader);
    KAZ_GL_FN(ShaderSource);
    KAZ_GL_FN(CompileShader);
    KAZ_GL_FN(GetShaderiv);
    KAZ_GL_FN(GetShaderInfoLog);
    KAZ_GL_FN(DeleteShader);
    KAZ_GL_FN(CreateProgram);
    KAZ_GL_FN(AttachShader);
    KAZ_GL_FN(BindAttribLocation);
    KAZ_GL_FN(LinkProgram);
    KAZ_GL_FN(GetProgramiv);
    KAZ_GL_FN(GetProgramInfoLog);
    KAZ_GL_FN(DeleteProgram);
    KAZ_GL_FN(UseProgram);
    KAZ_GL_FN(GetUniformLocation);
    KAZ_GL_FN(Uniform1i);
    KAZ_GL_FN(Uniform1ui);
    KAZ_GL_FN(Uniform1f);
    KAZ_GL_FN(Uniform2f);
    KAZ_GL_FN(Uniform4f);
    KAZ_GL_FN(UniformMatrix4fv);
    KAZ_GL_FN(UniformMatrix4x3fv);
    KAZ_GL_FN(GenVertexArrays);
    KAZ_GL_FN(BindVertexArray);
    KAZ_GL_FN(DeleteVertexArrays);
    KAZ_GL_FN(GenBuffers);
    KAZ_GL_FN(BindBuffer);
    KAZ_GL_FN(BufferData);
    KAZ_GL_FN(DeleteBuffers);
    KAZ_GL_FN(EnableVertexAttribArray);
    KAZ_GL_FN(VertexAttribPointer);
    KAZ_GL_FN(DrawArrays);
    KAZ_GL_FN(Viewport);
    KAZ_GL_FN(ClearColor);
    KAZ_GL_FN(Clear);
    KAZ_GL_FN(ReadPixels);
    KAZ_GL_FN(GenFramebuffers);
    KAZ_GL_FN(BindFramebuffer);
    KAZ_GL_FN(DeleteFramebuffers);
    KAZ_GL_FN(GenRenderbuffers);
    KAZ_GL_FN(BindRenderbuffer);
    KAZ_GL_FN(RenderbufferStorage);
    KAZ_GL_FN(DeleteRenderbuffers);
    KAZ_GL_FN(FramebufferRenderbuffer);
    KAZ_GL_FN(CheckFramebufferStatus);
    KAZ_GL_FN(GenTextures);
    KAZ_GL_FN(BindTexture);
    KAZ_GL_FN(DeleteTextures);
    KAZ_GL_FN(TexImage2D);
    KAZ_GL_FN(TexParameteri);
    KAZ_GL_FN(ActiveTexture);
    KAZ_GL_FN(Finish);
};

#undef KAZ_GL_FN

// Owns the SDL video subsystem, a hidden window and its context for the life of the object.
class GlContext {
public:
    GlContext() {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
            throw std::runtime_error(std::string("SDL video: ") + SDL_GetError());
        if (SDL_GL_LoadLibrary(nullptr) != 0) // held once more, for the reason above
            throw std::runtime_error(std::string("SDL GL library: ") + SDL_GetError());
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        window =
            SDL_CreateWindow("shader test", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!window)
            fail("window");
        context = SDL_GL_CreateContext(window);
        if (!context)
            fail("context");
        try {
            gl = std::make_unique<GlFunctions>();
        } catch (...) {
            SDL_GL_DeleteContext(context);
            SDL_DestroyWindow(window);
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            throw;
        }
    }
    // The video subsystem and the GL driver stay loaded until the process ends: the driver
    // keeps allocations of its own, and the leak checker can only attribute them (and apply
    // the driver suppressions) while the driver is still mapped.
    ~GlContext() {
        gl.reset();
        if (context)
            SDL_GL_DeleteContext(context);
        if (window)
            SDL_DestroyWindow(window);
    }
    GlContext(const GlContext&) = delete;
    GlContext& operator=(const GlContext&) = delete;

    std::unique_ptr<GlFunctions> gl;

private:
    [[noreturn]] void fail(const char* what) {
        std::string message = std::string("SDL GL ") + what + ": " + SDL_GetError();
        if (window)
            SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        throw std::runtime_error(message);
    }

    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
};

// Compiles one stage; returns 0 and fills `log` on failure.
inline GLuint compileGlsl(GlFunctions& gl, GLenum type, const std::string& source,
                          std::string& log) {
    GLuint shader = gl.CreateShader(type);
    const char* text = source.c_str();
    gl.ShaderSource(shader, 1, &text, nullptr);
    gl.CompileShader(shader);
    GLint ok = 0;
    gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char buffer[4096] = {};
        gl.GetShaderInfoLog(shader, sizeof buffer, nullptr, buffer);
        log = buffer;
        gl.DeleteShader(shader);
        return 0;
    }
    return shader;
}

// Links a vertex and a pixel stage; returns 0 and fills `log` on failure.
inline GLuint linkGlsl(GlFunctions& gl, const std::string& vertex, const std::string& pixel,
                       std::string& log) {
    GLuint vs = compileGlsl(gl, GL_VERTEX_SHADER, vertex, log);
    if (!vs)
        return 0;
    GLuint fs = compileGlsl(gl, GL_FRAGMENT_SHADER, pixel, log);
    if (!fs) {
        gl.DeleteShader(vs);
        return 0;
    }
    GLuint program = gl.CreateProgram();
    gl.AttachShader(program, vs);
    gl.AttachShader(program, fs);
    gl.BindAttribLocation(program, 0, "in_POSITION0");
    gl.BindAttribLocation(program, 1, "in_COLOR0");
    gl.LinkProgram(program);
    gl.DeleteShader(vs);
    gl.DeleteShader(fs);
    GLint ok = 0;
    gl.GetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char buffer[4096] = {};
        gl.GetProgramInfoLog(program, sizeof buffer, nullptr, buffer);
        log = buffer;
        gl.DeleteProgram(program);
        return 0;
    }
    return program;
}

} // namespace KAZ::test
