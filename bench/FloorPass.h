#pragma once

// The floor of a frame on this machine's OpenGL driver, measured with no engine in between: one
// full-screen quad drawn with a lit fragment program that reads two 2D textures (a diffuse and a
// normal map) and blends additively, as one light's pass over a whole frame would be at best.
// Frame costs are reported as multiples of it, so figures from loaded or slower machines compare.
//
// Call with a current OpenGL 3.3 core context whose default framebuffer is width x height.

#include <SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace KAZ::bench {

inline GLuint floorShader(GLenum kind, const char* source) {
    const GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        std::fprintf(stderr, "floor pass: shader does not compile: %s\n", log);
        std::exit(1);
    }
    return shader;
}

// Milliseconds per full-screen pass (median of `rounds` rounds of `passes` passes, each round
// ended by glFinish).
inline double floorPassMilliseconds(int width, int height, int passes = 20, int rounds = 7) {
    const char* vertex = R"(#version 330 core
        layout(location = 0) in vec2 corner;
        out vec2 uv;
        out vec3 toLight;
        void main() {
            uv = corner * 0.5 + 0.5;
            toLight = vec3(corner * -0.8, 0.6);
            gl_Position = vec4(corner, 0.5, 1.0);
        })";
    const char* fragment = R"(#version 330 core
        in vec2 uv;
        in vec3 toLight;
        uniform sampler2D diffuseMap;
        uniform sampler2D normalMap;
        uniform vec4 lightColor;
        out vec4 color;
        void main() {
            vec4 diffuse = texture(diffuseMap, uv);
            vec3 normal = normalize(texture(normalMap, uv).xyz * 2.0 - 1.0);
            float lit = max(dot(normal, normalize(toLight)), 0.0);
            color = vec4(diffuse.rgb * lit * lightColor.rgb, diffuse.a);
        })";
    const GLuint program = glCreateProgram();
    glAttachShader(program, floorShader(GL_VERTEX_SHADER, vertex));
    glAttachShader(program, floorShader(GL_FRAGMENT_SHADER, fragment));
    glLinkProgram(program);
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "diffuseMap"), 0);
    glUniform1i(glGetUniformLocation(program, "normalMap"), 1);
    glUniform4f(glGetUniformLocation(program, "lightColor"), 0.3f, 0.25f, 0.2f, 1.0f);

    // Two 256 x 256 mip-mapped textures with trilinear filtering, as the demo's materials have.
    GLuint textures[2];
    glGenTextures(2, textures);
    std::vector<unsigned char> texels(256 * 256 * 4);
    for (int t = 0; t < 2; ++t) {
        for (size_t i = 0; i < texels.size(); ++i)
            texels[i] = static_cast<unsigned char>((i * (t ? 7 : 13)) ^ (i >> 10));
        glActiveTexture(GL_TEXTURE0 + t);
        glBindTexture(GL_TEXTURE_2D, textures[t]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     texels.data());
        glGenerateMipmap(GL_TEXTURE_2D);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    const float corners[] = {-1, -1, 1, -1, 1, 1, -1, -1, 1, 1, -1, 1};
    GLuint vao = 0, vbo = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);

    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, width, height);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawArrays(GL_TRIANGLES, 0, 6); // warms the program up
    glFinish();

    std::vector<double> perPass;
    for (int round = 0; round < rounds; ++round) {
        const auto began = std::chrono::steady_clock::now();
        for (int pass = 0; pass < passes; ++pass)
            glDrawArrays(GL_TRIANGLES, 0, 6);
        glFinish();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        perPass.push_back(seconds * 1000.0 / passes);
    }
    std::sort(perPass.begin(), perPass.end());

    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteTextures(2, textures);
    glDeleteProgram(program);
    glDisable(GL_BLEND);
    return perPass[perPass.size() / 2];
}

// The floor pass in a hidden window and context of its own, so it can be measured before or
// after the engine's device exists. SDL's video subsystem must be initialised.
inline double floorPassMillisecondsInOwnContext(int width, int height) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_Window* window =
        SDL_CreateWindow("floor pass", 0, 0, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window) {
        std::fprintf(stderr, "floor pass: no window: %s\n", SDL_GetError());
        std::exit(1);
    }
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context) {
        std::fprintf(stderr, "floor pass: no OpenGL context: %s\n", SDL_GetError());
        std::exit(1);
    }
    SDL_GL_MakeCurrent(window, context);
    const double milliseconds = floorPassMilliseconds(width, height);
    SDL_GL_MakeCurrent(window, nullptr);
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    return milliseconds;
}

} // namespace KAZ::bench
