// kazconvert: turns a glTF, FBX, Collada, OBJ or 3DS file (anything assimp reads) into a scene
// file, with its textures written beside it.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "tools/SceneConverter.h"

namespace {

// Printed to standard output when asked for with --help, and to standard error when the command
// line is wrong.
const char* kUsage = R"(usage: kazconvert [options] INPUT OUTPUT.f3d

Converts a 3D file into a scene file. Reads what assimp reads: glTF 2.0 (.gltf, .glb), FBX,
Collada (.dae), OBJ (with its .mtl), 3DS and more.

  --assets FOLDER    the folder the player loads scenes and textures from; texture names in
                     the scene file are written relative to it (default: the output's folder)
  --scale N          multiply every placement, light range and camera plane by N
  --fit SIZE         scale the scene so that the largest side of its bounds is SIZE units
                     (the player's fog and volumetric light suit scenes a few hundred across)
  --add-light        add a white light at the first camera when the file has none
  --add-camera       add a camera framing the whole model when the file has none
  --animation NAME   convert only this animation (default: all, played together)
  --textures DIR     look for textures in DIR too, after the model's folder (repeatable)
  --help             this text

What is written:
  - one object per node with meshes, its triangles split into one sub-mesh per material,
    with normals and tangents (generated when the source has none);
  - materials: diffuse colour, shininess, diffuse, normal, specular and emissive maps,
    alpha-tested (glTF alpha mode MASK), double-sided, wireframe, additive and emissive flags;
  - textures as 32-bit uncompressed TGA beside OUTPUT, resampled to power-of-two sizes;
  - lights as point lights (directional and spot lights approximated; colours keep their
    ratios, the brightest at most 1; radius from the light's range, or where its attenuation
    leaves 1/256 of its intensity, at most three times the scene's size);
  - cameras (vertical field of view in radians; target cameras look at their target);
  - nodes without meshes, lights or cameras as markers;
  - the animations, sampled ten times a second.
Textures the converter did not write in this run are never replaced: a name in use gets a
number.
)";

} // namespace

// Returns 0 on success or help, 1 when the conversion throws a `KAZ::Exception`, and 2 for a
// command line it cannot use. Options and paths may be mixed in any order; a repeated option
// replaces its earlier value, except --textures, which adds up.
int main(int argc, char** argv) {
    std::vector<std::string> files;
    KAZ::ConvertOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        // Testing for a missing value once here lets the branches below read `argv[++i]` without a
        // check of their own. The next argument is taken whatever it looks like, so `--assets
        // --help` names a folder called "--help".
        const bool takesValue = arg == "--assets" || arg == "--scale" || arg == "--fit" ||
                                arg == "--animation" || arg == "--textures";
        if (takesValue && i + 1 >= argc) {
            std::fprintf(stderr, "kazconvert: %s needs a value\n", arg.c_str());
            return 2;
        }
        if (arg == "--scale" || arg == "--fit") {
            char* end = nullptr;
            const float value = std::strtof(argv[++i], &end);
            // Refuses text with no number at its start, trailing characters as in "2x", zero and
            // negatives, and infinity, which is also what an overflowing number such as 1e50
            // becomes. Writing `!(value > 0)` rather than `value <= 0` catches NaN too, as every
            // comparison with NaN is false.
            if (end == argv[i] || *end != '\0' || !(value > 0) || !std::isfinite(value)) {
                std::fprintf(stderr, "kazconvert: %s needs a positive number, not \"%s\"\n",
                             arg.c_str(), argv[i]);
                return 2;
            }
            (arg == "--scale" ? options.scale : options.fitSize) = value;
        } else if (arg == "--assets") {
            options.assetFolder = argv[++i];
        } else if (arg == "--animation") {
            options.animation = argv[++i];
        } else if (arg == "--textures") {
            // Folders are kept in the order they were given.
            options.textureFolders.push_back(argv[++i]);
        } else if (arg == "--add-light") {
            options.addLight = true;
        } else if (arg == "--add-camera") {
            options.addCamera = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" does not get here: the size test lets it through to be stored as a path.
            std::fprintf(stderr, "kazconvert: unknown option %s\n%s", arg.c_str(), kUsage);
            return 2;
        } else {
            files.push_back(arg);
        }
    }
    // Counted after the whole line is parsed, since options may follow the paths. The first is the
    // input and the second the output.
    if (files.size() != 2) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    try {
        const KAZ::ConvertSummary summary =
            KAZ::SceneConverter::convert(files[0], files[1], options);
        // Warnings do not change the exit code. They go to standard error, which keeps them apart
        // from the summary when the output is redirected.
        for (const std::string& warning : summary.warnings)
            std::fprintf(stderr, "kazconvert: warning: %s\n", warning.c_str());
        std::cout << "wrote " << files[1] << '\n' << KAZ::describeSummary(summary);
    } catch (const KAZ::Exception& e) {
        // Code 1 lets a calling script tell a failed conversion from a mistyped command, which
        // gives 2.
        std::fprintf(stderr, "kazconvert: %s: %s: %s\n", e.module.c_str(), e.error.c_str(),
                     e.description.c_str());
        return 1;
    }
    return 0;
}
