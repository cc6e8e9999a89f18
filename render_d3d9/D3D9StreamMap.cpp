/*
 * Turns the engine's list of vertex elements into one declaration on the platform device, with one
 * entry and one input stream per element. A rebuild drops the old declaration before it checks the
 * new elements, so a build that throws leaves the map with none. Each release first takes the
 * declaration out of the device module's draw cache and then frees it.
 */
#include "render_d3d9/D3D9StreamMap.h"

#include "core/Exception.h"
#include "render_d3d9/D3D9Device.h"
#include "render_d3d9/D3D9Translate.h"

#include <vector>

namespace KAZ {

namespace {

void ThrowBuildFailed() {
    throw Exception("KAZ Direct3D 9 (StreamMap)", "Building failed",
                    "The stream map failed to build");
}

} // namespace

D3D9StreamMap::~D3D9StreamMap() {
    ReleasePlatform();
}

void D3D9StreamMap::ReleasePlatform() {
    // A new declaration may reuse the address, which the draw cache must not mistake for this.
    D3D9Device::Instance().ForgetDeclaration(declaration.get());
    declaration.reset();
}

void D3D9StreamMap::Build() {
    platform::GraphicsDevice* device = D3D9Device::Instance().GetPlatformDevice();
    // Without a device the call returns before the release, so an existing declaration stays.
    if (!device)
        return;
    ReleasePlatform();
    std::vector<platform::VertexElementDesc> elements;
    elements.reserve(static_cast<size_t>(GetElementCount()));
    for (int32_t i = 0; i < GetElementCount(); ++i) {
        const VertexElement& element = GetElement(i);
        // Codes the platform has no declaration type or usage for.
        if (element.type < ElementFloat1 || element.type > ElementShort4 ||
            element.semantic < SemanticPosition || element.semantic > SemanticSample)
            ThrowBuildFailed();
        platform::VertexElementDesc desc;
        // Each element has a stream to itself, so its offset is 0: element 2 reads stream 2 from
        // its start.
        desc.stream = static_cast<uint16_t>(i);
        desc.offset = 0;
        desc.type = d3d9::TranslateElementType(element.type);
        desc.usage = d3d9::TranslateSemantic(element.semantic);
        // Only the low byte is kept, so an index of 257 becomes 1.
        desc.usageIndex = static_cast<uint8_t>(element.semanticIndex & 0xFF);
        elements.push_back(desc);
    }
    declaration = device->createVertexDeclaration(elements);
    if (!declaration)
        ThrowBuildFailed();
}

} // namespace KAZ
