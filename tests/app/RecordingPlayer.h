#pragma once

// The whole player in process on the recording device, window system and sound library, with
// the real renderer, script and timeline: a scratch asset folder holding a small scene file
// ("scene.scn"), and a counter that moves 0.25 s between two readings.

#include "app/Player.h"
#include "platform/sound/RecordingSoundLibrary.h"
#include "platform/window/RecordingWindowSystem.h"
#include "scene/SceneTestSupport.h"
#include "sound/SoundSystem.h"
#include "tools/SceneFileWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace KAZ::test {

class RecordingPlayerTest : public ::testing::Test {
protected:
    RecordingPlayerTest() {
        platform::setWindowSystem(&windows);
        SoundSystem::useLibrary(&sound);
        windows.frequency = 1000;
        windows.counterStep = 250;
        folder.write("scene.scn", SceneFileWriter::write(smallScene()));
        // The music the tests' scripts name: the player opens it (the recording library is
        // handed the open file and reads nothing).
        for (const char* music : {"first.ogg", "second.ogg", "a.ogg", "b.ogg", "music.ogg"})
            folder.write(music, {'O', 'g', 'g', 'S'});
        useTheScratchFolder(player);
    }
    ~RecordingPlayerTest() override {
        SoundSystem::shutdown();
        SoundSystem::useLibrary(nullptr);
        platform::setWindowSystem(nullptr);
    }

    // The shader set of the source tree and the scratch folder as the asset folder.
    void useTheScratchFolder(Player& p) const {
        p.renderer().shaderFolder = std::string(KAZ_SOURCE_DIR) + "/shaders/";
        p.assetFolder = folder.prefix();
    }

    void writeScript(const std::string& text) const {
        folder.write("demo.lua", std::vector<uint8_t>(text.begin(), text.end()));
    }

    RecordingModule module;
    platform::RecordingWindowSystem windows;
    platform::RecordingSoundLibrary sound;
    TempFolder folder;
    Player player;
};

} // namespace KAZ::test
