/*
 * Filters OpenGL state calls against a record of what was last issued: a setter compares its
 * arguments with the cached values, calls OpenGL only on a difference and stores the new values.
 * The forget methods replace a deleted name with UnknownBinding, so the next bind goes out. The
 * record holds only while nothing else changes the same state behind it.
 */
#include "platform/gpu/GLStateCache.h"

namespace KAZ::platform::gl {

void GLStateCache::bindArrayBuffer(GLuint id) {
    if (arrayBuffer != id) {
        glBindBuffer(GL_ARRAY_BUFFER, id);
        arrayBuffer = id;
    }
}

// OpenGL keeps this binding in the vertex array object, so the cached id holds only while the same
// one stays bound.
void GLStateCache::bindElementBuffer(GLuint id) {
    if (elementBuffer != id) {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, id);
        elementBuffer = id;
    }
}

void GLStateCache::setActiveUnit(int unit) {
    GLenum u = static_cast<GLenum>(GL_TEXTURE0 + unit);
    if (activeUnit != u) {
        glActiveTexture(u);
        activeUnit = u;
    }
}

void GLStateCache::bindTexture(int unit, int slot, GLenum target, GLuint id) {
    // A hit returns before setActiveUnit, so the active unit need not be `unit` afterwards.
    if (textures[unit][slot] == id)
        return;
    setActiveUnit(unit);
    glBindTexture(target, id);
    textures[unit][slot] = id;
    ++changes;
}

void GLStateCache::bindFramebuffers(GLuint draw, GLuint read) {
    if (draw == read && (drawFramebuffer != draw || readFramebuffer != read)) {
        glBindFramebuffer(GL_FRAMEBUFFER, draw);
    } else {
        if (drawFramebuffer != draw)
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw);
        if (readFramebuffer != read)
            glBindFramebuffer(GL_READ_FRAMEBUFFER, read);
    }
    drawFramebuffer = draw;
    readFramebuffer = read;
}

void GLStateCache::useProgram(GLuint id) {
    if (program != id) {
        glUseProgram(id);
        program = id;
        ++changes;
    }
}

void GLStateCache::enable(Cap cap, bool on) {
    static const GLenum caps[] = {GL_DEPTH_TEST,          GL_BLEND,
                                  GL_CULL_FACE,           GL_STENCIL_TEST,
                                  GL_SCISSOR_TEST,        GL_POLYGON_OFFSET_FILL,
                                  GL_POLYGON_OFFSET_LINE, GL_POLYGON_OFFSET_POINT};
    // Entries start at -1, which equals neither 0 nor 1, so the first call for a cap goes out.
    if (enabled[cap] == static_cast<int>(on))
        return;
    if (on)
        glEnable(caps[cap]);
    else
        glDisable(caps[cap]);
    enabled[cap] = on;
    ++changes;
}

void GLStateCache::setViewport(int width, int height) {
    if (viewport[0] == 0 && viewport[1] == 0 && viewport[2] == width && viewport[3] == height)
        return;
    glViewport(0, 0, width, height);
    viewport[0] = viewport[1] = 0;
    viewport[2] = width;
    viewport[3] = height;
}

// OpenGL may hand out a deleted name again; a stale entry would make bindTexture skip the new
// texture.
void GLStateCache::forgetTexture(GLuint id) {
    for (auto& unit : textures)
        for (GLuint& t : unit)
            if (t == id)
                t = UnknownBinding;
}

void GLStateCache::forgetBuffer(GLuint id) {
    if (arrayBuffer == id)
        arrayBuffer = UnknownBinding;
    if (elementBuffer == id)
        elementBuffer = UnknownBinding;
}

void GLStateCache::forgetFramebuffer(GLuint id) {
    if (drawFramebuffer == id || readFramebuffer == id)
        drawFramebuffer = readFramebuffer = UnknownBinding;
}

void GLStateCache::forgetProgram(GLuint id) {
    if (program == id)
        program = UnknownBinding;
}

} // namespace KAZ::platform::gl
