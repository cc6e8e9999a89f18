#pragma once

#include <cstdint>
#include <string>

namespace KAZ {

// The global configuration block: filled once by the entry point, copied whole by the scene
// renderer. Member defaults are the entry point's own defaults (before any preset).
struct EngineSettings {
    std::uint8_t useShaders = 1;
    std::uint8_t specularEnabled = 0;
    std::uint8_t textureFilterFlag = 0;
    std::uint32_t screenWidth = 800;
    std::uint32_t screenHeight = 600;
    // Empty selects the first sound driver.
    std::string soundDriverName;
    std::uint8_t hardwareSound3D = 1;

    // Carried for completeness; nothing in the demo reads them.
    std::string playerName = "Player";
    std::int32_t keyCodes[6] = {65, 83, 38, 40, 39, 37};
    float reservedValues[6] = {0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    float reservedFactor = 1.0f;

    std::uint8_t glowEnabled = 0;
    // Glow targets at half instead of quarter screen size.
    std::uint8_t highQuality = 0;
    std::uint8_t volumeLightEnabled = 0;
    std::int32_t textureMipSetting = 2;
    // FilterMode code of material samplers: 2 bilinear, 3 trilinear, 4 anisotropic.
    std::int32_t textureFilter = 2;
    // -1: no limit.
    std::int32_t maxLightsPerObject = 5;
    std::int32_t maxAnisotropy = 0;
    std::uint8_t scissorEnabled = 1;
    // Only a diagnostic light-box display (not part of this player) would read it.
    std::uint8_t showLightBoxes = 0;

    bool operator==(const EngineSettings&) const = default;
};

// Writes the entry point's defaults into the block (highQuality and maxAnisotropy are left as
// they are).
void setDefaultSettings(EngineSettings* settings);

// Quality levels from the preset tables; a level outside its table leaves its fields as they
// were. Width, height and extraLevel are accepted but have no effect.
void applySettingsPreset(std::int32_t width, std::int32_t height, std::int32_t textureLevel,
                         std::int32_t extraLevel, std::int32_t lightingLevel,
                         std::int32_t glowLevel, std::int32_t volumeLightLevel,
                         EngineSettings* settings);

// The block the demo runs with: defaults, then the preset (640, 480, 1, 0, 2, 1, 1).
EngineSettings demoSettings();

} // namespace KAZ
