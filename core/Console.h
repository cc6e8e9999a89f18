#pragma once

#include <functional>
#include <memory>
#include <string>

namespace KAZ {

namespace platform {
class ConsoleWindow;
}

// The engine console: collects text from the start of the program and shows it in its window
// when a report has to be shown. One console exists per process (`instance`).
class Console {
public:
    using WindowFactory = std::function<std::unique_ptr<platform::ConsoleWindow>()>;

    static constexpr const char* kBanner = " *** Kazmir Engine 1.5 ***\r\n\r\n";

    // The window is created by `makeWindow` when the console first opens.
    explicit Console(WindowFactory makeWindow);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    static Console& instance();

    // Appends " - ", the line and "\r\n"; an open window shows the whole text again.
    void write(const char* line);
    void open();
    void close();
    // Echoes the text not yet echoed to standard error, then waits for "Ok".
    void runModalLoop();

    bool isOpen() const { return open_; }
    const std::string& text() const { return text_; }

private:
    WindowFactory makeWindow_;
    std::unique_ptr<platform::ConsoleWindow> window_;
    bool open_ = false;
    std::string text_ = kBanner;
    size_t echoed_ = 0;
};

} // namespace KAZ
