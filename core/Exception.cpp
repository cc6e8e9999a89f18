/*
 * Turns an error into console text and, through show, a window that blocks until it is
 * acknowledged. FatalError does this from its own constructor, so creating one ends the program.
 */
#include "core/Exception.h"

#include "core/Console.h"

#include <cstdlib>

namespace KAZ {

Exception::Exception() : title("EXCEPTION") {}

Exception::Exception(std::string module, std::string error, std::string description)
    : module(std::move(module)), title("EXCEPTION"), error(std::move(error)),
      description(std::move(description)) {}

Exception::~Exception() = default;

void Exception::writeReport() const {
    Console& console = Console::instance();
    console.write("*******************************************");
    console.write(title.c_str());
    if (!module.empty())
        console.write(("  Module:       " + module).c_str());
    if (!error.empty())
        console.write(("  Error:       " + error).c_str());
    if (!description.empty())
        console.write(("  description: " + description).c_str());
}

void Exception::show() const {
    writeReport();
    Console& console = Console::instance();
    if (!console.isOpen())
        console.open();
    console.runModalLoop();
}

FatalError::FatalError(std::string module, std::string error, std::string description)
    : Exception(std::move(module), std::move(error), std::move(description)) {
    // Must precede show: the base constructor has set "EXCEPTION", and the report prints the
    // current title.
    title = "FATAL ERROR";
    show();
    // Static objects such as the console are still destroyed; locals of the calling functions are
    // not.
    std::exit(0);
}

FatalError::~FatalError() = default;

} // namespace KAZ
