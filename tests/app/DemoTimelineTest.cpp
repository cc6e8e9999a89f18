#include "AppTestSupport.h"

#include "graphics/Camera.h"
#include "graphics/Pass.h"
#include "graphics/RenderStateBlock.h"
#include "graphics/TextureStage.h"
#include "scene/NodeAnimator.h"
#include "scene/Scene.h"
#include "scene/SceneNode.h"

#include <algorithm>
#include <cmath>

namespace KAZ {
namespace {

using test::AppTest;

class DemoTimelineTest : public AppTest {
protected:
    // A scene of the timeline showing `file` for `duration` seconds.
    DemoScene& addScene(float duration, const std::string& file = "scene.scn") {
        DemoScene& scene = *timeline.scene(timeline.createScene());
        scene.setScene(renderer.getScene(file), "Camera01");
        scene.setTimes(duration, 0.0f, duration);
        return scene;
    }

    bool registered(const SceneNode* node) const {
        const auto& nodes = renderer.getVisibility().getNodes();
        return std::find(nodes.begin(), nodes.end(), node) != nodes.end();
    }
    bool registered(const LightAnimator* light) const {
        const auto& lights = renderer.getVisibility().getLights();
        return std::find(lights.begin(), lights.end(), light) != lights.end();
    }
};

TEST_F(DemoTimelineTest, FadeLevelsOfATenSecondScene) {
    DemoScene& scene = addScene(10.0f);
    scene.setFades(2.0f, 3.0f);
    timeline.start();
    // Steps exact in binary, so the clock hits the listed times exactly.
    const struct {
        float dt;
        float time;
        float fade;
    } steps[] = {{0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 0.5f}, {1.0f, 2.0f, 0.0f},
                 {5.0f, 7.0f, 0.0f}, {1.5f, 8.5f, 0.5f}, {1.5f, 10.0f, 1.0f}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.time);
        EXPECT_FALSE(timeline.isFinished());
        timeline.update(step.dt);
        EXPECT_EQ(scene.time, step.time);
        EXPECT_FLOAT_EQ(timeline.fadeLevel, step.fade);
        EXPECT_FLOAT_EQ(timeline.fadeOverlay.alpha, step.fade);
        EXPECT_EQ(timeline.fadeOverlay.red + timeline.fadeOverlay.green + timeline.fadeOverlay.blue,
                  0.0f);
        // Drawn only while it fades: at level 0 it would leave the frame as it is.
        const auto& quads = renderer.getScreenQuadBatch()->GetQuads();
        EXPECT_EQ(std::count(quads.begin(), quads.end(), &timeline.fadeOverlay),
                  step.fade > 0.0f ? 1 : 0);
    }
    EXPECT_TRUE(timeline.isFinished());
}

TEST_F(DemoTimelineTest, WithoutFadesNoFrameIsFadedUpToTheEnd) {
    addScene(1.0f);
    timeline.start();
    for (float dt : {0.0f, 0.25f, 0.5f, 0.25f, 0.5f}) {
        timeline.update(dt);
        EXPECT_EQ(timeline.fadeLevel, 0.0f);
    }
    EXPECT_TRUE(timeline.isFinished());
}

TEST_F(DemoTimelineTest, ScenesPlayInOrderAndTheOvershootIsNotCarried) {
    DemoScene& first = addScene(1.0f);
    DemoScene& second = addScene(1.0f, "moving.scn");
    timeline.start();
    ASSERT_EQ(first.nodeAnimators.size(), 1u);
    ASSERT_EQ(first.lightAnimators.size(), 1u);
    const SceneNode* firstNode = first.nodeAnimators[0]->nodes[0].get();
    EXPECT_TRUE(registered(firstNode));
    EXPECT_TRUE(registered(first.lightAnimators[0].get()));
    EXPECT_TRUE(second.nodeAnimators.empty());

    timeline.update(0.75f);
    EXPECT_EQ(timeline.currentIndex, 0);
    timeline.update(0.5f); // passes the end by 0.25 s
    EXPECT_EQ(timeline.currentIndex, 1);
    EXPECT_FALSE(registered(firstNode));
    EXPECT_FALSE(registered(first.lightAnimators[0].get()));
    ASSERT_EQ(second.nodeAnimators.size(), 1u);
    EXPECT_TRUE(registered(second.nodeAnimators[0]->nodes[0].get()));
    // Activated at time 0 and shown in the pose of animation time 0 in the switching frame.
    EXPECT_EQ(second.time, 0.0f);
    EXPECT_EQ(second.nodeAnimators[0]->nodes[0]->transform.position.x, 0.0f);

    timeline.update(0.5f);
    EXPECT_EQ(second.time, 0.5f);
    EXPECT_FALSE(timeline.isFinished());
    timeline.update(0.5f);
    EXPECT_TRUE(timeline.isFinished());
    EXPECT_TRUE(renderer.getVisibility().getNodes().empty());
    EXPECT_TRUE(renderer.getVisibility().getLights().empty());
    timeline.update(0.5f);
    EXPECT_TRUE(timeline.isFinished());
}

TEST_F(DemoTimelineTest, ScenesWithoutDurationOrWithoutFileAndTheEmptyTimeline) {
    // No SceneSetTime: passed over in its first frame, the clock untouched.
    DemoScene& untimed = addScene(0.0f);
    DemoScene& next = addScene(5.0f);
    timeline.start();
    timeline.update(0.5f);
    EXPECT_EQ(untimed.time, 0.0f);
    EXPECT_EQ(timeline.currentIndex, 1);
    EXPECT_EQ(next.time, 0.0f);

    // A scene without a scene file never advances its clock: the timeline stays on it.
    DemoTimeline stuck(renderer);
    stuck.scene(stuck.createScene())->setTimes(1.0f, 0.0f, 1.0f);
    stuck.start();
    for (int i = 0; i < 3; ++i)
        stuck.update(1.0f);
    EXPECT_FALSE(stuck.isFinished());
    EXPECT_EQ(stuck.scene(0)->time, 0.0f);

    // Nothing to play: finished at the first update, no fade quad registered.
    DemoTimeline empty(renderer);
    const size_t quads = renderer.getScreenQuadBatch()->GetQuads().size();
    empty.start();
    EXPECT_EQ(renderer.getScreenQuadBatch()->GetQuads().size(), quads);
    EXPECT_FALSE(empty.isFinished());
    empty.update(0.1f);
    EXPECT_TRUE(empty.isFinished());
    EXPECT_EQ(empty.scene(0), nullptr);
    EXPECT_EQ(empty.scene(-1), nullptr);
}

// Where frame k must show time k/N (captures, the music clock), the scene clock comes from the
// position in double precision and the time past a scene's end carries into the next: the cuts
// fall on the frames they belong to and the frame count is the demo's length times N. Adding up
// 1/60 in single precision and dropping the overrun gave 122 frames for two 1 s scenes.
TEST_F(DemoTimelineTest, SeekShowsEachFramesTimeExactlyAndCarriesTheOverrun) {
    struct Case {
        std::vector<float> durations;
        uint32_t fps;
        std::vector<uint64_t> firstFrames; // of each scene shown
        uint64_t frames;
    };
    const Case cases[] = {
        {{1.0f, 1.0f}, 60, {0, 60}, 120},
        {{0.5f, 1.25f, 2.0f}, 24, {0, 12, 42}, 90},
        {{2.5f, 0.125f, 3.0f}, 25, {0, 63, 66}, 141},
        {{7.5f, 12.25f, 0.75f, 20.0f}, 60, {0, 450, 1185, 1230}, 2430},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fps);
        DemoTimeline t(renderer);
        for (float d : c.durations) {
            DemoScene& s = *t.scene(t.createScene());
            s.setScene(renderer.getScene("scene.scn"), "Camera01");
            s.setTimes(d, 0.0f, d);
        }
        t.start();
        std::vector<uint64_t> firsts;
        uint64_t frame = 0;
        double sceneStart = 0.0;
        for (; frame < 100000; ++frame) {
            const double now = double(frame) / c.fps;
            t.seek(now);
            if (t.isFinished())
                break;
            if (firsts.size() <= size_t(t.currentIndex)) {
                firsts.push_back(frame);
                sceneStart = 0.0;
                for (int32_t i = 0; i < t.currentIndex; ++i)
                    sceneStart += c.durations[size_t(i)];
            }
            // The scene clock is the frame's time less the scene's start.
            ASSERT_EQ(t.scene(t.currentIndex)->time, now - sceneStart) << frame;
            ASSERT_DOUBLE_EQ(t.position(), now);
        }
        EXPECT_EQ(frame, c.frames);
        EXPECT_EQ(firsts, c.firstFrames);
    }

    // A scene shorter than a frame is passed over; one without a scene file holds the timeline.
    DemoTimeline t(renderer);
    for (float d : {0.5f, 0.01f, 1.0f})
        t.scene(t.createScene())->setTimes(d, 0.0f, d);
    t.scene(0)->setScene(renderer.getScene("scene.scn"), "Camera01");
    t.scene(1)->setScene(renderer.getScene("scene.scn"), "Camera01");
    t.start();
    t.seek(0.52);
    EXPECT_EQ(t.currentIndex, 2);
    t.seek(5.0);
    EXPECT_EQ(t.currentIndex, 2);
    EXPECT_FALSE(t.isFinished());
    EXPECT_EQ(t.scene(2)->time, 0.0f);
}

// The frame drawn after a cut shows the new scene at its start time through its own camera,
// not at animation time 0 through the last shot's camera.
TEST_F(DemoTimelineTest, TheFirstFrameOfASceneShowsItsStartPoseThroughItsCamera) {
    const float eye[3] = {100, 100, 100}, target[3] = {0, 0, 0}, up[3] = {0, 1, 0};
    for (const bool exact : {false, true}) {
        SCOPED_TRACE(exact ? "seek" : "update");
        DemoTimeline t(renderer);
        DemoScene& first = *t.scene(t.createScene());
        first.setScene(renderer.getScene("scene.scn"), "none");
        first.setTimes(1.0f, 0.0f, 1.0f);
        DemoScene& second = *t.scene(t.createScene());
        // Animation time 0.5 at its start: the object (and Camera01 on the same track) at x 5.
        second.setScene(renderer.getScene("moving.scn"), "Camera01");
        second.setTimes(1.0f, 0.5f, 1.5f);
        renderer.getCamera()->LookAt(eye, target, up, 0.0f);
        t.start();
        if (exact) {
            t.seek(0.5);
            t.seek(1.0);
        } else {
            t.update(0.5f);
            t.update(0.75f);
        }
        ASSERT_EQ(t.currentIndex, 1);
        EXPECT_EQ(second.time, 0.0f);
        EXPECT_NEAR(second.nodeAnimators[0]->nodes[0]->transform.position.x, 5.0f, 1e-4f);
        EXPECT_NEAR(renderer.getCamera()->GetPosition().x, 5.0f, 1e-4f);
    }
}

// Animation time runs from startTime to endTime over the scene's duration and wraps around
// animations shorter than that; the camera follows the named scene camera.
TEST_F(DemoTimelineTest, AnimationSweepAndSceneCamera) {
    DemoScene& scene = addScene(20.0f, "moving.scn");
    scene.setTimes(20.0f, 5.0f, 15.0f);
    const float eye[3] = {100, 100, 100}, target[3] = {0, 0, 0}, up[3] = {0, 1, 0};
    renderer.getCamera()->LookAt(eye, target, up, 0.0f);
    timeline.start();

    timeline.update(10.0f);
    EXPECT_FLOAT_EQ(scene.animationTime(), 10.0f);
    const NodeAnimator& animator = *scene.nodeAnimators[0];
    EXPECT_FLOAT_EQ(animator.time, 10.0f);
    EXPECT_FLOAT_EQ(scene.lightAnimators[0]->time, 10.0f);
    // The object's track lasts 1 s: animation time 10 wraps to 0.
    const Transform expected = animator.track->evaluate(10.0f, true);
    EXPECT_FLOAT_EQ(animator.nodes[0]->transform.position.x, expected.position.x);

    timeline.update(0.25f); // animation time 10.125, 0.125 into the track
    EXPECT_NEAR(animator.nodes[0]->transform.position.x, 1.25f, 1e-3f);
    // Camera01 rides on the same track.
    EXPECT_NEAR(renderer.getCamera()->GetPosition().x, 1.25f, 1e-3f);
    EXPECT_EQ(renderer.getCamera()->GetPosition().y, 0.0f);
}

TEST_F(DemoTimelineTest, EffectCurvesDriveTheRendererOnTheSceneClock) {
    DemoScene& first = addScene(4.0f);
    first.setTimes(4.0f, 100.0f, 200.0f); // a far-off animation time must not matter
    first.addGlowKey(0.0f, 1.0f, 0.1f, 0.2f);
    first.addGlowKey(2.0f, 3.0f, 0.3f, 0.6f);
    first.addFogKey(0.0f, 0.1f, 0.2f, 0.3f, 500.0f);
    first.addLightFilterKey(0.0f, 0.5f, 0.6f, 0.7f);
    first.addVolumeLightKey(0.0f, 0.0f);
    first.addVolumeLightKey(2.0f, 1.0f);
    addScene(4.0f); // no keys of its own
    timeline.start();

    timeline.update(1.0f);
    EXPECT_FLOAT_EQ(renderer.glowIntensity, 2.0f);
    EXPECT_FLOAT_EQ(renderer.glowBlur, 0.2f);
    EXPECT_FLOAT_EQ(renderer.glowMix, 0.4f);
    EXPECT_FLOAT_EQ(renderer.volumeLightIntensity, 0.5f);
    EXPECT_FLOAT_EQ(renderer.fogDensity, 0.002f);
    const float fog[4] = {0.1f, 0.2f, 0.3f, 1.0f};
    const float filter[4] = {0.5f, 0.6f, 0.7f, 1.0f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(renderer.fogColor[i], fog[i]);
        EXPECT_FLOAT_EQ(renderer.lightFilter[i], filter[i]);
    }

    // After the last key the last value holds; the next scene has no keys and keeps them.
    timeline.update(3.0f);
    EXPECT_EQ(timeline.currentIndex, 1);
    timeline.update(1.0f);
    EXPECT_FLOAT_EQ(renderer.glowIntensity, 3.0f);
    EXPECT_FLOAT_EQ(renderer.glowMix, 0.6f);
    EXPECT_FLOAT_EQ(renderer.volumeLightIntensity, 1.0f);
    EXPECT_FLOAT_EQ(renderer.fogDensity, 0.002f);
    EXPECT_FLOAT_EQ(renderer.lightFilter[2], 0.7f);
}

TEST_F(DemoTimelineTest, FadeQuadCoversTheScreenWithItsOwnBlendingPass) {
    addScene(1.0f).setFades(0.5f, 0.0f);
    timeline.start();
    timeline.update(0.0f);
    const auto& quads = renderer.getScreenQuadBatch()->GetQuads();
    ASSERT_EQ(std::count(quads.begin(), quads.end(), &timeline.fadeOverlay), 1);
    const ScreenQuad& quad = timeline.fadeOverlay;
    EXPECT_EQ(quad.left, -1.0f);
    EXPECT_EQ(quad.top, -1.0f);
    EXPECT_EQ(quad.right, 1.0f);
    EXPECT_EQ(quad.bottom, 1.0f);
    EXPECT_EQ(quad.red + quad.green + quad.blue, 0.0f);
    EXPECT_EQ(quad.alpha, 1.0f);

    ASSERT_NE(quad.pass, nullptr);
    Pass& pass = *quad.pass;
    ASSERT_TRUE(pass.IsTextureStagesEnabled());
    ASSERT_TRUE(pass.IsRenderStatesEnabled());
    EXPECT_FALSE(pass.IsVertexProgramEnabled());
    const TextureStageSet& stages = *pass.GetTextureStages();
    ASSERT_EQ(stages.count, 1);
    const TextureStage& stage = stages.stages[0];
    EXPECT_EQ(stage.colorOp, 2u);
    EXPECT_EQ(stage.colorArgument1, 2u);
    EXPECT_EQ(stage.colorArgument2, 0u);
    EXPECT_EQ(stage.alphaOp, 2u);
    EXPECT_EQ(stage.alphaArgument1, 2u);
    EXPECT_EQ(stage.alphaArgument2, 0u);

    const RenderStateBlock& states = *pass.GetRenderStates();
    const struct {
        RenderState state;
        uint32_t value;
    } expected[] = {
        {RenderState::SourceBlend, uint32_t(BlendFactor::SourceAlpha)},
        {RenderState::DestinationBlend, uint32_t(BlendFactor::InverseSourceAlpha)},
        {RenderState::CullMode, uint32_t(CullMode::None)},
        {RenderState::DepthTest, 0u},
        {RenderState::DepthWrite, 0u},
    };
    int setCount = 0;
    for (bool set : states.isSet)
        setCount += set;
    EXPECT_EQ(setCount, 5);
    for (const auto& e : expected) {
        const int index = static_cast<int>(e.state);
        EXPECT_TRUE(states.isSet[index]) << index;
        EXPECT_EQ(states.values[index], e.value) << index;
    }
}

} // namespace
} // namespace KAZ
