#pragma once

#include <cstdint>
#include <string>

namespace KAZ {

class SyncTrack;

// The effect parameters of a demo scene a sync track can drive (SceneSync in the script).
enum class SyncParameter : uint8_t {
    GlowIntensity,
    GlowBlur,
    GlowMix,
    FogRed,
    FogGreen,
    FogBlue,
    FogDistance,
    FilterRed,
    FilterGreen,
    FilterBlue,
    VolumeLight,
    Fade,
    Time,
};

// The parameter a script names ("glow.intensity", "fog.distance", "time", ...); false for a
// name that is none of them.
bool syncParameterNamed(const std::string& name, SyncParameter& parameter);
// Every name, comma-separated, for the script error of an unknown one.
std::string syncParameterNames();

// One parameter of one scene driven by a track while the scene plays.
struct SyncBinding {
    SyncParameter parameter = SyncParameter::Fade;
    const SyncTrack* track = nullptr;
};

} // namespace KAZ
