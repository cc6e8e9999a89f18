#pragma once

#include "graphics/Texture.h"
#include "platform/gpu/GraphicsDevice.h"
#include "render_d3d9/D3D9Resource.h"

#include <memory>

namespace KAZ {

// What the module's three texture kinds share: their platform texture, for texture stages.
class D3D9TextureResource : public D3D9Resource {
public:
    // Null until built.
    virtual platform::GpuTexture* GetPlatformTexture() const = 0;
};

class D3D9Texture2D final : public Texture2D, public D3D9TextureResource {
public:
    ~D3D9Texture2D() override;

    void Bind(int32_t stage) override;
    // Throws "Not a render target" for other usages and "Texture not built" before Build.
    void SetAsRenderTarget() override;
    void ReleasePlatform() override;
    platform::GpuTexture* GetPlatformTexture() const override { return texture.get(); }

protected:
    void PlatformBuild() override;

private:
    std::unique_ptr<platform::GpuTexture2D> texture;
};

class D3D9TextureCube final : public TextureCube, public D3D9TextureResource {
public:
    ~D3D9TextureCube() override;

    void Bind(int32_t stage) override;
    // The same errors as the 2D texture; a face outside 0-5 does nothing.
    void SetAsRenderTarget(int32_t face) override;
    void ReleasePlatform() override;
    platform::GpuTexture* GetPlatformTexture() const override { return texture.get(); }

protected:
    void PlatformBuild() override;

private:
    std::unique_ptr<platform::GpuTextureCube> texture;
};

class D3D9Texture3D final : public Texture3D, public D3D9TextureResource {
public:
    ~D3D9Texture3D() override;

    void Bind(int32_t stage) override;
    void ReleasePlatform() override;
    platform::GpuTexture* GetPlatformTexture() const override { return texture.get(); }

protected:
    void PlatformBuild() override;

private:
    std::unique_ptr<platform::GpuTexture3D> texture;
};

} // namespace KAZ
