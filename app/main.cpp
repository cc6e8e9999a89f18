// kazdemo [DIR]: plays the demo of the current folder (or of DIR): the script assets/demo.lua
// and the assets beside it, with the shader set from shaders/ beside this executable.

#include "app/Player.h"
#include "platform/window/VideoOutput.h"
#include "render_d3d9/D3D9Module.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

void printUsage(std::FILE* out) {
    std::fputs("Usage: kazdemo [DIR]\n"
               "Plays the demo described by assets/demo.lua, reading every asset from assets/\n"
               "relative to the current folder; with DIR, changes to DIR first. The shader set\n"
               "is read from shaders/ beside this executable.\n"
               "Escape or closing the window ends the demo. Without a display the demo plays\n"
               "headless (offscreen) to its end; KAZ_HEADLESS=1 asks for that too.\n"
               "Exit status: 0 after a normal end, 1 after an engine error report, 2 for bad\n"
               "arguments.\n",
               out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        printUsage(stderr);
        return 2;
    }
    if (argc == 2) {
        if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
            printUsage(stdout);
            return 0;
        }
        if (::chdir(argv[1]) != 0) {
            std::fprintf(stderr, "kazdemo: cannot change to the folder %s: %s\n", argv[1],
                         std::strerror(errno));
            return 2;
        }
    }
    if (KAZ::platform::chooseVideoOutput())
        std::fputs("kazdemo: no display available; playing headless (offscreen).\n", stderr);

    KAZ::RegisterD3D9Module();
    KAZ::Player player;
    return player.run();
}
