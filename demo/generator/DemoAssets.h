// Copyright the project authors, licensed as the rest of this repository.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/SceneFileData.h"

namespace KAZ::demo {

// Files by name, relative to the asset folder, in name order.
using AssetFiles = std::map<std::string, std::vector<uint8_t>>;

// The scene files of the demo and the cameras the script names.
struct DemoSceneFile {
    std::string fileName;
    std::vector<std::string> cameras;
    SceneFileData data;
};

// Every texture the scenes name (TGA pictures and the animation list with its frames).
AssetFiles demoTextures();
// The scene files; every texture name they hold is a key of demoTextures().
std::vector<DemoSceneFile> demoScenes();
// Textures, scene files and sync track files together, ready to be written.
AssetFiles demoAssets();
// Writes the files into `folder` (created if needed); throws KAZ::Exception when a file
// cannot be written.
void writeAssets(const AssetFiles& files, const std::string& folder);

} // namespace KAZ::demo
