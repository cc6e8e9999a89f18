// kazscene: prints a scene file as readable text.
#include <cstdio>
#include <iostream>

#include "core/Exception.h"
#include "tools/SceneFileDump.h"

// Returns 0 after a dump, 1 for a file that fails to read or is of another kind, and 2 for a wrong
// argument count.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kazscene <scene file>\n");
        return 2;
    }
    try {
        const KAZ::SceneFileData scene = KAZ::readSceneFileData(argv[1]);
        // The length of 4 is given explicitly so that the text does not depend on a terminating
        // zero after the magic.
        if (std::string(scene.magic, 4) != "F3DF" || scene.version != 160) {
            std::cout << "not a scene file the engine loads: magic " << std::string(scene.magic, 4)
                      << ", version " << scene.version << '\n';
            return 1;
        }
        KAZ::dumpSceneFileData(scene, std::cout);
    } catch (const KAZ::Exception& e) {
        std::fprintf(stderr, "%s: %s: %s\n", e.module.c_str(), e.error.c_str(),
                     e.description.c_str());
        return 1;
    }
    return 0;
}
