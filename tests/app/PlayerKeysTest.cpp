// The live player's keys through the recording window system: each case presses its keys in
// the first frame of a 30 s demo with music started at --start and looks at the player after
// that frame: paused or not, the demo time, where the music was moved, its pauses.

#include "app/PlayerKeys.h"
#include "RecordingPlayer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace KAZ {
namespace {

using platform::WindowEvent;
using platform::WindowEventType;

WindowEvent press(int32_t key, bool shift = false) {
    return {WindowEventType::KeyDown, key, 1, shift};
}

// The system's repeat of a held key.
WindowEvent repeat(int32_t key) {
    return {WindowEventType::KeyDown, key, 1, false, true};
}

class PlayerKeysTest : public test::RecordingPlayerTest {
protected:
    struct After {
        bool paused = false;
        double time = 0.0;
        // The music's last position set after start-up; none when it was not moved.
        std::optional<double> music;
        std::vector<std::string> pauses; // setPaused calls after start-up
        bool statusShown = false;
        bool keysShown = false;
        uint64_t frames = 0;
    };

    // `keys` arrive at the first pump, Escape at the second; the state is taken after the
    // first frame.
    After pressIn(const std::vector<WindowEvent>& keys, double start) {
        writeScript("CreateScene() SceneLoadScene(0, 'scene.scn', 'Camera01')\n"
                    "SceneSetTime(0, 30, 0, 1) SetMusic('music.ogg')\n");
        Player p;
        useTheScratchFolder(p);
        p.options.start = start;
        sound.calls.clear();
        size_t startUpCalls = 0;
        int pumps = 0;
        windows.onPump = [&] {
            if (++pumps == 1) {
                startUpCalls = sound.calls.size();
                for (const WindowEvent& key : keys)
                    windows.pushEvent(key);
            } else if (pumps == 2) {
                windows.pushEvent(press(platform::KeyEscape));
            }
        };
        After after;
        p.frameDrawn = [&](uint64_t count) {
            if (count != 1)
                return;
            after.paused = p.paused;
            after.time = p.timeline().position();
            after.statusShown = p.statusShown;
            after.keysShown = p.keysShown;
        };
        EXPECT_EQ(p.run(), 0);
        after.frames = p.framesDrawn;
        for (size_t i = startUpCalls; i < sound.calls.size(); ++i) {
            const std::string& call = sound.calls[i];
            if (call.rfind("setPosition(3,", 0) == 0)
                after.music = std::stod(call.substr(14));
            if (call.rfind("setPaused(", 0) == 0)
                after.pauses.push_back(call);
        }
        return after;
    }
};

TEST_F(PlayerKeysTest, KeysPauseSeekAndStepWithTheMusic) {
    using namespace platform;
    const double frame = 1.0 / 60.0;
    const std::vector<std::string> paused = {"setPaused(3,1)"};
    struct Case {
        const char* what;
        double start;
        std::vector<WindowEvent> keys;
        bool paused;
        double time;
        std::optional<double> music;
        std::vector<std::string> pauses;
    };
    const std::vector<Case> cases = {
        // Playing, the first frame advances by the counter's step of 0.25 s.
        {"no key", 10, {}, false, 10.25, std::nullopt, {}},
        {"Space pauses picture and music", 10, {press(KeySpace)}, true, 10, std::nullopt, paused},
        {"Space twice resumes",
         10,
         {press(KeySpace), press(KeySpace)},
         false,
         10.25,
         std::nullopt,
         {"setPaused(3,1)", "setPaused(3,0)"}},
        {"Right: 5 s forward", 10, {press(KeySpace), press(KeyRight)}, true, 15, 15, paused},
        {"Shift+Right: 1 s forward",
         10,
         {press(KeySpace), press(KeyRight, true)},
         true,
         11,
         11,
         paused},
        {"Left: 5 s back", 10, {press(KeySpace), press(KeyLeft)}, true, 5, 5, paused},
        {"Shift+Left: 1 s back", 10, {press(KeySpace), press(KeyLeft, true)}, true, 9, 9, paused},
        {"back twice, forward once",
         10,
         {press(KeySpace), press(KeyLeft), press(KeyLeft), press(KeyRight)},
         true,
         5,
         5,
         paused},
        {"Left near the start stops at 0",
         3,
         {press(KeySpace), press(KeyLeft)},
         true,
         0,
         0,
         paused},
        {"Right near the end stops a frame short",
         28,
         {press(KeySpace), press(KeyRight)},
         true,
         30 - frame,
         30 - frame,
         paused},
        {"period: one frame forward",
         10,
         {press(KeySpace), press(KeyPeriod)},
         true,
         10 + frame,
         10 + frame,
         paused},
        {"comma: one frame back",
         10,
         {press(KeySpace), press(KeyComma)},
         true,
         10 - frame,
         10 - frame,
         paused},
        {"period while playing does nothing",
         10,
         {press(KeyPeriod)},
         false,
         10.25,
         std::nullopt,
         {}},
        {"Home: back to the start time",
         10,
         {press(KeySpace), press(KeyRight), press(KeyHome)},
         true,
         10,
         10,
         paused},
        {"a seek while playing plays on from there", 10, {press(KeyLeft)}, false, 5.25, 5, {}},
        // A held key: the toggles act on its first press only, seeks and steps repeat.
        {"Space held pauses once",
         10,
         {press(KeySpace), repeat(KeySpace), repeat(KeySpace)},
         true,
         10,
         std::nullopt,
         paused},
        {"Right held seeks on every repeat",
         10,
         {press(KeySpace), press(KeyRight), repeat(KeyRight)},
         true,
         20,
         20,
         paused},
        {"period held steps on every repeat",
         10,
         {press(KeySpace), press(KeyPeriod), repeat(KeyPeriod)},
         true,
         10 + 2 * frame,
         10 + 2 * frame,
         paused},
        {"Home held goes back once",
         10,
         {press(KeySpace), press(KeyRight), press(KeyHome), press(KeyRight), repeat(KeyHome)},
         true,
         15,
         15,
         paused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const After after = pressIn(c.keys, c.start);
        EXPECT_EQ(after.paused, c.paused);
        EXPECT_NEAR(after.time, c.time, 1e-3);
        ASSERT_EQ(after.music.has_value(), c.music.has_value());
        if (c.music) {
            EXPECT_NEAR(*after.music, *c.music, 1e-3);
        }
        EXPECT_EQ(after.pauses, c.pauses);
        EXPECT_EQ(after.frames, 2u);
    }
}

TEST_F(PlayerKeysTest, TabAndF1ShowTheStatusAndTheKeysAndF12NeedsAPictureToReadBack) {
    using namespace platform;
    After after = pressIn({press(KeyTab), press(KeyF1)}, 0);
    EXPECT_TRUE(after.statusShown);
    EXPECT_TRUE(after.keysShown);
    after = pressIn({press(KeyTab), press(KeyTab), press(KeyF1)}, 0);
    EXPECT_FALSE(after.statusShown);
    EXPECT_TRUE(after.keysShown);
    // Held, Tab and F1 toggle once.
    after = pressIn({press(KeyTab), repeat(KeyTab), press(KeyF1), repeat(KeyF1), repeat(KeyF1)}, 0);
    EXPECT_TRUE(after.statusShown);
    EXPECT_TRUE(after.keysShown);
    // The recording device has no pixels: F12 is reported and play goes on.
    testing::internal::CaptureStderr();
    after = pressIn({press(KeyF12)}, 0);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("cannot save"));
    EXPECT_EQ(after.frames, 2u);
    // Held, F12 tries one picture, not one per repeat.
    testing::internal::CaptureStderr();
    pressIn({press(KeyF12), repeat(KeyF12), repeat(KeyF12)}, 0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("cannot save"), said.rfind("cannot save")) << said;
}

// --watch --loop, paused: a change that makes the demo shorter than the time it stands at
// reloads it past its new end, so it starts again; picture and music both wait at the start.
TEST_F(PlayerKeysTest, AReloadPastTheNewEndWhilePausedKeepsTheMusicPaused) {
    writeScript("CreateScene() SceneLoadScene(0, 'scene.scn', 'Camera01')\n"
                "SceneSetTime(0, 30, 0, 1) SetMusic('music.ogg')\n");
    Player p;
    useTheScratchFolder(p);
    p.options.start = 10;
    p.options.watch = true;
    p.options.loop = true;
    p.watchInterval = 0.0;
    int pumps = 0;
    windows.onPump = [&] {
        if (++pumps == 1)
            windows.pushEvent(press(platform::KeySpace));
    };
    std::vector<double> positions;
    p.frameDrawn = [&](uint64_t count) {
        positions.push_back(p.timeline().position());
        if (count == 1)
            writeScript("CreateScene() SceneLoadScene(0, 'scene.scn', 'Camera01')\n"
                        "SceneSetTime(0, 5, 0, 1) SetMusic('music.ogg')\n");
        if (count == 3)
            p.quitRequested = true;
    };
    testing::internal::CaptureStderr();
    EXPECT_EQ(p.run(), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.reloads, 1u) << said;
    EXPECT_TRUE(p.paused);
    ASSERT_EQ(positions.size(), 3u);
    EXPECT_NEAR(positions[0], 10.0, 1e-3);
    EXPECT_NEAR(positions[2], 0.0, 1e-3);
    // The music was started again from its start for the new pass, and paused with it.
    size_t lastPlay = 0;
    for (size_t i = 0; i < sound.calls.size(); ++i)
        if (sound.calls[i].rfind("streamPlay(", 0) == 0)
            lastPlay = i;
    ASSERT_GT(lastPlay, 0u);
    EXPECT_NE(std::find(sound.calls.begin() + static_cast<ptrdiff_t>(lastPlay), sound.calls.end(),
                        "setPaused(3,1)"),
              sound.calls.end());
}

TEST(PlayerKeyActionTest, OnlyKeyPressesHaveActions) {
    EXPECT_EQ(keyAction({WindowEventType::KeyUp, platform::KeySpace, 1}).kind,
              KeyAction::Kind::None);
    EXPECT_EQ(keyAction({WindowEventType::KeyDown, 'A', 1}).kind, KeyAction::Kind::None);
    EXPECT_EQ(keyAction(press(platform::KeyEscape)).kind, KeyAction::Kind::None);
}

} // namespace
} // namespace KAZ
