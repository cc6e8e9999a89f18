#pragma once

// Runs a program (kazdemo, ffprobe, a script) as a child process and collects what it printed:
// the tests that look at the player from the outside.

#include "scene/SceneTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace KAZ::test {

struct ProgramRun {
    // Exit status, or -1 when the program did not exit normally (a signal, the time limit).
    int status = -1;
    std::string out;
    std::string err;
    double seconds = 0.0;
    // When a SignalWhen was sent, seconds after the start; else -1.
    double signalSeconds = -1.0;
};

// Changes to the test's own environment for the child: a value sets the variable, nullopt
// removes it. For a name given twice, the later change counts.
using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Headless and silent: the offscreen video driver, the dummy audio driver, and KAZ_HEADLESS
// (the OpenGL layer's surfaceless context).
inline EnvironmentChanges headless() {
    return {{"KAZ_HEADLESS", "1"}, {"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}};
}

inline std::string readTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A signal sent to the program `delay` after `marker` appears on its standard output or error
// (or, when `ready` is given, once it answers true), `count` times 20 ms apart: to the program
// alone, or, with `toGroup`, as a terminal sends Ctrl+C, to its whole process group (the program
// runs in a group of its own, with the children it leaves there).
struct SignalWhen {
    SignalWhen(int signal, std::string marker, std::chrono::milliseconds delay = {},
               std::function<bool()> ready = {}, int count = 1)
        : signal(signal), marker(std::move(marker)), delay(delay), ready(std::move(ready)),
          count(count) {}
    int signal = 0;
    std::string marker;
    std::chrono::milliseconds delay{0};
    std::function<bool()> ready;
    int count = 1;
    bool toGroup = false;
};

// Runs `program` with `arguments` in the test's environment changed by `changes` (the
// sanitizer settings pass on); its standard output and error are collected through files in
// `scratch`. A program still running after `timeLimit` is killed and the test fails.
inline ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                             const EnvironmentChanges& changes, const TempFolder& scratch,
                             std::chrono::seconds timeLimit = std::chrono::seconds(120),
                             const std::optional<SignalWhen>& signal = std::nullopt) {
    std::map<std::string, std::optional<std::string>> changed;
    for (const auto& [name, value] : changes)
        changed[name] = value;
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable = *entry;
        if (!changed.count(variable.substr(0, variable.find('='))))
            variables.push_back(variable);
    }
    for (const auto& [name, value] : changed)
        if (value)
            variables.push_back(name + "=" + *value);
    std::vector<char*> envp;
    for (std::string& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    const std::string outPath = scratch.file("out.txt"), errPath = scratch.file("err.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = -1;
    const int spawned =
        posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ProgramRun result;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program;
        return result;
    }
    int status = 0;
    std::optional<std::chrono::steady_clock::time_point> markerSeen;
    bool signalled = false;
    while (::waitpid(child, &status, WNOHANG) != child) {
        if (signal && !signalled) {
            if (!markerSeen &&
                (signal->ready ? signal->ready()
                               : (readTextFile(outPath).find(signal->marker) != std::string::npos ||
                                  readTextFile(errPath).find(signal->marker) != std::string::npos)))
                markerSeen = std::chrono::steady_clock::now();
            if (markerSeen && std::chrono::steady_clock::now() - *markerSeen >= signal->delay) {
                for (int k = 0; k < signal->count; ++k) {
                    if (k > 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    if (signal->toGroup)
                        ::killpg(child, signal->signal);
                    else
                        ::kill(child, signal->signal);
                }
                signalled = true;
                result.signalSeconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            }
        }
        if (std::chrono::steady_clock::now() - start > timeLimit) {
            ::killpg(child, SIGKILL);
            ::waitpid(child, &status, 0);
            ADD_FAILURE() << program << " did not end within " << timeLimit.count() << " s";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    result.out = readTextFile(outPath);
    result.err = readTextFile(errPath);
    return result;
}

} // namespace KAZ::test
