/*
 * Checks how 2D, cube and volume textures reach the platform: the creation arguments, the upload
 * through locks, binding, use as render target and recreation after the device is destroyed.
 * Create sets up the engine's own copy of the pixels, and Build makes the platform texture when
 * needed and copies the pixels into it. Upload tests fill the engine surfaces, build, then lock
 * the platform texture and compare bytes. Names in the log, such as tex1 or cube3, are numbered by
 * creation with one count for all kinds, so building one more texture earlier in a test shifts the
 * later names.
 */
#include "RecordingModuleFixture.h"

#include "graphics/Texture.h"
#include "render_d3d9/D3D9Texture.h"

#include <cstring>

namespace KAZ::test {
namespace {

class TextureTest : public RecordingModuleTest {
protected:
    void SetUp() override {
        RecordingModuleTest::SetUp();
        CreateDevice();
    }
};

// Fills every byte of a surface with a pattern that differs per row and level.
void Fill(Surface& surface, int seed) {
    // The cast keeps the low 8 bits, so the pattern wraps after 256 bytes. The seed shifts the
    // start: seed 0 begins at 0, seed 1 at 31 and seed 3 at 93, which tells levels and faces
    // apart.
    for (uint32_t i = 0; i < surface.GetSize(); ++i)
        surface.GetData()[i] = static_cast<uint8_t>(seed * 31 + i);
}

TEST_F(TextureTest, Texture2DBuildUploadsEveryLevel) {
    std::unique_ptr<Texture2D> texture(device->CreateTexture2D());
    texture->Create(FormatA8R8G8B8, UsageStatic, 8, 4, true);
    texture->Build(0);
    // The chain halves each side down to 1: 8x4, 4x2, 2x1, 1x1. The loops below index these four
    // levels, so the test stops here if the count is wrong.
    ASSERT_EQ(texture->GetLevelCount(), 4u);
    EXPECT_EQ(log().calls.front(), "createTexture(8,4,4,0,2,tex1)");
    EXPECT_EQ(log().starting("lockLevel").size(), 4u);
    EXPECT_EQ(log().starting("unlockLevel").size(), 4u);

    for (size_t i = 0; i < texture->GetLevelCount(); ++i)
        Fill(*texture->GetLevel(i), static_cast<int>(i));
    log().clear();
    // Size, format and level count are unchanged, so the second Build must reuse tex1 and only
    // upload the new bytes.
    texture->Build(0);
    EXPECT_TRUE(log().starting("createTexture").empty());
    // The variable does not hide the namespace in platform::LockedRect below, because a name
    // before :: is looked up only among namespaces, types and templates.
    auto* platform = dynamic_cast<platform::GpuTexture2D*>(
        dynamic_cast<D3D9Texture2D*>(texture.get())->GetPlatformTexture());
    for (int i = 0; i < 4; ++i) {
        const Surface& level = *texture->GetLevel(static_cast<size_t>(i));
        const platform::LockedRect locked = platform->lockLevel(i);
        // Rows are compared one by one because each side advances by its own pitch, and the two
        // need not be equal.
        for (int y = 0; y < level.GetHeight(); ++y)
            EXPECT_EQ(std::memcmp(locked.bits + y * locked.pitch,
                                  level.GetData() + y * level.GetPitch(),
                                  static_cast<size_t>(level.GetPitch())),
                      0)
                << "level " << i << " row " << y;
    }

    // Dropping levels changes the size: a new platform texture replaces the old one.
    log().clear();
    // Skipping one level makes 4x2 the top and leaves three levels of the four.
    texture->Build(1);
    EXPECT_TRUE(log().contains("release(tex1)"));
    EXPECT_EQ(log().starting("createTexture").front(), "createTexture(4,2,3,0,2,tex2)");
}

TEST_F(TextureTest, UsageAndFormatTranslation) {
    struct Case {
        PixelFormat format;
        TextureUsage usage;
        const char* expected;
    };
    const Case cases[] = {
        {FormatR5G6B5, UsageStatic, "createTexture(4,4,1,0,0,"},
        {FormatX8R8G8B8, UsageDynamic, "createTexture(4,4,1,1,1,"},
        {FormatR16F, UsageStatic, "createTexture(4,4,1,0,3,"},
        {FormatA16B16G16R16F, UsageRenderTarget, "createTexture(4,4,1,2,4,"},
    };
    for (const Case& c : cases) {
        log().clear();
        std::unique_ptr<Texture2D> texture(device->CreateTexture2D());
        texture->Create(c.format, c.usage, 4, 4, false);
        texture->Build(0);
        // rfind with position 0 matches only at the start, so this is a prefix test. The prefix
        // stops before the texture's name, whose number changes from case to case.
        EXPECT_EQ(log().calls.front().rfind(c.expected, 0), 0u) << log().calls.front();
        // Render targets get no upload.
        EXPECT_EQ(log().starting("lockLevel").empty(), c.usage == UsageRenderTarget);
    }
}

TEST_F(TextureTest, CubeFacesFollowTheEngineOrder) {
    std::unique_ptr<TextureCube> cube(device->CreateTextureCube());
    cube->Create(FormatX8R8G8B8, UsageStatic, 4, false);
    // Each face gets its own seed, so a face uploaded to the wrong place would not match below.
    for (int face = 0; face < 6; ++face)
        Fill(*cube->GetFace(0, face), face);
    cube->Build();
    EXPECT_EQ(log().calls.front(), "createCubeTexture(4,1,0,1,cube1)");
    // Engine faces -X, +X, -Y, +Y, -Z, +Z are the platform's faces 1, 0, 3, 2, 5, 4.
    EXPECT_EQ(log().starting("lockFace"),
              (std::vector<std::string>{"lockFace(cube1,1,0)", "lockFace(cube1,0,0)",
                                        "lockFace(cube1,3,0)", "lockFace(cube1,2,0)",
                                        "lockFace(cube1,5,0)", "lockFace(cube1,4,0)"}));
    auto* platform = dynamic_cast<platform::GpuTextureCube*>(
        dynamic_cast<D3D9TextureCube*>(cube.get())->GetPlatformTexture());
    const platform::LockedRect positiveY = platform->lockFace(platform::CubeFace::PositiveY, 0);
    // Engine face 3 is +Y. The 64 bytes are the whole face, 4 x 4 pixels of 4 bytes, so the single
    // compare relies on locked rows that follow each other without padding.
    EXPECT_EQ(std::memcmp(positiveY.bits, cube->GetFace(0, 3)->GetData(), 64), 0);
}

TEST_F(TextureTest, VolumeBuildCopiesEverySliceAndRow) {
    std::unique_ptr<Texture3D> volume(device->CreateTexture3D());
    volume->Create(FormatA8R8G8B8, UsageStatic, 4, 2, 8, false);
    Volume& level = *volume->GetLevel(0);
    // The level holds 4 x 2 x 8 pixels of 4 bytes, 256 bytes in all. As 7 is odd, i * 7 gives each
    // of them a different value, so a misplaced row or slice cannot go unnoticed.
    for (uint32_t i = 0; i < level.GetSize(); ++i)
        level.GetData()[i] = static_cast<uint8_t>(i * 7);
    volume->Build();
    EXPECT_EQ(log().calls.front(), "createVolumeTexture(4,2,8,1,0,2,vol1)");
    auto* platform = dynamic_cast<platform::GpuTexture3D*>(
        dynamic_cast<D3D9Texture3D*>(volume.get())->GetPlatformTexture());
    const platform::LockedBox box = platform->lockLevel(0);
    EXPECT_EQ(std::memcmp(box.bits, level.GetData(), level.GetSize()), 0);
}

TEST_F(TextureTest, BindPutsThePlatformTextureOnTheSampler) {
    std::unique_ptr<Texture2D> texture(device->CreateTexture2D());
    // Not built yet, so the sampler is set to null instead of the call being skipped.
    texture->Bind(3);
    texture->Create(FormatX8R8G8B8, UsageStatic, 2, 2, false);
    texture->Build(0);
    texture->Bind(5);
    texture->Bind(-1); // no such sampler
    texture->Bind(16);
    EXPECT_EQ(log().starting("setTexture"),
              (std::vector<std::string>{"setTexture(3,null)", "setTexture(5,tex1)"}));
}

TEST_F(TextureTest, SetAsRenderTargetErrors) {
    std::unique_ptr<Texture2D> still(device->CreateTexture2D());
    still->Create(FormatX8R8G8B8, UsageStatic, 4, 4, false);
    // Checked before whether the texture was built.
    EXPECT_KAZ_ERROR(still->SetAsRenderTarget(), "KAZ Renderer D3D9 (Texture2D)",
                     "Not a render target", "trying render target a non render target texture.");
    std::unique_ptr<Texture2D> target(device->CreateTexture2D());
    target->Create(FormatX8R8G8B8, UsageRenderTarget, 4, 4, false);
    EXPECT_KAZ_ERROR(target->SetAsRenderTarget(), "KAZ Renderer D3D9 (Texture2D)",
                     "Texture not built", "Trying to render target a texture that was not built.");
    target->Build(0);
    target->SetAsRenderTarget();
    EXPECT_EQ(log().calls.back(), "setRenderTarget(tex1.0)");

    std::unique_ptr<TextureCube> cube(device->CreateTextureCube());
    // This cube does get built, so the error below comes from its usage alone.
    cube->Create(FormatX8R8G8B8, UsageDynamic, 4, false);
    cube->Build();
    EXPECT_KAZ_ERROR(cube->SetAsRenderTarget(0), "KAZ Renderer D3D9 (TextureCube)",
                     "Not a render target", "trying render target a non render target texture.");
    std::unique_ptr<TextureCube> cubeTarget(device->CreateTextureCube());
    cubeTarget->Create(FormatX8R8G8B8, UsageRenderTarget, 4, false);
    EXPECT_KAZ_ERROR(cubeTarget->SetAsRenderTarget(2), "KAZ Renderer D3D9 (TextureCube)",
                     "Texture not built", "Trying to render target a texture that was not built.");
    cubeTarget->Build();
    cubeTarget->SetAsRenderTarget(2); // engine -Y
    // The target reads as name, face and level: engine face 2 is platform face 3, at level 0. The
    // name is cube3 because tex1 and the dynamic cube were created first; the textures that were
    // never built took no number.
    EXPECT_EQ(log().calls.back(), "setRenderTarget(cube3.3.0)");
    // Copies into whichever target was set last, here the cube face from the line above.
    device->CopyBackBufferToRenderTarget();
    EXPECT_EQ(log().calls.back(), "stretchRect(backbuffer,cube3.3.0,1)");
}

TEST_F(TextureTest, DeviceDestroyReleasesTexturesAndBuildRecreatesThem) {
    std::unique_ptr<Texture2D> texture(device->CreateTexture2D());
    texture->Create(FormatX8R8G8B8, UsageStatic, 2, 2, false);
    texture->Build(0);
    // Only the platform texture goes; the engine object keeps its description and pixels, which
    // lets Build work again later.
    device->Destroy();
    EXPECT_TRUE(log().contains("release(tex1)"));
    // Also empties the log, so the single createTexture counted below is the one from the second
    // Build.
    CreateDevice();
    texture->Build(0);
    EXPECT_EQ(log().starting("createTexture").size(), 1u);
}

} // namespace
} // namespace KAZ::test
