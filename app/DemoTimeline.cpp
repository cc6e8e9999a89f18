#include "app/DemoTimeline.h"

#include "app/FrameTime.h"

#include "graphics/Pass.h"
#include "graphics/RenderStateBlock.h"
#include "graphics/TextureStage.h"
#include "renderer/SceneRenderer.h"

#include <algorithm>

namespace KAZ {

namespace {

// Texture-stage codes of the platform: select the first argument, the stage's texture (with
// no texture bound the quad's own colour comes through), current colour as second.
constexpr uint32_t kSelectArgument1 = 2;
constexpr uint32_t kArgumentTexture = 2;
constexpr uint32_t kArgumentDiffuse = 0;

} // namespace

DemoTimeline::DemoTimeline(SceneRenderer& renderer) : renderer_(renderer) {}

DemoTimeline::~DemoTimeline() = default;

int32_t DemoTimeline::createScene() {
    scenes.push_back(std::make_unique<DemoScene>(renderer_));
    return static_cast<int32_t>(scenes.size()) - 1;
}

DemoScene* DemoTimeline::scene(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(scenes.size()))
        return nullptr;
    return scenes[static_cast<size_t>(index)].get();
}

void DemoTimeline::start() {
    if (scenes.empty())
        return;
    currentIndex = 0;
    currentStart_ = 0.0;
    activateCurrent();

    fadePass_ = std::make_unique<Pass>();
    TextureStage stage;
    stage.SetColorOp(kSelectArgument1, kArgumentTexture, kArgumentDiffuse);
    stage.SetAlphaOp(kSelectArgument1, kArgumentTexture, kArgumentDiffuse);
    fadePass_->GetTextureStages()->AddStage(stage);
    fadePass_->EnableTextureStages();
    RenderStateBlock* states = fadePass_->EnableRenderStates();
    states->SetRenderState(RenderState::SourceBlend, BlendFactor::SourceAlpha);
    states->SetRenderState(RenderState::DestinationBlend, BlendFactor::InverseSourceAlpha);
    states->SetRenderState(RenderState::CullMode, CullMode::None);
    states->SetRenderState(RenderState::DepthTest, 0u);
    states->SetRenderState(RenderState::DepthWrite, 0u);

    fadeOverlay.pass = fadePass_.get();
    fadeOverlay.left = -1.0f;
    fadeOverlay.top = -1.0f;
    fadeOverlay.right = 1.0f;
    fadeOverlay.bottom = 1.0f;
    fadeOverlay.red = 0.0f;
    fadeOverlay.green = 0.0f;
    fadeOverlay.blue = 0.0f;
    fadeOverlay.alpha = 0.0f;
    showFade();
}

void DemoTimeline::update(float dt) {
    DemoScene* current = scene(currentIndex);
    if (!current) {
        finished = true;
        return;
    }
    current->update(dt, fadeLevel);
    if (current->duration <= current->time) {
        current->deactivate();
        currentStart_ += current->duration;
        ++currentIndex;
        if (DemoScene* next = scene(currentIndex)) {
            activateCurrent();
            // Posed at once: the frame drawn next shows the new scene at its start through
            // its own camera, not through the last shot's.
            next->update(0.0f, fadeLevel);
        } else {
            finished = true;
        }
    }
    showFade();
}

void DemoTimeline::seek(double position) {
    for (;;) {
        DemoScene* current = scene(currentIndex);
        if (!current) {
            finished = true;
            break;
        }
        // A scene without a scene file holds the timeline (its clock never runs).
        if (!current->loadedScene && current->duration > 0.0)
            break;
        const double sceneTime = position - currentStart_;
        if (current->duration <= sceneTime + kTimeTolerance) {
            current->deactivate();
            currentStart_ += current->duration;
            ++currentIndex;
            if (scene(currentIndex))
                activateCurrent();
            continue;
        }
        current->showAt(std::max(0.0, sceneTime), fadeLevel);
        break;
    }
    showFade();
}

void DemoTimeline::showFade() {
    fadeOverlay.red = 0.0f;
    fadeOverlay.green = 0.0f;
    fadeOverlay.blue = 0.0f;
    fadeOverlay.alpha = fadeLevel;
    // At level 0 the fade leaves the frame as it is (blended by its alpha): the full-screen
    // quad is listed for drawing only while there is something to fade.
    ScreenQuadBatch* batch = renderer_.getScreenQuadBatch();
    if (!batch)
        return;
    if (fadeLevel > 0.0f) {
        if (fadeOverlay.batch != batch)
            batch->AddQuad(&fadeOverlay);
    } else if (fadeOverlay.batch == batch) {
        batch->RemoveQuad(&fadeOverlay);
    }
}

bool DemoTimeline::canEnd() const {
    for (const std::unique_ptr<DemoScene>& s : scenes)
        if (!s->loadedScene && s->duration > 0.0)
            return false;
    return true;
}

void DemoTimeline::restart() {
    if (scenes.empty())
        return;
    if (!finished)
        if (DemoScene* current = scene(currentIndex))
            current->deactivate();
    // Every scene is out of the renderer now, so its animators can go; activation makes new
    // ones.
    for (const std::unique_ptr<DemoScene>& s : scenes)
        s->rewind();
    finished = false;
    fadeLevel = 0.0f;
    currentIndex = 0;
    currentStart_ = 0.0;
    activateCurrent();
}

void DemoTimeline::activateCurrent() {
    DemoScene* current = scene(currentIndex);
    current->timelineStart = currentStart_;
    current->rowsPerSecond = rowsPerSecond();
    current->activate();
}

double DemoTimeline::totalDuration() const {
    double total = 0.0;
    for (const std::unique_ptr<DemoScene>& s : scenes)
        total += s->duration;
    return total;
}

double DemoTimeline::position() const {
    if (finished)
        return totalDuration();
    double played = currentStart_;
    if (currentIndex >= 0 && currentIndex < sceneCount())
        played += scenes[static_cast<size_t>(currentIndex)]->time;
    return played;
}

} // namespace KAZ
