// kazconvert: turns a glTF, FBX, Collada, OBJ or 3DS file (anything assimp reads) into a scene
// file, with its textures written beside it.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "tools/SceneConverter.h"

namespace {

const char* kUsage = R"(usage: kazconvert [--assets FOLDER] INPUT OUTPUT.f3d

Converts a 3D file into a scene file. Reads what assimp reads: glTF 2.0 (.gltf, .glb), FBX,
Collada (.dae), OBJ (with its .mtl), 3DS and more.

  --assets FOLDER  the folder the player loads scenes and textures from; texture names in the
                   scene file are written relative to it (default: the output's folder)
  --help           this text

What is written:
  - one object per node with meshes, its triangles split into one sub-mesh per material,
    with normals and tangents (generated when the source has none);
  - materials: diffuse colour, shininess, diffuse, normal, specular and emissive maps,
    alpha-tested (glTF alpha mode MASK), double-sided, wireframe, additive and emissive flags;
  - textures as 32-bit uncompressed TGA beside OUTPUT, resampled to power-of-two sizes;
  - point lights (colour with its intensity scaled down to at most 1; radius from the light's
    range, or where its attenuation leaves 1/256 of its intensity); other lights are skipped;
  - cameras (looking along their local -Z, +Y up; vertical field of view in radians);
  - nodes without meshes, lights or cameras as markers;
  - the first animation, sampled ten times a second.
)";

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    KAZ::ConvertOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--assets") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kazconvert: --assets needs a folder\n");
                return 2;
            }
            options.assetFolder = argv[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "kazconvert: unknown option %s\n%s", arg.c_str(), kUsage);
            return 2;
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 2) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    try {
        const KAZ::ConvertSummary summary =
            KAZ::SceneConverter::convert(files[0], files[1], options);
        for (const std::string& warning : summary.warnings)
            std::fprintf(stderr, "kazconvert: warning: %s\n", warning.c_str());
        std::cout << "wrote " << files[1] << '\n' << KAZ::describeSummary(summary);
    } catch (const KAZ::Exception& e) {
        std::fprintf(stderr, "kazconvert: %s: %s: %s\n", e.module.c_str(), e.error.c_str(),
                     e.description.c_str());
        return 1;
    }
    return 0;
}
