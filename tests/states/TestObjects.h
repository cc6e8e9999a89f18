#pragma once

// Small device objects for the state tests that log into a RecordingLog the way the render
// module's objects would reach the platform.

#include "RecordingLog.h"
#include "graphics/Renderable.h"
#include "graphics/Texture.h"

namespace KAZ::test {

class LoggingTexture : public Texture2D {
public:
    explicit LoggingTexture(RecordingLog& log) : log_(log) {}
    void Bind(int32_t stage) override { log_.add("TextureBind", stage); }
    void SetAsRenderTarget() override {}

protected:
    void PlatformBuild() override {}

private:
    RecordingLog& log_;
};

// Logs "Render(<id>,<primitive count>)".
class LoggingRenderable : public Renderable {
public:
    LoggingRenderable(RecordingLog& log, int id, uint32_t indexCount) : log_(log), id_(id) {
        SetIndexCount(indexCount);
    }
    void Render(const StreamMap* declaration, int32_t primitiveCount) override {
        lastDeclaration = declaration;
        log_.add("Render", id_, primitiveCount);
    }

    const StreamMap* lastDeclaration = nullptr;

protected:
    void PlatformBuild() override {}

private:
    RecordingLog& log_;
    int id_;
};

} // namespace KAZ::test
