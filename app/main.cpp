// kazdemo [OPTIONS] [DIR]: plays the demo of the current folder (or of DIR): the script
// assets/demo.lua and the assets beside it, with the shader set from shaders/ beside this
// executable. Options choose the window, capture the demo to pictures or a video, start later,
// loop and report statistics (kazdemo --help).

#include "app/FrameCapture.h"
#include "app/ModelViewer.h"
#include "app/Player.h"
#include "app/PlayerOptions.h"
#include "app/StopSignals.h"
#include "core/Exception.h"
#include "platform/window/VideoOutput.h"
#include "render_d3d9/D3D9Module.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    KAZ::PlayerOptions options;
    try {
        options = KAZ::parsePlayerOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const KAZ::OptionError& error) {
        std::fprintf(stderr, "kazdemo: %s\n", error.what());
        return 2;
    }
    if (options.help) {
        std::fputs(KAZ::playerUsage(), stdout);
        return 0;
    }
    if (options.checkDisplay) {
        const KAZ::platform::VideoOutput output = KAZ::platform::chooseVideoOutput();
        std::printf("%s\n", output.window ? ("window: " + output.description).c_str()
                                          : ("no window: " + output.description).c_str());
        return output.window ? 0 : 1;
    }
    // A capture path is taken from where kazdemo was started, not from the demo's folder.
    if (options.capturing()) {
        const bool folder = options.captureToFolder();
        options.capture = std::filesystem::absolute(options.capture).lexically_normal().string();
        if (folder && options.capture.back() != '/')
            options.capture += '/';
    }
    // Before changing to the demo's folder, and only in absolute folders of PATH: a demo must
    // not be able to ship a program that a capture would run as the encoder.
    if (options.capturing() && !options.captureToFolder()) {
        options.encoder = KAZ::findProgramOnPath("ffmpeg");
        if (options.encoder.empty()) {
            std::fprintf(stderr,
                         "kazdemo: ffmpeg not found: --capture %s needs the ffmpeg program in a "
                         "folder of PATH "
                         "given as a full path (Debian package ffmpeg); --capture DIR/ writes "
                         "PNG files without it\n",
                         options.capture.c_str());
            return 1;
        }
    }
    // Installed before SDL starts, so SDL leaves SIGINT and SIGTERM to the player; and before
    // a model is converted for --view, so a signal then ends the conversion and the preview's
    // folder goes with it.
    KAZ::installStopSignals();

    std::unique_ptr<KAZ::ModelViewer> viewer;
    if (!options.view.empty()) {
        try {
            viewer = std::make_unique<KAZ::ModelViewer>(options);
        } catch (const KAZ::Exception& error) {
            if (const int signal = KAZ::stopSignal())
                return KAZ::exitStatusForSignal(signal);
            std::fprintf(stderr, "kazdemo: %s: %s\n", error.error.c_str(),
                         error.description.c_str());
            return 1;
        }
        if (const int signal = KAZ::stopSignal())
            return KAZ::exitStatusForSignal(signal);
    }
    // F12 pictures go where kazdemo was started, not into the demo's folder.
    std::error_code noFolder;
    const std::string startFolder = std::filesystem::current_path(noFolder).string();
    if (!options.folder.empty() && ::chdir(options.folder.c_str()) != 0) {
        std::fprintf(stderr, "kazdemo: cannot change to the folder %s: %s\n",
                     options.folder.c_str(), std::strerror(errno));
        return 2;
    }
    if (options.capturing() || options.info) {
        // A capture is drawn offscreen and heard by nobody: the music goes into the video.
        // --info draws nothing at all.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    } else if (const KAZ::platform::VideoOutput output = KAZ::platform::chooseVideoOutput();
               output.probed) {
        // Said once, so a user who sees no window knows why.
        if (output.window)
            std::fprintf(stderr, "kazdemo: playing in %s.\n", output.description.c_str());
        else
            std::fprintf(stderr, "kazdemo: no display available (%s); playing headless.\n",
                         output.description.c_str());
    }

    KAZ::RegisterD3D9Module();
    KAZ::Player player;
    player.options = options;
    player.screenshotFolder = startFolder;
    const int status = player.run();
    if (options.stats) {
        std::fputs(KAZ::qualityReport(options).c_str(), stderr);
        std::fputs(player.statsReport().c_str(), stderr);
    }
    if (const int signal = KAZ::stopSignal())
        return KAZ::exitStatusForSignal(signal);
    return status;
}
