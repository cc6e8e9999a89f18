// Reading a surface's pixels back: at once, or in two steps through pixel-pack buffers so that a
// capture does not wait for the GPU.

#include "platform/gpu/GLDevice.h"

#include <algorithm>
#include <cmath>

namespace KAZ::platform::gl {

std::vector<uint8_t> Device::readPixels(GpuSurface* surface) {
    auto* s = dynamic_cast<Surface*>(surface);
    if (!s || s->link != link_ || isCompressed(s->fmt))
        return {};
    GLuint drawFbo = cache.drawFramebuffer;
    bindFramebuffers(drawFbo, s->framebuffer());
    std::vector<uint8_t> out(static_cast<size_t>(s->w * s->h * 4));
    if (formatInfo(s->fmt).isFloat) {
        std::vector<float> floats(out.size());
        glReadPixels(0, 0, s->w, s->h, GL_RGBA, GL_FLOAT, floats.data());
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<uint8_t>(std::lround(std::clamp(floats[i], 0.0f, 1.0f) * 255));
    } else {
        glReadPixels(0, 0, s->w, s->h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    }
    if (target)
        bindFramebuffers(target->framebuffer(), target->framebuffer());
    check("readPixels");
    return out;
}

void Device::startReadPixels(GpuSurface* surface) {
    auto* s = dynamic_cast<Surface*>(surface);
    PendingRead read;
    if (!s || s->link != link_ || isCompressed(s->fmt) || formatInfo(s->fmt).isFloat) {
        read.pixels = readPixels(surface);
        pendingReads.push_back(std::move(read));
        return;
    }
    if (spareReadBuffers.empty()) {
        GLuint id = 0;
        glGenBuffers(1, &id);
        spareReadBuffers.push_back(id);
    }
    read.buffer = spareReadBuffers.back();
    spareReadBuffers.pop_back();
    read.bytes = static_cast<size_t>(s->w) * static_cast<size_t>(s->h) * 4;
    glBindBuffer(GL_PIXEL_PACK_BUFFER, read.buffer);
    glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(read.bytes), nullptr,
                 GL_STREAM_READ);
    const GLuint drawFbo = cache.drawFramebuffer;
    bindFramebuffers(drawFbo, s->framebuffer());
    // Into the bound buffer: the call queues the copy and returns.
    glReadPixels(0, 0, s->w, s->h, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    if (target)
        bindFramebuffers(target->framebuffer(), target->framebuffer());
    check("startReadPixels");
    pendingReads.push_back(std::move(read));
}

std::vector<uint8_t> Device::finishReadPixels() {
    if (pendingReads.empty())
        return {};
    PendingRead read = std::move(pendingReads.front());
    pendingReads.pop_front();
    if (!read.buffer)
        return std::move(read.pixels);
    std::vector<uint8_t> out;
    glBindBuffer(GL_PIXEL_PACK_BUFFER, read.buffer);
    // Mapping waits for the copy when the GPU has not finished it yet. The pixels are copied
    // into new memory as it is allocated, without zeroing it first (a capture does this once a
    // frame, on the thread that draws).
    if (const auto* data = static_cast<const uint8_t*>(glMapBufferRange(
            GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(read.bytes), GL_MAP_READ_BIT))) {
        out.assign(data, data + read.bytes);
        glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    spareReadBuffers.push_back(read.buffer);
    check("finishReadPixels");
    return out;
}

} // namespace KAZ::platform::gl
