#pragma once

#include <string>

namespace KAZ {

// The engine's one error type: thrown by value, caught only by the entry point, which shows
// the report in the console window.
class Exception {
public:
    Exception();
    Exception(std::string module, std::string error, std::string description);
    Exception(const Exception&) = default;
    Exception& operator=(const Exception&) = default;
    virtual ~Exception();

    // Appends the report lines to the console text without opening the window.
    void writeReport() const;
    // Writes the report, opens the console if needed and waits for "Ok".
    void show() const;

    std::string module;
    std::string title;
    std::string error;
    std::string description;
};

// An error the engine cannot unwind from: the constructor reports, waits for "Ok" and ends
// the process with status 0. It never returns.
class FatalError : public Exception {
public:
    [[noreturn]] FatalError(std::string module, std::string error, std::string description);
    ~FatalError() override;
};

} // namespace KAZ
