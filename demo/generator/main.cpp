// Copyright the project authors, licensed as the rest of this repository.
// kazdemogen: writes the bundled demo's scene files and textures into a folder.
#include <cstdio>
#include <cstring>

#include "core/Exception.h"
#include "demo/generator/DemoAssets.h"

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(stderr, "usage: kazdemogen <asset folder>\n"
                             "Writes the demo's scene files (.f3d) and textures (.tga, .anm).\n");
        return argc == 2 ? 0 : 2;
    }
    try {
        const KAZ::demo::AssetFiles files = KAZ::demo::demoAssets();
        KAZ::demo::writeAssets(files, argv[1]);
        size_t bytes = 0;
        for (const auto& [name, data] : files)
            bytes += data.size();
        std::printf("kazdemogen: %zu files, %zu bytes in %s\n", files.size(), bytes, argv[1]);
    } catch (const KAZ::Exception& e) {
        std::fprintf(stderr, "kazdemogen: %s: %s: %s\n", e.module.c_str(), e.error.c_str(),
                     e.description.c_str());
        return 1;
    }
    return 0;
}
