/*
 * Fills the settings block in two steps: fixed defaults, then rows picked from small preset tables
 * by quality level. demoSettings runs them in that order; the reverse would reset fields such as
 * glowEnabled and textureFilter that a preset had just raised. Each level is looked up separately,
 * so one outside its table leaves the other groups working.
 */
#include "core/EngineSettings.h"

#include <algorithm>
#include <iterator>

namespace KAZ {

namespace {

// Rows are brace-initialised by position, so this field order must match the table's columns.
struct TexturePreset {
    std::uint8_t textureFilterFlag;
    std::int32_t textureMipSetting;
    std::int32_t textureFilter;
    std::int32_t maxAnisotropy;
};

struct LightingPreset {
    std::uint8_t specularEnabled;
    std::int32_t maxLightsPerObject;
};

struct GlowPreset {
    std::uint8_t glowEnabled;
    std::uint8_t highQuality;
};

// The level is the row index: level 3 gives flag 1, mip setting 0, filter 4 and anisotropy 8.
constexpr TexturePreset kTexturePresets[] = {
    {0, 2, 2, 0}, {0, 1, 3, 0}, {0, 0, 3, 0}, {1, 0, 4, 8}};
constexpr LightingPreset kLightingPresets[] = {{0, 5}, {1, 5}, {1, -1}};
constexpr GlowPreset kGlowPresets[] = {{0, 0}, {1, 0}, {1, 1}};
constexpr std::uint8_t kVolumeLightPresets[] = {0, 1};

// Gives nullptr for a negative or too large level, which callers take as "change nothing".
template <class Table> const auto* presetRow(const Table& table, std::int32_t level) {
    const auto count = static_cast<std::int32_t>(std::size(table));
    return (level >= 0 && level < count) ? &table[level] : nullptr;
}

} // namespace

void setDefaultSettings(EngineSettings* settings) {
    if (settings == nullptr) {
        return;
    }
    EngineSettings& s = *settings;
    s.useShaders = 1;
    s.specularEnabled = 0;
    s.textureFilterFlag = 0;
    s.screenWidth = 800;
    s.screenHeight = 600;
    s.soundDriverName.clear();
    s.hardwareSound3D = 1;
    s.playerName = "Player";
    const std::int32_t keyCodes[6] = {65, 83, 38, 40, 39, 37};
    std::copy(std::begin(keyCodes), std::end(keyCodes), s.keyCodes);
    const float reserved[6] = {0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    std::copy(std::begin(reserved), std::end(reserved), s.reservedValues);
    s.reservedFactor = 1.0f;
    s.glowEnabled = 0;
    s.volumeLightEnabled = 0;
    s.textureMipSetting = 2;
    s.textureFilter = 2;
    s.maxLightsPerObject = 5;
    s.scissorEnabled = 1;
    s.showLightBoxes = 0;
}

void applySettingsPreset(std::int32_t /*width*/, std::int32_t /*height*/, std::int32_t textureLevel,
                         std::int32_t /*extraLevel*/, std::int32_t lightingLevel,
                         std::int32_t glowLevel, std::int32_t volumeLightLevel,
                         EngineSettings* settings) {
    if (settings == nullptr) {
        return;
    }
    if (const TexturePreset* row = presetRow(kTexturePresets, textureLevel)) {
        settings->textureFilterFlag = row->textureFilterFlag;
        settings->textureMipSetting = row->textureMipSetting;
        settings->textureFilter = row->textureFilter;
        settings->maxAnisotropy = row->maxAnisotropy;
    }
    if (const LightingPreset* row = presetRow(kLightingPresets, lightingLevel)) {
        settings->specularEnabled = row->specularEnabled;
        settings->maxLightsPerObject = row->maxLightsPerObject;
    }
    if (const GlowPreset* row = presetRow(kGlowPresets, glowLevel)) {
        settings->glowEnabled = row->glowEnabled;
        settings->highQuality = row->highQuality;
    }
    if (const std::uint8_t* row = presetRow(kVolumeLightPresets, volumeLightLevel)) {
        settings->volumeLightEnabled = *row;
    }
}

EngineSettings demoSettings() {
    // The member initialisers matter here: they supply highQuality and maxAnisotropy, which
    // setDefaultSettings does not write.
    EngineSettings settings;
    setDefaultSettings(&settings);
    // Results in trilinear filtering with mip setting 1, specular with no light limit, glow
    // without highQuality, and volume light on. The screen stays 800 x 600.
    applySettingsPreset(640, 480, 1, 0, 2, 1, 1, &settings);
    return settings;
}

} // namespace KAZ
