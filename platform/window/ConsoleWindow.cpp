#include "platform/window/ConsoleWindow.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>

namespace KAZ::platform {

namespace {

constexpr const char* kTitle = "Kazmir Engine 1.5";

// The console shows its report in a modal message box whose only button is "Ok". A message
// box blocks until it is answered, so the text is shown when the modal loop runs.
class SdlConsoleWindow : public ConsoleWindow {
public:
    ~SdlConsoleWindow() override { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

    void open(const std::string& text) override { text_ = text; }
    void setText(const std::string& text) override { text_ = text; }
    void close() override {}

    void runModalLoop() override {
        const SDL_MessageBoxButtonData ok = {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, kOkId, "Ok"};
        const std::string shown = withoutCarriageReturns(text_);
        SDL_MessageBoxData box{};
        box.flags = SDL_MESSAGEBOX_ERROR;
        box.title = kTitle;
        box.message = shown.c_str();
        box.numbuttons = 1;
        box.buttons = &ok;
        // Closing the box answers -1: only "Ok" ends the wait. A box that cannot be shown at
        // all ends it too, or the program would never end.
        int pressed = -1;
        while (pressed != kOkId) {
            if (SDL_ShowMessageBox(&box, &pressed) != 0)
                return;
        }
    }

private:
    static constexpr int kOkId = 1;

    static std::string withoutCarriageReturns(const std::string& text) {
        std::string out;
        out.reserve(text.size());
        for (char c : text)
            if (c != '\r')
                out += c;
        return out;
    }

    std::string text_;
};

bool displayAvailable() {
    if (const char* headless = std::getenv("KAZ_HEADLESS");
        headless && *headless && std::strcmp(headless, "0") != 0)
        return false;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool real =
        driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
    if (!real)
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return real;
}

} // namespace

std::unique_ptr<ConsoleWindow> createConsoleWindow() {
    if (displayAvailable())
        return std::make_unique<SdlConsoleWindow>();
    return std::make_unique<HeadlessConsoleWindow>();
}

void RecordingConsoleWindow::open(const std::string& text) {
    calls.push_back("open");
    shownText = text;
}

void RecordingConsoleWindow::setText(const std::string& text) {
    calls.push_back("setText");
    shownText = text;
}

void RecordingConsoleWindow::close() {
    calls.push_back("close");
}
void RecordingConsoleWindow::runModalLoop() {
    calls.push_back("runModalLoop");
}

} // namespace KAZ::platform
