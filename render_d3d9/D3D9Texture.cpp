/*
 * Keeps the platform copies of 2D, cube and volume textures in step with the engine's pixel data.
 * A build compares the existing platform texture with the engine's levels, replaces it when shape
 * or format differs, and then copies each level through a lock; render targets get storage but no
 * upload. Binding and target selection go through shared helpers that do nothing without a device.
 * The 2D and cube kinds can be the current render target, so their release makes the device module
 * forget their surfaces before the texture goes.
 */
#include "render_d3d9/D3D9Texture.h"

#include "core/Exception.h"
#include "render_d3d9/D3D9Device.h"
#include "render_d3d9/D3D9Translate.h"

#include <algorithm>
#include <cstring>

namespace KAZ {

namespace {

// Each level halves the one before, but never goes below 1: a size of 8 gives 4 at level 1, and 8
// >> 4 is 0, which becomes 1.
int LevelSize(int size, int level) {
    return std::max(1, size >> level);
}

// Copies the rows of `surface` into locked level memory, no more than the level holds.
void CopyRows(const Surface& surface, const platform::LockedRect& locked, int levelHeight) {
    // A surface with no data leaves the level's memory as it was.
    if (!surface.GetData() || surface.GetPitch() <= 0)
        return;
    // The two sides may pad their rows differently, so the shorter pitch limits the copy: with 100
    // bytes in the source and 128 in the level, 100 are copied and 28 stay untouched. A negative
    // locked pitch counts as 0 and copies nothing.
    const size_t rowBytes =
        static_cast<size_t>(std::min(surface.GetPitch(), std::max(locked.pitch, 0)));
    const int rows = std::min(surface.GetHeight(), levelHeight);
    // Each side steps by its own pitch; a single block copy would shift the rows whenever the
    // pitches differ.
    for (int y = 0; y < rows; ++y)
        std::memcpy(locked.bits + static_cast<ptrdiff_t>(y) * locked.pitch,
                    surface.GetData() + static_cast<ptrdiff_t>(y) * surface.GetPitch(), rowBytes);
}

platform::GraphicsDevice* PlatformDevice() {
    return D3D9Device::Instance().GetPlatformDevice();
}

// A null texture is handed on as it is, which is what an unbuilt texture passes. A stage outside
// the range is ignored.
void BindOn(int32_t stage, platform::GpuTexture* texture) {
    platform::GraphicsDevice* device = PlatformDevice();
    if (device && stage >= 0 && stage < d3d9::MaxSamplers)
        device->setTexture(stage, texture);
}

// Usage is tested first, so an unbuilt texture of another usage reports the usage error. Passing
// both tests also guarantees the callers a texture they can dereference.
void CheckRenderTarget(const char* module, TextureUsage usage, bool built) {
    if (usage != UsageRenderTarget)
        throw Exception(module, "Not a render target",
                        "trying render target a non render target texture.");
    if (!built)
        throw Exception(module, "Texture not built",
                        "Trying to render target a texture that was not built.");
}

void MakeRenderTarget(platform::GpuSurface* surface) {
    D3D9Device& module = D3D9Device::Instance();
    platform::GraphicsDevice* device = module.GetPlatformDevice();
    // The module records the surface only once the device has accepted it, so a refused call
    // leaves the record unchanged.
    if (device && surface && device->setRenderTarget(surface))
        module.SetCurrentRenderTarget(surface);
}

} // namespace

// 2D

D3D9Texture2D::~D3D9Texture2D() {
    ReleasePlatform();
}

void D3D9Texture2D::ReleasePlatform() {
    if (!texture)
        return;
    // The surface has to be fetched and forgotten while the texture still exists; after the reset
    // the module could be left holding a dangling pointer.
    D3D9Device::Instance().ForgetRenderTarget(texture->surface(0));
    texture.reset();
}

void D3D9Texture2D::PlatformBuild() {
    platform::GraphicsDevice* device = PlatformDevice();
    // Level 0 sets the size of the whole chain. With no levels there is nothing to build, and an
    // existing platform texture is kept.
    const Surface* top = GetLevel(0);
    if (!device || !top)
        return;
    const int levels = static_cast<int>(GetLevelCount());
    const platform::Format platformFormat = d3d9::TranslateFormat(format);
    // Dropping levels after a first build changes the size: the old texture no longer fits.
    if (texture && (texture->width() != top->GetWidth() || texture->height() != top->GetHeight() ||
                    texture->levelCount() != levels || texture->format() != platformFormat))
        ReleasePlatform();
    // A texture that still fits is reused, and only its contents are written again.
    if (!texture) {
        texture = device->createTexture(top->GetWidth(), top->GetHeight(), levels,
                                        d3d9::TranslateUsage(usage), platformFormat);
        // A failed creation is not reported here: the pointer stays null, and a later
        // SetAsRenderTarget throws "Texture not built".
        if (!texture)
            return;
    }
    // The contents of a render target come from drawing, so nothing is uploaded.
    if (usage == UsageRenderTarget)
        return;
    for (int i = 0; i < levels; ++i) {
        const platform::LockedRect locked = texture->lockLevel(i);
        // A level that can't be locked is skipped without an unlock, and the remaining levels are
        // still tried.
        if (!locked.bits)
            continue;
        CopyRows(*GetLevel(static_cast<size_t>(i)), locked, LevelSize(texture->height(), i));
        texture->unlockLevel(i);
    }
}

void D3D9Texture2D::Bind(int32_t stage) {
    BindOn(stage, texture.get());
}

void D3D9Texture2D::SetAsRenderTarget() {
    CheckRenderTarget("KAZ Renderer D3D9 (Texture2D)", usage, texture != nullptr);
    // Safe to dereference only because the check above throws when the texture is null.
    MakeRenderTarget(texture->surface(0));
}

// Cube

D3D9TextureCube::~D3D9TextureCube() {
    ReleasePlatform();
}

void D3D9TextureCube::ReleasePlatform() {
    if (!texture)
        return;
    // Any face may have been made the current target, so each one is forgotten before the texture
    // is freed.
    for (int face = 0; face < FaceCount; ++face)
        D3D9Device::Instance().ForgetRenderTarget(
            texture->surface(static_cast<platform::CubeFace>(face), 0));
    texture.reset();
}

void D3D9TextureCube::PlatformBuild() {
    platform::GraphicsDevice* device = PlatformDevice();
    if (!device || GetLevelCount() == 0)
        return;
    const int levels = static_cast<int>(GetLevelCount());
    const platform::Format platformFormat = d3d9::TranslateFormat(format);
    if (texture && (texture->edgeLength() != GetSize() || texture->levelCount() != levels ||
                    texture->format() != platformFormat))
        ReleasePlatform();
    if (!texture) {
        texture = device->createCubeTexture(GetSize(), levels, d3d9::TranslateUsage(usage),
                                            platformFormat);
        if (!texture)
            return;
    }
    if (usage == UsageRenderTarget)
        return;
    for (int32_t face = 0; face < FaceCount; ++face) {
        platform::CubeFace platformFace;
        // The result needs no test because the loop keeps the face in range. The translation
        // matters, since engine face 0 is the platform's negative X.
        d3d9::TranslateCubeFace(face, platformFace);
        for (int level = 0; level < levels; ++level) {
            const Surface* source = GetFace(static_cast<size_t>(level), face);
            // A missing source face is passed over before the lock, so its platform contents are
            // not written.
            if (!source)
                continue;
            const platform::LockedRect locked = texture->lockFace(platformFace, level);
            if (!locked.bits)
                continue;
            CopyRows(*source, locked, LevelSize(texture->edgeLength(), level));
            texture->unlockFace(platformFace, level);
        }
    }
}

void D3D9TextureCube::Bind(int32_t stage) {
    BindOn(stage, texture.get());
}

void D3D9TextureCube::SetAsRenderTarget(int32_t face) {
    // The texture is checked before the face, so an unbuilt texture throws even when the face is
    // out of range.
    CheckRenderTarget("KAZ Renderer D3D9 (TextureCube)", usage, texture != nullptr);
    platform::CubeFace platformFace;
    if (d3d9::TranslateCubeFace(face, platformFace))
        MakeRenderTarget(texture->surface(platformFace, 0));
}

// Volume

D3D9Texture3D::~D3D9Texture3D() = default;

// Volumes have no way to become the render target here, so there is no surface to forget.
void D3D9Texture3D::ReleasePlatform() {
    texture.reset();
}

void D3D9Texture3D::PlatformBuild() {
    platform::GraphicsDevice* device = PlatformDevice();
    const Volume* top = GetLevel(0);
    if (!device || !top)
        return;
    const int levels = static_cast<int>(GetLevelCount());
    const platform::Format platformFormat = d3d9::TranslateFormat(format);
    if (texture && (texture->width() != top->GetWidth() || texture->height() != top->GetHeight() ||
                    texture->depth() != top->GetDepth() || texture->levelCount() != levels ||
                    texture->format() != platformFormat))
        ReleasePlatform();
    if (!texture) {
        texture = device->createVolumeTexture(top->GetWidth(), top->GetHeight(), top->GetDepth(),
                                              levels, d3d9::TranslateUsage(usage), platformFormat);
        if (!texture)
            return;
    }
    if (usage == UsageRenderTarget)
        return;
    for (int i = 0; i < levels; ++i) {
        const Volume& volume = *GetLevel(static_cast<size_t>(i));
        const platform::LockedBox locked = texture->lockLevel(i);
        if (!locked.bits)
            continue;
        // Tested inside the lock rather than before it, so a volume without data still reaches the
        // unlock below.
        if (volume.GetData() && volume.GetRowPitch() > 0) {
            const size_t rowBytes =
                static_cast<size_t>(std::min(volume.GetRowPitch(), std::max(locked.rowPitch, 0)));
            // Depth shrinks with the level just as height does: a volume 32 deep has 8 slices at
            // level 2.
            const int slices = std::min(volume.GetDepth(), LevelSize(texture->depth(), i));
            const int rows = std::min(volume.GetHeight(), LevelSize(texture->height(), i));
            // A row starts at its slice offset plus its row offset. With a slice pitch of 4096 and
            // a row pitch of 64, row 2 of slice 1 begins at 4096 + 128 = 4224. Source and target
            // use their own pitches.
            for (int z = 0; z < slices; ++z)
                for (int y = 0; y < rows; ++y)
                    std::memcpy(locked.bits + static_cast<ptrdiff_t>(z) * locked.slicePitch +
                                    static_cast<ptrdiff_t>(y) * locked.rowPitch,
                                volume.GetData() +
                                    static_cast<ptrdiff_t>(z) * volume.GetSlicePitch() +
                                    static_cast<ptrdiff_t>(y) * volume.GetRowPitch(),
                                rowBytes);
        }
        texture->unlockLevel(i);
    }
}

void D3D9Texture3D::Bind(int32_t stage) {
    BindOn(stage, texture.get());
}

} // namespace KAZ
