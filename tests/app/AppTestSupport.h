#pragma once

// The application's pieces on the recording device: a scene renderer initialised with the
// demo's settings and the shader set of the source tree, a timeline, and a scratch folder that
// serves as the asset folder, holding a small scene file and the script under test.

#include "app/DemoScript.h"
#include "app/DemoTimeline.h"
#include "core/EngineSettings.h"
#include "renderer/SceneRenderer.h"
#include "scene/SceneTestSupport.h"
#include "tools/SceneFileWriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace KAZ::test {

inline std::vector<uint8_t> textBytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// smallScene with its object animated over a whole second: x runs from 0 at time 0 to 10 at
// time 1 (keys every 0.1 s, as scene files sample them).
inline SceneFileData movingScene() {
    SceneFileData scene = smallScene();
    std::vector<float> keys;
    for (int i = 0; i <= 10; ++i) {
        const std::vector<float> key = transformKey(float(i), 0, 0);
        keys.insert(keys.end(), key.begin(), key.end());
    }
    scene.tracks[0] = SceneFileData::Track::transforms(keys);
    return scene;
}

class AppTest : public ::testing::Test {
protected:
    AppTest() {
        renderer.shaderFolder = std::string(KAZ_SOURCE_DIR) + "/shaders/";
        renderer.initialise(&module.device(), demoSettings());
        renderer.assetFolder = folder.prefix();
        folder.write("scene.scn", SceneFileWriter::write(smallScene()));
        folder.write("moving.scn", SceneFileWriter::write(movingScene()));
    }

    // Writes `source` as demo.lua and runs it; the interpreter stays with the fixture.
    void runScript(const std::string& source) {
        folder.write("demo.lua", textBytes(source));
        script = runDemoScript("demo.lua", timeline, renderer, music);
    }

    RecordingModule module;
    TempFolder folder;
    SceneRenderer renderer;
    DemoTimeline timeline{renderer};
    std::string music;
    std::unique_ptr<DemoScript> script;
};

} // namespace KAZ::test
