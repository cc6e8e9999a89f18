// Timer queries: GL_TIME_ELAPSED around a stretch of commands, read back only once available.
//
// Software rasterisers (Mesa's llvmpipe and softpipe) bin a frame's draws and rasterise them tile
// by tile when the frame is flushed, so the stretches of their time-elapsed queries overlap and
// say nothing about one pass. There a query finishes the commands before it (glFinish) and
// measures the wall time to the end of the commands inside it: exact, at the price of the
// overlap of binning and rasterising during timed frames.

#include "platform/gpu/GLDevice.h"

#include <chrono>
#include <cstring>

namespace KAZ::platform::gl {

namespace {

bool softwareRasteriser() {
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    return name && (std::strstr(name, "llvmpipe") || std::strstr(name, "softpipe") ||
                    std::strstr(name, "swrast"));
}

class FinishingTimerQuery final : public GpuTimerQuery {
public:
    explicit FinishingTimerQuery(std::shared_ptr<Link> owner) : link(std::move(owner)) {}
    void begin() override {
        if (!link->device)
            return;
        glFinish();
        started = std::chrono::steady_clock::now();
        running = true;
    }
    void end() override {
        if (!link->device || !running)
            return;
        glFinish();
        value =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count();
        running = false;
        done = true;
    }
    bool result(double& milliseconds) override {
        if (!done)
            return false;
        milliseconds = value;
        return true;
    }

private:
    std::shared_ptr<Link> link;
    std::chrono::steady_clock::time_point started;
    bool running = false;
    bool done = false;
    double value = 0.0;
};

class TimerQuery final : public GpuTimerQuery {
public:
    explicit TimerQuery(std::shared_ptr<Link> owner) : link(std::move(owner)) {
        glGenQueries(1, &id);
    }
    ~TimerQuery() override {
        // Without its device the context, and the query with it, is gone.
        if (link->device)
            glDeleteQueries(1, &id);
    }
    void begin() override {
        if (!link->device)
            return;
        glBeginQuery(GL_TIME_ELAPSED, id);
        issued = true;
        read = false;
    }
    void end() override {
        if (link->device && issued)
            glEndQuery(GL_TIME_ELAPSED);
    }
    bool result(double& milliseconds) override {
        if (!issued || !link->device)
            return false;
        if (!read) {
            GLint available = 0;
            glGetQueryObjectiv(id, GL_QUERY_RESULT_AVAILABLE, &available);
            if (!available)
                return false;
            GLuint64 nanoseconds = 0;
            glGetQueryObjectui64v(id, GL_QUERY_RESULT, &nanoseconds);
            value = static_cast<double>(nanoseconds) * 1e-6;
            read = true;
        }
        milliseconds = value;
        return true;
    }

private:
    std::shared_ptr<Link> link;
    GLuint id = 0;
    bool issued = false;
    bool read = false;
    double value = 0.0;
};

} // namespace

std::unique_ptr<GpuTimerQuery> Device::createTimerQuery() {
    static const bool software = softwareRasteriser();
    if (software)
        return std::make_unique<FinishingTimerQuery>(link_);
    return std::make_unique<TimerQuery>(link_);
}

} // namespace KAZ::platform::gl
