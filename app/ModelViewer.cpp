#include "app/ModelViewer.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/Exception.h"
#include "tools/SceneConverter.h"
#include "tools/SceneFileDump.h"

namespace KAZ {

namespace fs = std::filesystem;

namespace {

constexpr const char* kModule = "KAZ App (ModelViewer)";

std::string lowerExtension(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

} // namespace

std::string luaQuoted(const std::string& text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\' || c < 32 || c >= 127) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%03u", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

ModelViewer::ModelViewer(PlayerOptions& options) {
    const std::string file = fs::absolute(options.view).lexically_normal().string();
    std::error_code error;
    if (!fs::is_regular_file(file, error))
        throw Exception(kModule, "Cannot view", "\"" + options.view + "\" is not a file.");
    std::string pattern = (fs::temp_directory_path(error) / "kazview-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw Exception(kModule, "Cannot view",
                        "no temporary folder could be made for \"" + options.view + "\".");
    folder_ = pattern;
    const fs::path assets = fs::path(folder_) / "assets";
    fs::create_directories(assets, error);

    std::string sceneName = "model.f3d";
    std::string camera;
    double animation = 0.0;
    if (lowerExtension(file) == ".f3d") {
        // A scene file plays among its own textures: the files of its folder are linked in.
        for (const fs::directory_entry& entry :
             fs::directory_iterator(fs::path(file).parent_path(), error))
            if (entry.is_regular_file(error))
                fs::create_symlink(entry.path(), assets / entry.path().filename(), error);
        sceneName = fs::path(file).filename().string();
        const SceneFileData data = readSceneFileData(file);
        if (!data.cameras.empty())
            camera = data.cameras.front().name;
        else
            std::fprintf(stderr, "kazdemo: %s has no camera; the player's own camera shows it.\n",
                         options.view.c_str());
        for (const SceneFileData::Track& track : data.tracks)
            if (track.keyCount > 1)
                animation = std::max(animation, double(track.keyCount - 1) * 0.1);
    } else {
        ConvertOptions convert;
        convert.addCamera = true;
        convert.addLight = true;
        convert.orbitSeconds = kOrbitSeconds;
        // Scaling the whole scene, cameras and lights with it, leaves every view as it was
        // but keeps the model clear of the player's near and far planes (1 and 10000).
        convert.fitSize = kViewSize;
        const ConvertSummary summary =
            SceneConverter::convert(file, (assets / sceneName).string(), convert);
        for (const std::string& warning : summary.warnings)
            std::fprintf(stderr, "kazdemo: %s: %s\n", options.view.c_str(), warning.c_str());
        if (!summary.cameraNames.empty())
            camera = summary.cameraNames.front();
        animation = summary.animationSeconds;
    }

    // Live, the model loops (a still one with the turn of its camera); a capture plays once.
    const double length = animation > 0         ? animation
                          : options.capturing() ? kStillSeconds
                                                : kOrbitSeconds;
    script_ = "-- Preview of " + options.view + "\n" + "local s = CreateScene()\n" +
              "SceneLoadScene(s, " + luaQuoted(sceneName) + ", " + luaQuoted(camera) + ")\n" +
              "SceneSetTime(s, " + seconds(length) + ", 0, " + seconds(length) + ")\n" +
              "SceneSetFog(s, 0, 0, 0, 0, 1e30)\n" + "SceneSetVolumeLightIntensity(s, 0, 0)\n";
    std::ofstream(assets / "demo.lua") << script_;
    options.folder = folder_;
    options.loop = !options.capturing();
    if (!options.capturing())
        options.windowed = true;
}

ModelViewer::~ModelViewer() {
    std::error_code error;
    if (!folder_.empty())
        fs::remove_all(folder_, error);
}

} // namespace KAZ
