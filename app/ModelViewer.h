#pragma once

#include <string>

#include "app/PlayerOptions.h"

namespace KAZ {

// `kazdemo --view FILE`: a preview of any model the converter reads, or of a scene file. The
// model is converted into a temporary demo folder, scaled to a size that suits the player, with
// a script that plays it without fog or volumetric light, looping its animation; a capture
// plays the animation once, or 4 seconds of a still model.
//
// It is shown through its first camera, unless that camera sees little of it in the first
// frame or sits inside it: then through a camera framing it (circling it slowly, in a whole
// number of the animation's loops). It is lit by its own lights, unless it has none or they
// leave it mostly unlit in the first frame: then by a studio rig placed from the camera. Each
// choice is said on standard error; PlayerOptions::viewCamera and viewLights force them.
//
// The folder is removed with the viewer, when the conversion fails, and on every way the
// process ends (see removeFolderAtExit).
class ModelViewer {
public:
    // Prepares the folder and points `options` at it. Throws KAZ::Exception when the file
    // cannot be converted or read, or the conversion was stopped by a signal.
    explicit ModelViewer(PlayerOptions& options);
    ~ModelViewer();
    ModelViewer(const ModelViewer&) = delete;
    ModelViewer& operator=(const ModelViewer&) = delete;

    const std::string& folder() const { return folder_; }
    // The script written for the model (for the tests).
    const std::string& script() const { return script_; }

    // Seconds a circling camera takes for about one turn.
    static constexpr float kOrbitSeconds = 24.0f;
    // Length of a capture of a model that does not move.
    static constexpr float kStillSeconds = 4.0f;
    // The size a model is scaled to (the largest side of its bounds).
    static constexpr float kViewSize = 200.0f;
    // A camera seeing less than this share of the model is replaced by the framing camera.
    static constexpr double kLeastSeen = 0.1;
    // Lights that leave more than this share of what the camera sees unlit are replaced.
    static constexpr double kLeastLit = 0.5;
    // The names the script uses: the model's scene file and the camera chosen in it (renamed
    // so, so that no name from the file becomes script text).
    static constexpr const char* kSceneName = "model.f3d";
    static constexpr const char* kCameraName = "view camera";

private:
    void prepare(PlayerOptions& options, const std::string& file);
    void removeFolder();

    std::string folder_;
    std::string script_;
};

} // namespace KAZ
