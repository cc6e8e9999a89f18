#pragma once

#include <string>

#include "app/PlayerOptions.h"

namespace KAZ {

// `kazdemo --view FILE`: a preview of any model the converter reads, or of a scene file. The
// model is converted into a temporary demo folder, scaled to a size that suits the player, with
// a script that plays it with its first camera (or a camera framing it, circling it slowly),
// its lights (or a white light at the camera), without fog or volumetric light, looping its
// animation; a capture plays the animation once, or 4 seconds of a still model. The folder is
// removed with the viewer.
class ModelViewer {
public:
    // Prepares the folder and points `options` at it. Throws KAZ::Exception when the file
    // cannot be converted or read.
    explicit ModelViewer(PlayerOptions& options);
    ~ModelViewer();
    ModelViewer(const ModelViewer&) = delete;
    ModelViewer& operator=(const ModelViewer&) = delete;

    const std::string& folder() const { return folder_; }
    // The script written for the model (for the tests).
    const std::string& script() const { return script_; }

    // Seconds a circling camera takes for one turn.
    static constexpr float kOrbitSeconds = 24.0f;
    // Length of a capture of a model that does not move.
    static constexpr float kStillSeconds = 4.0f;
    // The size a model is scaled to (the largest side of its bounds).
    static constexpr float kViewSize = 200.0f;

private:
    std::string folder_;
    std::string script_;
};

// A Lua string literal of any bytes.
std::string luaQuoted(const std::string& text);

} // namespace KAZ
