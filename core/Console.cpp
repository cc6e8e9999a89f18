#include "core/Console.h"

#include "core/TerminalText.h"

#include "platform/window/ConsoleWindow.h"

#include <cstdio>

namespace KAZ {

Console::Console(WindowFactory makeWindow) : makeWindow_(std::move(makeWindow)) {}

Console::~Console() {
    close();
}

Console& Console::instance() {
    static Console console(platform::createConsoleWindow);
    return console;
}

void Console::write(const char* line) {
    text_ += " - ";
    text_ += line;
    text_ += "\r\n";
    if (open_)
        window_->setText(text_);
}

void Console::open() {
    if (open_)
        return;
    if (!window_)
        window_ = makeWindow_();
    window_->open(text_);
    open_ = true;
}

void Console::close() {
    if (!open_)
        return;
    window_->close();
    open_ = false;
}

void Console::runModalLoop() {
    // Someone starting the program from a terminal expects the report there too, and on a
    // machine without a display it is the only place it appears.
    if (echoed_ < text_.size()) {
        std::string pending;
        for (size_t i = echoed_; i < text_.size(); ++i)
            if (text_[i] != '\r')
                pending += text_[i];
        // A report may quote a demo's own text (a file name its script chose).
        writeText(stderr, pending, true);
        std::fflush(stderr);
        echoed_ = text_.size();
    }
    if (window_)
        window_->runModalLoop();
}

} // namespace KAZ
