#include "app/ModelViewer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/ModelFraming.h"
#include "app/StopSignals.h"
#include "core/Exception.h"
#include "tools/SceneConverter.h"
#include "tools/SceneFileDump.h"
#include "tools/SceneFileWriter.h"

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

std::string percent(double share) {
    return std::to_string(std::lround(share * 100)) + " %";
}

std::string inQuotes(const std::string& text) {
    return "\"" + text + "\"";
}

void say(const PlayerOptions& options, const std::string& text) {
    std::fprintf(stderr, "kazdemo: %s: %s\n", options.view.c_str(), text.c_str());
}

// Index of the camera named `name`, or -1.
int cameraNamed(const SceneFileData& data, const std::string& name) {
    for (size_t i = 0; i < data.cameras.size(); ++i)
        if (data.cameras[i].name == name)
            return int(i);
    return -1;
}

// Chooses the camera the preview shows the model through (an index into data.cameras, or -1
// for none) and says why when it is not the file's first.
int chooseCamera(const PlayerOptions& options, const SceneFileData& data, const ModelSamples& model,
                 const std::string& framing) {
    // The framing camera, when there is one, comes after the file's own.
    const int frame = framing.empty() ? -1 : cameraNamed(data, framing);
    const int first = data.cameras.size() > (frame >= 0 ? 1u : 0u) ? 0 : -1;
    if (options.viewCamera == "frame") {
        if (frame < 0)
            throw Exception(kModule, "Cannot view",
                            inQuotes(options.view) + ": no camera framing it could be made (" +
                                "a scene file is shown through its own cameras).");
        return frame;
    }
    if (!options.viewCamera.empty()) {
        const int named = cameraNamed(data, options.viewCamera);
        if (named >= 0 && named != frame)
            return named;
        std::string names;
        for (size_t i = 0; i < data.cameras.size(); ++i)
            if (int(i) != frame)
                names += (names.empty() ? "" : ", ") + inQuotes(data.cameras[i].name);
        throw Exception(kModule, "No such camera",
                        inQuotes(options.view) + " has no camera " + inQuotes(options.viewCamera) +
                            (names.empty() ? " (it has none); --camera frame frames the model."
                                           : "; it has " + names + ", and frame."));
    }
    if (first < 0)
        return frame; // the converter already said it added one
    CameraPose pose;
    if (model.empty() || !cameraPose(data, data.cameras[size_t(first)], 0, pose))
        return first;
    std::string why;
    const double seen = visibleShare(model, pose);
    if (model.contains(pose.eye))
        why = "sits inside the model's bounds";
    else if (seen < ModelViewer::kLeastSeen)
        why = "sees " + percent(seen) + " of the model in the first frame";
    if (why.empty())
        return first;
    if (frame < 0) {
        say(options, "camera " + inQuotes(data.cameras[size_t(first)].name) + " " + why);
        return first;
    }
    say(options, "camera " + inQuotes(data.cameras[size_t(first)].name) + " " + why +
                     ": shown through a camera framing it instead (--camera " +
                     data.cameras[size_t(first)].name + " forces it)");
    return frame;
}

// Lights the model with its own lights or the studio rig, and says which when it is the rig.
void chooseLights(const PlayerOptions& options, SceneFileData& data, const ModelSamples& model,
                  const SceneFileData::Camera& camera) {
    if (options.viewLights == "studio") {
        lightForPreview(data, model, camera, false);
        return;
    }
    if (data.lights.empty()) {
        if (options.viewLights == "file") {
            say(options, "the file has no light: lit by a white light at the camera");
            lightForPreview(data, model, camera, true);
        } else {
            say(options, "the file has no light: lit by a studio rig (key, fill and rim lights; "
                         "--lights file for a light at the camera)");
            lightForPreview(data, model, camera, false);
        }
        return;
    }
    if (options.viewLights == "file")
        return;
    CameraPose pose;
    if (!cameraPose(data, camera, 0, pose))
        return;
    const double lit = litShare(data, model, pose);
    if (lit >= ModelViewer::kLeastLit)
        return;
    say(options, "the file's lights light " + percent(lit) +
                     " of what the camera sees in the first frame: lit by a studio rig instead "
                     "(--lights file keeps them)");
    lightForPreview(data, model, camera, false);
}

} // namespace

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
    // From here on the folder goes however the process ends.
    removeFolderAtExit(folder_);
    try {
        prepare(options, file);
    } catch (...) {
        removeFolder();
        throw;
    }
}

void ModelViewer::prepare(PlayerOptions& options, const std::string& file) {
    std::error_code error;
    const fs::path assets = fs::path(folder_) / "assets";
    fs::create_directories(assets, error);
    const std::string scenePath = (assets / kSceneName).string();

    SceneFileData data;
    std::string framing;
    double animation = 0.0, orbit = 0.0;
    const bool sceneFile = lowerExtension(file) == ".f3d";
    if (sceneFile) {
        data = readSceneFileData(file);
        if (std::string(data.magic, 4) != "F3DF" || data.version != 160)
            throw Exception(kModule, "Cannot view",
                            inQuotes(options.view) + " is not a scene file (F3DF, version 160).");
        for (const SceneFileData::Track& track : data.tracks)
            if (track.keyCount > 1)
                animation = std::max(animation, double(track.keyCount - 1) * 0.1);
    } else {
        ConvertOptions convert;
        convert.addCamera = true;
        convert.frameAlways = true;
        convert.orbitSeconds = kOrbitSeconds;
        // Scaling the whole scene, cameras and lights with it, leaves every view as it was
        // but keeps the model clear of the player's near and far planes (1 and 10000).
        convert.fitSize = kViewSize;
        convert.stopRequested = [] { return stopSignal() != 0; };
        const ConvertSummary summary = SceneConverter::convert(file, scenePath, convert);
        for (const std::string& warning : summary.warnings)
            say(options, warning);
        if (stopSignal() != 0)
            throw Exception(kModule, "Stopped", inQuotes(options.view) + ": stopped.");
        framing = summary.framingCamera;
        animation = summary.animationSeconds;
        orbit = summary.orbitSeconds;
        data = readSceneFileData(scenePath);
    }

    const ModelSamples model = sampleModel(data);
    const int chosen = chooseCamera(options, data, model, framing);
    const bool orbiting = chosen >= 0 && chosen == cameraNamed(data, framing) && orbit > 0;
    if (chosen < 0)
        say(options, "the file has no camera; the player's own camera shows it");
    else
        chooseLights(options, data, model, data.cameras[size_t(chosen)]);
    // The script names only fixed names: the chosen camera takes one, and a camera of the file
    // that had it gives it up.
    for (size_t i = 0; i < data.cameras.size(); ++i)
        if (int(i) != chosen && data.cameras[i].name == kCameraName)
            data.cameras[i].name += " (file)";
    if (chosen >= 0)
        data.cameras[size_t(chosen)].name = kCameraName;
    SceneFileWriter::save(scenePath, data);

    // Live, the model loops: an orbit lasts a whole number of the animation's loops, so the
    // turn runs its full circle; a capture plays the animation once.
    const double length = options.capturing() ? (animation > 0 ? animation : kStillSeconds)
                          : orbiting          ? orbit
                          : animation > 0     ? animation
                                              : kOrbitSeconds;
    script_ = std::string("-- Preview of a model\n") + "local s = CreateScene()\n" +
              "SceneLoadScene(s, \"" + kSceneName + "\", \"" + (chosen >= 0 ? kCameraName : "") +
              "\")\n" + "SceneSetTime(s, " + seconds(length) + ", 0, " + seconds(length) + ")\n" +
              "SceneSetFog(s, 0, 0, 0, 0, 1e30)\n" + "SceneSetVolumeLightIntensity(s, 0, 0)\n";
    std::ofstream(assets / "demo.lua") << script_;

    // A scene file plays among its own textures: the files and folders beside it are linked
    // in (after the viewer's own files, which keep their names).
    if (sceneFile)
        for (const fs::directory_entry& entry :
             fs::directory_iterator(fs::path(file).parent_path(), error))
            if (!fs::exists(fs::symlink_status(assets / entry.path().filename(), error)))
                fs::create_symlink(entry.path(), assets / entry.path().filename(), error);

    options.folder = folder_;
    options.loop = !options.capturing();
    if (!options.capturing())
        options.windowed = true;
}

void ModelViewer::removeFolder() {
    std::error_code error;
    if (!folder_.empty())
        fs::remove_all(folder_, error);
    removeFolderAtExit("");
}

ModelViewer::~ModelViewer() {
    removeFolder();
}

} // namespace KAZ
