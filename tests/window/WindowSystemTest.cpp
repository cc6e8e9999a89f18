#include <SDL.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/window/RecordingWindowSystem.h"
#include "platform/window/SdlWindowSystem.h"

using namespace KAZ::platform;

namespace {

// The framework builds a new fixture for each test, so no window or handle carries over from one
// test to the next.
class SdlWindowSystemTest : public ::testing::Test {
protected:
    SdlWindowSystem system;
};

// Fills in the key code, modifiers and state and leaves the scancode and window id at zero, so the
// translation has just the key code to go by. SDL copies the event into its queue, so the local
// may go out of scope.
void pushKey(SDL_Keycode key, bool down, Uint16 modifiers = KMOD_NONE) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.keysym.sym = key;
    event.key.keysym.mod = modifiers;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    SDL_PushEvent(&event);
}

// Starts from an empty list, so the result holds just what this pump delivered. Taking the base
// class lets it serve both implementations.
std::vector<WindowEvent> pump(WindowSystem& system) {
    std::vector<WindowEvent> events;
    system.pumpMessages(events);
    return events;
}

} // namespace

TEST_F(SdlWindowSystemTest, EscapeDownProducesQuitOtherKeysDoNot) {
    WindowHandle window =
        system.createWindow("Kazmirs Engine 1.5 - Direct3D9 render module", 64, 48, false);
    ASSERT_NE(window, 0u);
    pump(system); // window-shown and focus events
    pushKey(SDLK_a, true);
    // Releasing Escape must not quit; pressing it does.
    pushKey(SDLK_ESCAPE, false);
    EXPECT_FALSE(containsQuit(pump(system)));

    pushKey(SDLK_ESCAPE, true);
    std::vector<WindowEvent> events = pump(system);
    // Quit is added after the key press and does not replace it, so a listener still sees the
    // Escape itself.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, WindowEventType::KeyDown);
    EXPECT_EQ(events[0].key, KeyEscape);
    EXPECT_EQ(events[1].type, WindowEventType::Quit);
    EXPECT_TRUE(pump(system).empty()); // everything pending was removed
}

// The player's keys arrive as the engine's virtual-key numbers, with Shift.
TEST_F(SdlWindowSystemTest, KeysArriveAsVirtualKeyNumbers) {
    // Letters arrive as capitals: SDL's code for the A key is 'a', the engine's is 'A'. The last
    // entry shows that a key without an engine number still produces a KeyDown, with key 0.
    const std::vector<std::pair<SDL_Keycode, int32_t>> keys = {{SDLK_SPACE, KeySpace},
                                                               {SDLK_LEFT, KeyLeft},
                                                               {SDLK_RIGHT, KeyRight},
                                                               {SDLK_COMMA, KeyComma},
                                                               {SDLK_PERIOD, KeyPeriod},
                                                               {SDLK_HOME, KeyHome},
                                                               {SDLK_F12, KeyF12},
                                                               {SDLK_TAB, KeyTab},
                                                               {SDLK_F1, KeyF1},
                                                               {SDLK_a, 'A'},
                                                               {SDLK_7, '7'},
                                                               {SDLK_CAPSLOCK, 0}};
    for (const auto& [sdl, code] : keys)
        pushKey(sdl, true);
    // Right is pressed a second time, now with Shift, so the last event differs from the earlier
    // one in its shift flag alone.
    pushKey(SDLK_RIGHT, true, KMOD_LSHIFT);
    std::vector<WindowEvent> events;
    // Other kinds of event may share the queue, so the count is taken over key presses.
    for (const WindowEvent& event : pump(system))
        if (event.type == WindowEventType::KeyDown)
            events.push_back(event);
    // Twelve table entries and the shifted press make 13. This must be an ASSERT, since the loop
    // below indexes by the table's size.
    ASSERT_EQ(events.size(), keys.size() + 1);
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(events[i].key, keys[i].second) << i;
        EXPECT_FALSE(events[i].shift) << i;
    }
    EXPECT_EQ(events.back().key, KeyRight);
    EXPECT_TRUE(events.back().shift);
}

TEST_F(SdlWindowSystemTest, ClosingTheWindowProducesQuit) {
    WindowHandle window = system.createWindow("t", 32, 32, false);
    ASSERT_NE(window, 0u);
    // Removes the events of window creation, so that the count of two below is exact.
    pump(system);
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_CLOSE;
    // SDL identifies the window by its own id, which the system has to turn back into the handle
    // that createWindow returned.
    event.window.windowID = SDL_GetWindowID(system.sdlWindow(window));
    SDL_PushEvent(&event);
    std::vector<WindowEvent> events = pump(system);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, WindowEventType::Close);
    EXPECT_EQ(events[0].window, window);
    EXPECT_EQ(events[1].type, WindowEventType::Quit);

    // A Quit that is posted directly comes out at the next pump, without any window event.
    system.postQuit();
    EXPECT_TRUE(containsQuit(pump(system)));
}

TEST_F(SdlWindowSystemTest, WindowsAreCreatedResizedAndDestroyed) {
    WindowHandle window = system.createWindow("t", 80, 60, false);
    ASSERT_NE(window, 0u);
    int width = 0, height = 0;
    system.getDrawableSize(window, width, height);
    EXPECT_EQ(width, 80);
    EXPECT_EQ(height, 60);
    // The new size has to be readable at once, with no pump in between.
    system.setWindowRect(window, 0, 0, 100, 50);
    system.getDrawableSize(window, width, height);
    EXPECT_EQ(width, 100);
    EXPECT_EQ(height, 50);
    system.destroyWindow(window);
    EXPECT_EQ(system.sdlWindow(window), nullptr);
    system.destroyWindow(window); // harmless twice
    // width still holds 100 from the earlier call, so reading 0 proves that the call writes a size
    // for a destroyed window too.
    system.getDrawableSize(window, width, height);
    EXPECT_EQ(width, 0);
}

TEST_F(SdlWindowSystemTest, CounterIsMonotonicWithAFrequency) {
    // More than 1000 ticks a second, so the 2 ms delay at the end must move the counter on.
    EXPECT_GT(system.counterFrequency(), 1000u);
    uint64_t previous = system.counter();
    for (int i = 0; i < 1000; ++i) {
        uint64_t now = system.counter();
        // Two reads may fall within the same tick, so equal values are allowed here.
        ASSERT_GE(now, previous);
        previous = now;
    }
    SDL_Delay(2);
    EXPECT_GT(system.counter(), previous);
}

TEST_F(SdlWindowSystemTest, ExecutablePathNamesThisTest) {
    std::filesystem::path path = system.executablePath();
    // Tied to the name of the test executable; renaming that target means changing this string.
    EXPECT_EQ(path.filename(), "test_window");
    EXPECT_TRUE(path.is_absolute());
}

TEST_F(SdlWindowSystemTest, DisplayModesHaveSizesAndOnlyKnownDepths) {
    // A machine that reports no modes passes, as the inner loop then has nothing to check.
    for (int bits : {16, 32})
        for (int i = 0; i < system.displayModeCount(bits); ++i) {
            VideoMode mode = system.displayMode(bits, i);
            EXPECT_GT(mode.width, 0);
            EXPECT_GT(mode.height, 0);
        }
    // An unsupported depth counts as having no modes, and an index out of range gives a mode of
    // width 0.
    EXPECT_EQ(system.displayModeCount(8), 0);
    EXPECT_EQ(system.displayMode(32, -1).width, 0);
}

TEST(RecordingWindowSystem, QueuesQuitAfterEscapeAndCloseLikeTheRealOne) {
    RecordingWindowSystem system;
    system.pushEvent({WindowEventType::KeyDown, 'A', 1});
    system.pushEvent({WindowEventType::KeyDown, KeyEscape, 1});
    system.pushEvent({WindowEventType::Close, 0, 1});
    std::vector<WindowEvent> events = pump(system);
    // Three events become five: the A key, Escape, Quit, Close, Quit. The two Quits therefore
    // stand at positions 2 and 4.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[2].type, WindowEventType::Quit);
    EXPECT_EQ(events[4].type, WindowEventType::Quit);
    EXPECT_TRUE(pump(system).empty());

    EXPECT_EQ(system.counter(), 0u);
    EXPECT_EQ(system.counter(), 1000u);
    system.showCursor(false);
    EXPECT_FALSE(system.cursorVisible);
    // Calls are logged as text, with the flag printed as a number.
    EXPECT_EQ(system.calls.back(), "showCursor(0)");
}
