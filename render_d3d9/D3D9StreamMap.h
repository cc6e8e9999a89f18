#pragma once

#include "graphics/StreamMap.h"
#include "platform/gpu/GraphicsDevice.h"
#include "render_d3d9/D3D9Resource.h"

#include <memory>

namespace KAZ {

// A vertex declaration on the platform device: element i reads input stream i.
class D3D9StreamMap final : public StreamMap, public D3D9Resource {
public:
    ~D3D9StreamMap() override;

    // Replaces the platform declaration. Throws "Building failed" when the device rejects it.
    void Build() override;
    void ReleasePlatform() override;

    platform::VertexDeclaration* GetPlatformDeclaration() const { return declaration.get(); }

private:
    std::unique_ptr<platform::VertexDeclaration> declaration;
};

} // namespace KAZ
