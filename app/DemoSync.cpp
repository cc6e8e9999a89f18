/*
 * Translates script names into SyncParameter values through one constant table, which both the
 * lookup and the name list walk, so a new row reaches both.
 */
#include "app/DemoSync.h"

#include <iterator>

namespace KAZ {

namespace {

struct Named {
    const char* name;
    SyncParameter parameter;
};

// An enumerator without a row here still compiles, but no script name reaches it.
constexpr Named kParameters[] = {
    {"glow.intensity", SyncParameter::GlowIntensity},
    {"glow.blur", SyncParameter::GlowBlur},
    {"glow.mix", SyncParameter::GlowMix},
    {"fog.r", SyncParameter::FogRed},
    {"fog.g", SyncParameter::FogGreen},
    {"fog.b", SyncParameter::FogBlue},
    {"fog.distance", SyncParameter::FogDistance},
    {"filter.r", SyncParameter::FilterRed},
    {"filter.g", SyncParameter::FilterGreen},
    {"filter.b", SyncParameter::FilterBlue},
    {"volume", SyncParameter::VolumeLight},
    {"fade", SyncParameter::Fade},
    {"time", SyncParameter::Time},
};

} // namespace

bool syncParameterNamed(const std::string& name, SyncParameter& parameter) {
    for (const Named& entry : kParameters)
        if (name == entry.name) {
            // Written only on an exact, case-sensitive match; otherwise the caller's value stays
            // as it was.
            parameter = entry.parameter;
            return true;
        }
    return false;
}

std::string syncParameterNames() {
    // Empty only before the first entry, so no separator leads: "glow.intensity", then
    // "glow.intensity, glow.blur".
    std::string names;
    for (const Named& entry : kParameters)
        names += (names.empty() ? "" : ", ") + std::string(entry.name);
    return names;
}

} // namespace KAZ
