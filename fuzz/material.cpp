// Material properties as a scene file's material record carries them, parsed and then set up
// as fixed-function effects on the recording device (texture names are looked up in the
// scratch folder). Each input line is one property: its first byte picks one of the keys the
// parser knows (or, past the list, the line up to '=' is the key), the rest is the value.

#include "FuzzSupport.h"
#include "core/Exception.h"
#include "graphics/Effect.h"
#include "scene/SceneMaterial.h"
#include "tests/scene/SceneTestSupport.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <string>

namespace {

const char* const kKeys[] = {"additive",    "alphatested", "diffusecolor", "emissive",
                             "emissivemap", "normalmap",   "shininess",    "specularmap",
                             "doublesided", "wireframe",   "diffusemap"};

std::map<std::string, std::string> properties(const uint8_t* data, size_t size) {
    std::map<std::string, std::string> out;
    const char* p = reinterpret_cast<const char*>(data);
    const char* end = p + size;
    while (p < end) {
        const char* lineEnd = std::find(p, end, '\n');
        if (lineEnd > p) {
            const uint8_t pick = static_cast<uint8_t>(*p++);
            std::string line(p, lineEnd);
            if (pick < std::size(kKeys)) {
                out[kKeys[pick]] = line;
            } else {
                const size_t equals = line.find('=');
                out[line.substr(0, equals)] =
                    equals == std::string::npos ? std::string() : line.substr(equals + 1);
            }
        }
        p = lineEnd == end ? end : lineEnd + 1;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096)
        return 0;
    // Texture names that climb out of the scratch folder would read whatever the machine has.
    const uint8_t dots[] = {'.', '.'};
    if (std::search(data, data + size, dots, dots + 2) != data + size)
        return 0;
    static const bool textureWritten = [] {
        KAZ::fuzz::scratch().write("t.tga", KAZ::test::tgaBytes(2, 2).data(), 18 + 16);
        return true;
    }();
    (void)textureWritten;

    KAZ::SceneMaterial material;
    KAZ::parseMaterialProperties(properties(data, size), material);
    if (material.diffuseColor[3] != 1.0f)
        KAZ::fuzz::broken("diffuse alpha is not 1");

    KAZ::test::TestHost host(KAZ::fuzz::scratch().prefix());
    material.device = host.getDevice();
    try {
        KAZ::setupFixedFunctionMaterial(&material, &host);
    } catch (const KAZ::Exception&) {
    }
    // The scene that would hold the material frees its effects.
    for (KAZ::Effect* effect : {material.lightingEffect, material.fogEffect, material.zFillEffect,
                                material.emissiveEffect, material.volumeLightEffect})
        delete effect;
    return 0;
}
