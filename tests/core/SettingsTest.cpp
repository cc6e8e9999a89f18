#include <climits>
#include <cstdint>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "core/EngineSettings.h"

namespace KAZ {
namespace {

static_assert(std::is_same_v<decltype(EngineSettings::useShaders), std::uint8_t>);
static_assert(std::is_same_v<decltype(EngineSettings::specularEnabled), std::uint8_t>);
static_assert(std::is_same_v<decltype(EngineSettings::textureFilterFlag), std::uint8_t>);
static_assert(std::is_same_v<decltype(EngineSettings::screenWidth), std::uint32_t>);
static_assert(std::is_same_v<decltype(EngineSettings::screenHeight), std::uint32_t>);
static_assert(std::is_same_v<decltype(EngineSettings::soundDriverName), std::string>);
static_assert(std::is_same_v<decltype(EngineSettings::hardwareSound3D), std::uint8_t>);
static_assert(std::is_same_v<decltype(EngineSettings::glowEnabled), std::uint8_t>);
static_assert(std::is_same_v<decltype(EngineSettings::highQuality), std::uint8_t>);
static_assert(std::is_same_v<decltype(EngineSettings::volumeLightEnabled), std::uint8_t>);
static_assert(std::is_same_v<decltype(EngineSettings::textureMipSetting), std::int32_t>);
static_assert(std::is_same_v<decltype(EngineSettings::textureFilter), std::int32_t>);
static_assert(std::is_same_v<decltype(EngineSettings::maxLightsPerObject), std::int32_t>);
static_assert(std::is_same_v<decltype(EngineSettings::maxAnisotropy), std::int32_t>);
static_assert(std::is_same_v<decltype(EngineSettings::scissorEnabled), std::uint8_t>);

TEST(EngineSettingsLayout, FieldsInDeclarationOrder) {
    const EngineSettings s;
    const auto* base = reinterpret_cast<const char*>(&s);
    const std::ptrdiff_t offsets[] = {
        reinterpret_cast<const char*>(&s.useShaders) - base,
        reinterpret_cast<const char*>(&s.specularEnabled) - base,
        reinterpret_cast<const char*>(&s.textureFilterFlag) - base,
        reinterpret_cast<const char*>(&s.screenWidth) - base,
        reinterpret_cast<const char*>(&s.screenHeight) - base,
        reinterpret_cast<const char*>(&s.soundDriverName) - base,
        reinterpret_cast<const char*>(&s.hardwareSound3D) - base,
        reinterpret_cast<const char*>(&s.playerName) - base,
        reinterpret_cast<const char*>(&s.keyCodes) - base,
        reinterpret_cast<const char*>(&s.glowEnabled) - base,
        reinterpret_cast<const char*>(&s.highQuality) - base,
        reinterpret_cast<const char*>(&s.volumeLightEnabled) - base,
        reinterpret_cast<const char*>(&s.textureMipSetting) - base,
        reinterpret_cast<const char*>(&s.textureFilter) - base,
        reinterpret_cast<const char*>(&s.maxLightsPerObject) - base,
        reinterpret_cast<const char*>(&s.maxAnisotropy) - base,
        reinterpret_cast<const char*>(&s.scissorEnabled) - base,
        reinterpret_cast<const char*>(&s.showLightBoxes) - base,
    };
    for (std::size_t i = 1; i < std::size(offsets); ++i) {
        EXPECT_LT(offsets[i - 1], offsets[i]) << "field " << i;
    }
}

// Every field set to a value no default or preset uses.
EngineSettings scrambled() {
    EngineSettings s;
    s.useShaders = 7;
    s.specularEnabled = 7;
    s.textureFilterFlag = 7;
    s.screenWidth = 7;
    s.screenHeight = 7;
    s.soundDriverName = "driver";
    s.hardwareSound3D = 7;
    s.playerName = "someone";
    for (auto& k : s.keyCodes) {
        k = 7;
    }
    for (auto& v : s.reservedValues) {
        v = 7.0f;
    }
    s.reservedFactor = 7.0f;
    s.glowEnabled = 7;
    s.highQuality = 7;
    s.volumeLightEnabled = 7;
    s.textureMipSetting = 7;
    s.textureFilter = 7;
    s.maxLightsPerObject = 7;
    s.maxAnisotropy = 7;
    s.scissorEnabled = 7;
    s.showLightBoxes = 7;
    return s;
}

TEST(EngineSettingsDefaults, EntryPointDefaults) {
    EngineSettings s = scrambled();
    setDefaultSettings(&s);
    EXPECT_EQ(s.useShaders, 1);
    EXPECT_EQ(s.specularEnabled, 0);
    EXPECT_EQ(s.textureFilterFlag, 0);
    EXPECT_EQ(s.screenWidth, 800u);
    EXPECT_EQ(s.screenHeight, 600u);
    EXPECT_EQ(s.soundDriverName, "");
    EXPECT_EQ(s.hardwareSound3D, 1);
    EXPECT_EQ(s.playerName, "Player");
    const std::int32_t keys[6] = {65, 83, 38, 40, 39, 37};
    const float reserved[6] = {0, 1, 0, 1, 0, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(s.keyCodes[i], keys[i]);
        EXPECT_EQ(s.reservedValues[i], reserved[i]);
    }
    EXPECT_EQ(s.reservedFactor, 1.0f);
    EXPECT_EQ(s.glowEnabled, 0);
    EXPECT_EQ(s.volumeLightEnabled, 0);
    EXPECT_EQ(s.textureMipSetting, 2);
    EXPECT_EQ(s.textureFilter, 2);
    EXPECT_EQ(s.maxLightsPerObject, 5);
    EXPECT_EQ(s.scissorEnabled, 1);
    EXPECT_EQ(s.showLightBoxes, 0);
    // Not among the entry point's defaults.
    EXPECT_EQ(s.highQuality, 7);
    EXPECT_EQ(s.maxAnisotropy, 7);

    // A fresh block already holds the defaults.
    EngineSettings fresh;
    fresh.highQuality = 7;
    fresh.maxAnisotropy = 7;
    EXPECT_EQ(fresh, s);
}

struct PresetCase {
    std::int32_t texture;
    std::int32_t lighting;
    std::int32_t glow;
    std::int32_t volume;
    // Expected textureFilterFlag, textureMipSetting, textureFilter, maxAnisotropy,
    // specularEnabled, maxLightsPerObject, glowEnabled, highQuality, volumeLightEnabled.
    int expected[9];
};

TEST(ApplySettingsPreset, Tables) {
    constexpr int kKeep = 7; // scrambled value: the level lies outside its table
    const PresetCase cases[] = {
        {0, 0, 0, 0, {0, 2, 2, 0, 0, 5, 0, 0, 0}},
        {1, 1, 1, 1, {0, 1, 3, 0, 1, 5, 1, 0, 1}},
        {2, 2, 2, -1, {0, 0, 3, 0, 1, -1, 1, 1, kKeep}},
        {3, 3, 3, 2, {1, 0, 4, 8, kKeep, kKeep, kKeep, kKeep, kKeep}},
        {4, -1, -1, 0, {kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, 0}},
        {INT_MIN,
         INT_MAX,
         INT_MAX,
         INT_MIN,
         {kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep}},
    };
    for (const PresetCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "levels " << c.texture << " " << c.lighting << " "
                                        << c.glow << " " << c.volume);
        EngineSettings s = scrambled();
        applySettingsPreset(640, 480, c.texture, 0, c.lighting, c.glow, c.volume, &s);
        const int actual[9] = {s.textureFilterFlag, s.textureMipSetting, s.textureFilter,
                               s.maxAnisotropy,     s.specularEnabled,   s.maxLightsPerObject,
                               s.glowEnabled,       s.highQuality,       s.volumeLightEnabled};
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(actual[i], c.expected[i]) << "column " << i;
        }
        // Nothing outside the level tables moves.
        EngineSettings others = scrambled();
        others.textureFilterFlag = s.textureFilterFlag;
        others.textureMipSetting = s.textureMipSetting;
        others.textureFilter = s.textureFilter;
        others.maxAnisotropy = s.maxAnisotropy;
        others.specularEnabled = s.specularEnabled;
        others.maxLightsPerObject = s.maxLightsPerObject;
        others.glowEnabled = s.glowEnabled;
        others.highQuality = s.highQuality;
        others.volumeLightEnabled = s.volumeLightEnabled;
        EXPECT_EQ(s, others);
    }
}

TEST(ApplySettingsPreset, SizeAndExtraLevelHaveNoEffect) {
    EngineSettings a;
    EngineSettings b;
    applySettingsPreset(640, 480, 2, 0, 1, 2, 1, &a);
    applySettingsPreset(1920, 1080, 2, 3, 1, 2, 1, &b);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.screenWidth, 800u);
    EXPECT_EQ(a.screenHeight, 600u);
    applySettingsPreset(1, 1, 1, 1, 1, 1, 1, nullptr); // no block: nothing to write
}

TEST(ApplySettingsPreset, DemoBlock) {
    const EngineSettings s = demoSettings();
    EXPECT_EQ(s.useShaders, 1);
    EXPECT_EQ(s.specularEnabled, 1);
    EXPECT_EQ(s.textureFilterFlag, 0);
    EXPECT_EQ(s.screenWidth, 800u);
    EXPECT_EQ(s.screenHeight, 600u);
    EXPECT_EQ(s.soundDriverName, "");
    EXPECT_EQ(s.hardwareSound3D, 1);
    EXPECT_EQ(s.glowEnabled, 1);
    EXPECT_EQ(s.highQuality, 0);
    EXPECT_EQ(s.volumeLightEnabled, 1);
    EXPECT_EQ(s.textureMipSetting, 1);
    EXPECT_EQ(s.textureFilter, 3);
    EXPECT_EQ(s.maxLightsPerObject, -1);
    EXPECT_EQ(s.maxAnisotropy, 0);
    EXPECT_EQ(s.scissorEnabled, 1);
}

} // namespace
} // namespace KAZ
