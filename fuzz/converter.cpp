// The converter's input: the first byte picks the file type (assimp chooses its importer by
// the extension first), the rest is the file, converted into a scene file in the scratch
// folder. assimp parses every input in full, so inputs are capped.

#include "FuzzSupport.h"
#include "core/Exception.h"
#include "tools/SceneConverter.h"

#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 8 * 1024)
        return 0;
    static const char* const kExtensions[] = {"obj", "gltf", "glb", "dae", "fbx",
                                              "3ds", "ply",  "stl", "off", "x"};
    static const bool outputFolder =
        std::filesystem::create_directories(KAZ::fuzz::scratch().path() / "out");
    (void)outputFolder;
    const std::string input = KAZ::fuzz::scratch().write(
        std::string("input.") + kExtensions[data[0] % std::size(kExtensions)], data + 1, size - 1);
    try {
        KAZ::ConvertSummary summary =
            KAZ::SceneConverter::convert(input, KAZ::fuzz::scratch().file("out/scene.scn"));
        if (summary.subMeshes < summary.meshes)
            KAZ::fuzz::broken("a converted mesh without sub-meshes");
    } catch (const KAZ::Exception&) {
    }
    std::error_code error;
    std::filesystem::remove(input, error);
    return 0;
}
