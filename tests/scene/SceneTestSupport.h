#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "RecordingDevice.h"
#include "graphics/Camera.h"
#include "scene/Scene.h"
#include "scene/SceneHost.h"
#include "scene/TextureCache.h"
#include "tools/SceneFileWriter.h"

namespace KAZ::test {

// A scratch folder for one test, removed with the object.
class TempFolder {
public:
    TempFolder() {
        static int counter = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("kaz_scene_test_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder with a trailing separator, ready to be used as an asset folder.
    std::string prefix() const { return path_.string() + "/"; }
    std::string file(const std::string& name) const { return prefix() + name; }

    void write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        FILE* f = std::fopen(file(name).c_str(), "wb");
        if (!f)
            throw std::runtime_error("cannot write " + file(name));
        if (!bytes.empty())
            std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }

private:
    std::filesystem::path path_;
};

// The scene renderer's part in loading, on the recording device, with its own texture cache.
class TestHost final : public SceneHost {
public:
    explicit TestHost(std::string folder) : assetFolder(std::move(folder)) {
        camera.reset(module.device().CreateCamera());
    }

    Device* getDevice() override { return &module.device(); }
    Camera* getCamera() override { return camera.get(); }
    bool usesShaders() const override { return useShaders; }
    TextureObject* getTexture(const std::string& name) override {
        ++textureRequests;
        return textures.get(name, assetFolder, 0);
    }
    // Stands in for the renderer's shader-path set-up when set; otherwise the host has none.
    void setupMaterialEffects(SceneMaterial* material) override {
        if (!shaderSetup)
            SceneHost::setupMaterialEffects(material);
        else
            shaderSetup(material);
    }

    RecordingLog& log() { return module.log(); }

    RecordingModule module;
    std::string assetFolder;
    TextureCache textures;
    std::unique_ptr<Camera> camera;
    bool useShaders = false;
    int textureRequests = 0;
    std::function<void(SceneMaterial*)> shaderSetup;
};

// A 32-bit uncompressed TGA of w x h pixels of one colour.
inline std::vector<uint8_t> tgaBytes(uint16_t w, uint16_t h, uint32_t bgra = 0xFF8040C0u) {
    std::vector<uint8_t> bytes(18, 0);
    bytes[2] = 2;
    bytes[12] = uint8_t(w);
    bytes[13] = uint8_t(w >> 8);
    bytes[14] = uint8_t(h);
    bytes[15] = uint8_t(h >> 8);
    bytes[16] = 32;
    for (uint32_t i = 0; i < uint32_t(w) * h; ++i)
        for (int b = 0; b < 4; ++b)
            bytes.push_back(uint8_t(bgra >> (8 * b)));
    return bytes;
}

// Identity transform key: position, rotation, stretch rotation, scale, sign.
inline std::vector<float> transformKey(float x = 0, float y = 0, float z = 0) {
    return {x, y, z, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 1};
}

inline SceneFileData::SubMesh triangle(uint32_t materialId, float offset = 0.0f) {
    SceneFileData::SubMesh sub;
    sub.materialId = materialId;
    sub.vertices.resize(3);
    for (int k = 0; k < 3; ++k) {
        sub.vertices[k].position[0] = offset + float(k);
        sub.vertices[k].position[1] = float(k % 2);
        sub.vertices[k].position[2] = -float(k);
        sub.vertices[k].uv[0] = 0.25f * float(k);
        sub.vertices[k].uv[1] = 0.75f;
    }
    sub.indices = {0, 1, 2};
    return sub;
}

// A small scene that uses every section: one mesh of two sub-meshes, a standard and a
// multi-material, one object, camera, light and marker, and tracks of all three kinds.
inline SceneFileData smallScene() {
    SceneFileData scene;
    scene.meshes.push_back({{triangle(0), triangle(1, 5.0f)}});
    scene.materials.push_back({{}, "plain", {{"diffusecolor", "255 128 0"}}});
    scene.materials.push_back({{0, 0}, "", {}});
    scene.objects.push_back({0, 1, 0});
    scene.cameras.push_back({"Camera01", 0, 1});
    scene.lights.push_back({2, 2, 1});
    scene.markers.push_back({"\"Dummy01\"", {1, 2, 3}, {0, 0, 0, 1}, {{"k", "\"v\""}}});
    std::vector<float> keys = transformKey();
    std::vector<float> second = transformKey(10, 0, 0);
    keys.insert(keys.end(), second.begin(), second.end());
    scene.tracks.push_back(SceneFileData::Track::transforms(keys));
    scene.tracks.push_back(SceneFileData::Track::floats({0.9424778f, 1.0f}));
    scene.tracks.push_back(SceneFileData::Track::vec3s({1, 2, 3, 4, 5, 6}));
    return scene;
}

// Writes `data` as `name` in the host's folder and loads it into a new scene.
inline std::unique_ptr<Scene> loadScene(TestHost& host, TempFolder& folder,
                                        const SceneFileData& data,
                                        const std::string& name = "scene.scn") {
    folder.write(name, SceneFileWriter::write(data));
    auto scene = std::make_unique<Scene>();
    scene->load(host.getDevice(), &host, folder.file(name).c_str());
    return scene;
}

} // namespace KAZ::test
