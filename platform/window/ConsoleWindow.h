#pragma once

#include <memory>
#include <string>
#include <vector>

namespace KAZ::platform {

// The window in which the engine console shows its text: a read-only text above an "Ok" button.
class ConsoleWindow {
public:
    virtual ~ConsoleWindow() = default;
    // Creates and shows the window with `text`.
    virtual void open(const std::string& text) = 0;
    // Replaces the shown text.
    virtual void setText(const std::string& text) = 0;
    virtual void close() = 0;
    // Returns once the user has pressed "Ok". Closing the window does not end the wait.
    virtual void runModalLoop() = 0;
};

// A modal SDL message box when a display is available, otherwise the headless window.
std::unique_ptr<ConsoleWindow> createConsoleWindow();

// For machines without a display: nobody could press "Ok", so the modal loop returns at once.
// The console itself echoes its text to standard error.
class HeadlessConsoleWindow : public ConsoleWindow {
public:
    void open(const std::string&) override {}
    void setText(const std::string&) override {}
    void close() override {}
    void runModalLoop() override {}
};

// Records what the console asked of its window, for tests.
class RecordingConsoleWindow : public ConsoleWindow {
public:
    void open(const std::string& text) override;
    void setText(const std::string& text) override;
    void close() override;
    void runModalLoop() override;

    std::vector<std::string> calls; // "open", "setText", "close", "runModalLoop"
    std::string shownText;
};

} // namespace KAZ::platform
