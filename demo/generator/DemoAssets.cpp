// Copyright the project authors, licensed as the rest of this repository.
#include "demo/generator/DemoAssets.h"
#include "demo/generator/DemoTracks.h"

#include <cstdio>
#include <filesystem>

#include "core/Exception.h"
#include "demo/generator/Textures.h"
#include "tools/SceneFileWriter.h"

namespace KAZ::demo {

namespace {

// A surface's pictures as <name>_d (colour), _n (normal), _s (specular) and, when it glows,
// _e (emissive).
void addSurface(AssetFiles& files, const std::string& name, const SurfaceMaps& maps) {
    files[name + "_d.tga"] = encodeTga(maps.diffuse);
    files[name + "_n.tga"] = encodeTga(maps.normal);
    files[name + "_s.tga"] = encodeTga(maps.specular);
    // An emissive picture at most one pixel wide counts as no glow and gets no _e file. Materials
    // built with glowing() in DemoScenes.cpp name that file, so their surfaces need a larger one.
    if (maps.emissive.width() > 1)
        files[name + "_e.tga"] = encodeTga(maps.emissive);
}

Image solid(Colour c) {
    Image out(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            out.at(x, y) = c;
    return out;
}

} // namespace

// The names here are a contract with DemoScenes.cpp, which builds the same file names from
// strings: surface("brick", ...) asks for brick_d.tga, brick_n.tga and brick_s.tga. Rename both
// sides together.
AssetFiles demoTextures() {
    AssetFiles files;
    addSurface(files, "brick", brickWall(512, 11));
    addSurface(files, "metal", metalPanels(512, {0.78f, 0.8f, 0.84f, 1.0f}, 12));
    addSurface(files, "bluemetal", metalPanels(256, {0.45f, 0.56f, 0.78f, 1.0f}, 13));
    addSurface(files, "floor", floorTiles(512, 14));
    addSurface(files, "stone", flutedStone(256, 15));
    addSurface(files, "marble", marble(256, 16));
    addSurface(files, "grate", grate(256, 17));
    addSurface(files, "ceiling", lightPanels(256, {1.0f, 0.88f, 0.7f, 1.0f}, 18));
    addSurface(files, "ringcyan", glowBands(256, {0.3f, 0.85f, 1.0f, 1.0f}, 8, 19));
    addSurface(files, "ringmagenta", glowBands(256, {1.0f, 0.3f, 0.85f, 1.0f}, 8, 20));
    addSurface(files, "bandorange", glowBands(256, {1.0f, 0.55f, 0.15f, 1.0f}, 2, 21));
    addSurface(files, "banner",
               banner(256, {0.5f, 0.07f, 0.08f, 1.0f}, {0.95f, 0.75f, 0.3f, 1.0f}, 22));

    const std::pair<const char*, Colour> tints[] = {
        {"orange", {1.0f, 0.6f, 0.25f, 1.0f}}, {"cyan", {0.3f, 0.8f, 1.0f, 1.0f}},
        {"magenta", {1.0f, 0.3f, 0.9f, 1.0f}}, {"white", {1.0f, 0.95f, 0.85f, 1.0f}},
        {"green", {0.55f, 1.0f, 0.35f, 1.0f}},
    };
    // LightKit derives both names from one tint, so each tint needs its glow_ picture for the bulb
    // and its halo_ picture for the glow around it.
    for (const auto& [name, colour] : tints) {
        files[std::string("glow_") + name + ".tga"] = encodeTga(solid(colour));
        files[std::string("halo_") + name + ".tga"] = encodeTga(halo(128, colour));
    }
    files["beam.tga"] = encodeTga(lightBeam(128, {0.5f, 0.47f, 0.4f, 1.0f}));

    // The screen's frames and their list: 12 frames a second, looping.
    constexpr int frames = 16;
    // The rate comes first, then one frame name per line in playing order; 16 frames at 12 a
    // second repeat after about 1.33 seconds.
    std::string list = "12\n";
    for (int f = 0; f < frames; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "screen_%02d.tga", f);
        files[name] = encodeTga(plasmaFrame(128, f, frames));
        list += std::string(name) + "\n";
    }
    files["screen.anm"] = std::vector<uint8_t>(list.begin(), list.end());
    return files;
}

AssetFiles demoAssets() {
    AssetFiles files = demoTextures();
    // Only the scene data becomes file content; the camera names stay behind in the DemoSceneFile.
    for (const DemoSceneFile& scene : demoScenes())
        files[scene.fileName] = SceneFileWriter::write(scene.data);
    // merge() keeps the entry already present when a name occurs twice, so a track file can't
    // replace a texture or scene.
    files.merge(demoSyncTracks());
    return files;
}

void writeAssets(const AssetFiles& files, const std::string& folder) {
    // With an error code the call doesn't throw; a folder that couldn't be made shows up as a
    // failed fopen below.
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    for (const auto& [name, bytes] : files) {
        const std::string path = (std::filesystem::path(folder) / name).string();
        FILE* f = std::fopen(path.c_str(), "wb");
        // A null file skips the write, and an empty asset passes as 0 == 0.
        bool written = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        // Buffered bytes may reach the disk only on closing, so a full disk can first show here.
        // Closing before the throw also keeps the handle from leaking.
        if (f && std::fclose(f) != 0)
            written = false;
        // The first failure ends the loop, leaving the files written before it in place.
        if (!written)
            throw Exception("KAZ Demo (DemoAssets)", "File not written",
                            "Cannot write " + path + ".");
    }
}

} // namespace KAZ::demo
