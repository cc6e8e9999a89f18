// Recording twins of the geometry, texture and camera objects. Their platform halves append
// one entry each to the device's log:
//   VertexBuffer::Build(semantic,semanticIndex,type,count)
//   StreamMap::Build(elementCount)
//   Renderable::Build(indexCount,vertexCount)     after its streams' entries
//   Renderable::Render(elementCount,primitiveCount)
//   Texture2D::Build(levelCount,width,height)     level 0's size after dropping
//   Texture2D::Bind(stage), Texture2D::SetAsRenderTarget()
//   TextureCube::Build(levelCount,size), TextureCube::Bind(stage),
//   TextureCube::SetAsRenderTarget(face)
//   Texture3D::Build(levelCount,width,height,depth), Texture3D::Bind(stage)
//   Camera::ApplyProjection(), Camera::ApplyView()
// Destructors record nothing: an object may outlive the device whose log it wrote to.

#include "RecordingDevice.h"
#include "RecordingStates.h"

#include "graphics/Camera.h"
#include "graphics/Renderable.h"
#include "graphics/StreamMap.h"
#include "graphics/Texture.h"
#include "graphics/VertexBuffer.h"

namespace KAZ::test {

namespace {

// The log is held by reference and not owned, here and in the other classes below, so it must
// still exist whenever one of the overridden calls runs. In each initialiser `log(log)` the outer
// name is the member and the inner one the constructor's parameter.
class RecordingVertexBuffer : public VertexBuffer {
public:
    RecordingVertexBuffer(RecordingLog& log, const VertexElement& element)
        : VertexBuffer(element), log(log) {}
    // The renderable argument is ignored, so the entry is the same whichever one is passed.
    void Build(Renderable*) override {
        // The element is read back from the base class, and the casts write its semantic and type
        // as plain numbers, which is the form a test has to compare with.
        const VertexElement& e = GetElement();
        log.add("VertexBuffer::Build", static_cast<int>(e.semantic), e.semanticIndex,
                static_cast<int>(e.type), GetCount());
    }

private:
    RecordingLog& log;
};

class RecordingStreamMap : public StreamMap {
public:
    explicit RecordingStreamMap(RecordingLog& log) : log(log) {}
    void Build() override { log.add("StreamMap::Build", GetElementCount()); }

private:
    RecordingLog& log;
};

class RecordingRenderable : public Renderable {
public:
    RecordingRenderable(RecordingLog& log, int dynamic) : Renderable(dynamic), log(log) {}
    // A null declaration is accepted and logged as -1, which no real element count can equal: with
    // 12 primitives the entry is "Renderable::Render(-1,12)".
    void Render(const StreamMap* declaration, int32_t primitiveCount) override {
        log.add("Renderable::Render", declaration ? declaration->GetElementCount() : -1,
                primitiveCount);
    }

protected:
    // The two counts come from different places, the indices from the renderable itself and the
    // vertices from its `vertexBuffers` member, so both must be filled in before this step runs.
    void PlatformBuild() override {
        log.add("Renderable::Build", GetIndexCount(), vertexBuffers.GetVertexCount());
    }

private:
    RecordingLog& log;
};

class RecordingTexture2D : public Texture2D {
public:
    explicit RecordingTexture2D(RecordingLog& log) : log(log) {}
    void Bind(int32_t stage) override { log.add("Texture2D::Bind", stage); }
    void SetAsRenderTarget() override { log.add("Texture2D::SetAsRenderTarget"); }

protected:
    void PlatformBuild() override {
        // At least one level must exist by now, because `top` is used without a null check.
        const Surface* top = GetLevel(0);
        log.add("Texture2D::Build", GetLevelCount(), top->GetWidth(), top->GetHeight());
    }

private:
    RecordingLog& log;
};

class RecordingTextureCube : public TextureCube {
public:
    explicit RecordingTextureCube(RecordingLog& log) : log(log) {}
    void Bind(int32_t stage) override { log.add("TextureCube::Bind", stage); }
    void SetAsRenderTarget(int32_t face) override {
        log.add("TextureCube::SetAsRenderTarget", face);
    }

protected:
    // One size is enough here, where the 2D texture logs a width and a height, since the faces of
    // a cube map are square.
    void PlatformBuild() override { log.add("TextureCube::Build", GetLevelCount(), GetSize()); }

private:
    RecordingLog& log;
};

class RecordingTexture3D : public Texture3D {
public:
    explicit RecordingTexture3D(RecordingLog& log) : log(log) {}
    void Bind(int32_t stage) override { log.add("Texture3D::Bind", stage); }

protected:
    void PlatformBuild() override {
        log.add("Texture3D::Build", GetLevelCount(), GetWidth(), GetHeight(), GetDepth());
    }

private:
    RecordingLog& log;
};

class RecordingCamera : public Camera {
public:
    explicit RecordingCamera(RecordingLog& log) : log(log) {}
    // Records what the render module's camera records, so automatic parameters can be
    // tested against the recording device.
    void ApplyProjection() override {
        // The matrix goes into the record shared by all recording programs, not into the log, so
        // the entry below has no arguments and a test reads the values through
        // recordingAutomaticValues(). With several cameras, the last one applied determines what
        // is found there.
        recordingAutomaticValues().RecordProjection(ComputeProjection());
        // The result is not used here; the call is repeated in ApplyView, so the combined matrix
        // is recomputed whichever half was applied last.
        ComputeViewProjection();
        log.add("Camera::ApplyProjection");
    }
    void ApplyView() override {
        // Position and axes are recorded together with the view matrix, so one call replaces the
        // whole set and values of two cameras are not mixed.
        recordingAutomaticValues().RecordView(ComputeView(), GetPosition(), GetForward(),
                                              GetRight(), GetUp());
        ComputeViewProjection();
        log.add("Camera::ApplyView");
    }

private:
    RecordingLog& log;
};

} // namespace

// Each maker returns a bare pointer from `new` and keeps no copy, so deleting the object is up to
// whoever receives it. The object stays tied to the log passed in, and cannot be moved to another
// one later.
VertexBuffer* makeRecordingVertexBuffer(RecordingLog& log, const VertexElement& element) {
    return new RecordingVertexBuffer(log, element);
}
StreamMap* makeRecordingStreamMap(RecordingLog& log) {
    return new RecordingStreamMap(log);
}
Renderable* makeRecordingRenderable(RecordingLog& log, int dynamic) {
    return new RecordingRenderable(log, dynamic);
}
Camera* makeRecordingCamera(RecordingLog& log) {
    return new RecordingCamera(log);
}
Texture2D* makeRecordingTexture2D(RecordingLog& log) {
    return new RecordingTexture2D(log);
}
TextureCube* makeRecordingTextureCube(RecordingLog& log) {
    return new RecordingTextureCube(log);
}
Texture3D* makeRecordingTexture3D(RecordingLog& log) {
    return new RecordingTexture3D(log);
}

} // namespace KAZ::test
