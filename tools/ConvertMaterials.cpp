#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <assimp/GltfMaterial.h>
#include <assimp/scene.h>

#include "core/AssetFolder.h"
#include "core/Exception.h"
#include "core/NewFile.h"
#include "tools/ImageTools.h"
#include "tools/SceneConversion.h"

namespace KAZ {

namespace {

namespace fs = std::filesystem;

// Picture files are decoded with an int length; no texture comes near this.
constexpr size_t kMaxTextureFile = size_t(1) << 30;

// glTF's colour factors are linear; the engine's colours are display values (as the textures
// they multiply): the sRGB transfer function.
float displayValue(float linear) {
    const float c = std::clamp(linear, 0.0f, 1.0f);
    return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

uint8_t toByte(float c) {
    return static_cast<uint8_t>(std::clamp(std::round(c * 255.0f), 0.0f, 255.0f));
}

std::string percentDecoded(const std::string& source) {
    std::string decoded;
    for (size_t i = 0; i < source.size(); ++i) {
        if (source[i] == '%' && i + 2 < source.size() &&
            std::isxdigit(static_cast<unsigned char>(source[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(source[i + 2]))) {
            decoded += static_cast<char>(std::stoi(source.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            decoded += source[i];
        }
    }
    return decoded;
}

RgbaImage decodeEmbedded(const aiTexture* texture, const std::string& source) {
    if (texture->mHeight == 0) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(texture->pcData);
        return decodeImage(std::vector<uint8_t>(bytes, bytes + texture->mWidth),
                           "embedded " + source);
    }
    RgbaImage image;
    image.width = texture->mWidth;
    image.height = texture->mHeight;
    image.rgba.reserve(static_cast<size_t>(image.width) * image.height * 4);
    for (size_t i = 0; i < static_cast<size_t>(image.width) * image.height; ++i) {
        const aiTexel& t = texture->pcData[i];
        image.rgba.insert(image.rgba.end(), {t.r, t.g, t.b, t.a});
    }
    return image;
}

} // namespace

uint32_t SceneConversion::materialEntry(unsigned index) {
    const auto found = materials.find(index);
    if (found != materials.end())
        return found->second;
    data.materials.push_back(convertMaterial(scene->mMaterials[index]));
    const uint32_t entry = static_cast<uint32_t>(data.materials.size() - 1);
    materials[index] = entry;
    return entry;
}

SceneFileData::Material SceneConversion::convertMaterial(const aiMaterial* source) {
    SceneFileData::Material out;
    aiString name;
    if (source->Get(AI_MATKEY_NAME, name) == AI_SUCCESS)
        out.name = name.C_Str();
    auto& properties = out.properties;
    const std::string material = inQuotes(out.name);
    const bool linearColours = format == ".gltf" || format == ".glb";
    auto colour = [&](float c) { return linearColours ? displayValue(c) : c; };

    aiColor4D diffuse(1, 1, 1, 1);
    source->Get(AI_MATKEY_COLOR_DIFFUSE, diffuse);
    properties.push_back({"diffusecolor", std::to_string(toByte(colour(diffuse.r))) + " " +
                                              std::to_string(toByte(colour(diffuse.g))) + " " +
                                              std::to_string(toByte(colour(diffuse.b)))});
    float shininess = 0;
    if (source->Get(AI_MATKEY_SHININESS, shininess) == AI_SUCCESS)
        properties.push_back({"shininess", formatFloat(shininess)});

    std::string diffuseMap = exportTexture(source, aiTextureType_DIFFUSE, true, material);
    // The renderer multiplies the diffuse colour by the diffuse map, and a material without
    // one samples black: a colour-only material gets a small white picture instead.
    if (diffuseMap.empty()) {
        if (whiteTexture.empty()) {
            const uint8_t white[3] = {255, 255, 255};
            whiteTexture = plainTexture("white", white);
        }
        diffuseMap = whiteTexture;
    }
    const std::string normalMap = exportTexture(source, aiTextureType_NORMALS, false, material);
    const std::string specularMap = exportTexture(source, aiTextureType_SPECULAR, false, material);
    std::string emissiveMap = exportTexture(source, aiTextureType_EMISSIVE, true, material);

    aiColor4D emissive(0, 0, 0, 0);
    source->Get(AI_MATKEY_COLOR_EMISSIVE, emissive);
    const bool glowColour = emissive.r > 0 || emissive.g > 0 || emissive.b > 0;
    // The glow pass shows the emissive map: a colour without one becomes a picture of it.
    if (emissiveMap.empty() && glowColour) {
        const uint8_t rgb[3] = {toByte(colour(emissive.r)), toByte(colour(emissive.g)),
                                toByte(colour(emissive.b))};
        char stem[32];
        std::snprintf(stem, sizeof stem, "glow_%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
        emissiveMap = plainTexture(stem, rgb);
    }
    for (const auto& [key, value] : {std::pair{"diffusemap", diffuseMap},
                                     {"normalmap", normalMap},
                                     {"specularmap", specularMap},
                                     {"emissivemap", emissiveMap}})
        if (!value.empty())
            properties.push_back({key, value});

    aiString alphaMode;
    const bool hasAlphaMode = source->Get(AI_MATKEY_GLTF_ALPHAMODE, alphaMode) == AI_SUCCESS;
    const bool masked = hasAlphaMode && std::string(alphaMode.C_Str()) == "MASK";
    int twoSided = 0, wireframe = 0, blend = aiBlendMode_Default;
    float opacity = 1.0f;
    source->Get(AI_MATKEY_TWOSIDED, twoSided);
    source->Get(AI_MATKEY_ENABLE_WIREFRAME, wireframe);
    source->Get(AI_MATKEY_BLEND_FUNC, blend);
    source->Get(AI_MATKEY_OPACITY, opacity);
    const bool additive = blend == aiBlendMode_Additive;
    if (!additive && ((hasAlphaMode && std::string(alphaMode.C_Str()) == "BLEND") ||
                      (opacity < 1.0f && opacity >= 0.0f)))
        warn("material " + material + " is blended (see-through): the engine draws it opaque");
    for (const auto& [key, on] : {std::pair{"emissive", !emissiveMap.empty()},
                                  {"alphatested", masked},
                                  {"doublesided", twoSided != 0},
                                  {"wireframe", wireframe != 0},
                                  {"additive", additive}})
        if (on)
            properties.push_back({key, "true"});
    return out;
}

// Writes the material's texture of `type` beside the output and returns its name relative to
// the asset folder; "" (with a warning) when there is none or it cannot be read.
std::string SceneConversion::exportTexture(const aiMaterial* material, aiTextureType type,
                                           bool colour, const std::string& materialName) {
    aiString path;
    unsigned uvSet = 0;
    if (material->GetTexture(type, 0, &path, nullptr, &uvSet) != AI_SUCCESS || path.length == 0)
        return "";
    const std::string source = path.C_Str();
    if (uvSet != 0)
        warn("material " + materialName + ": texture " + inQuotes(source) +
             " uses texture coordinate set " + std::to_string(uvSet) +
             "; the engine has only the first, which it is drawn with");
    const std::string key = source + (colour ? "|colour" : "|data");
    const auto known = textures.find(key);
    if (known != textures.end())
        return known->second;

    std::string stem;
    RgbaImage image;
    try {
        if (const aiTexture* embedded = scene->GetEmbeddedTexture(source.c_str())) {
            image = decodeEmbedded(embedded, source);
            stem = embedded->mFilename.length
                       ? fs::path(embedded->mFilename.C_Str()).stem().string()
                       : fs::path(output).stem().string() + "_texture" +
                             std::to_string(textures.size());
        } else {
            std::string refusal;
            const std::optional<TextureFile> file = findTextureFile(source, refusal);
            if (!file) {
                warn("material " + materialName + ": texture " + inQuotes(source) +
                     (refusal.empty() ? " not found" : " " + refusal) +
                     "; the material keeps its colour");
                textures[key] = "";
                return "";
            }
            image = decodeImage(file->bytes, file->path.string());
            stem = file->path.stem().string();
        }
    } catch (const Exception& e) {
        warn("material " + materialName + ": texture " + inQuotes(source) + " cannot be read (" +
             e.description + "); the material keeps its colour");
        textures[key] = "";
        return "";
    }

    const RgbaImage sized = resampleToPowerOfTwo(image, colour);
    const bool resampled = sized.width != image.width || sized.height != image.height;
    // Colour and data maps are filtered differently when resampled; otherwise one file serves
    // both.
    if (!resampled) {
        const auto same = unresampled.find(source);
        if (same != unresampled.end())
            return textures[key] = same->second;
    }
    if (resampled)
        warn("texture " + inQuotes(source) + " resampled from " + std::to_string(image.width) +
             " x " + std::to_string(image.height) + " to " + std::to_string(sized.width) + " x " +
             std::to_string(sized.height));
    textures[key] = writeTexture(stem, encodeTga32(sized));
    if (!resampled)
        unresampled[source] = textures[key];
    return textures[key];
}

std::string SceneConversion::plainTexture(const std::string& stem, const uint8_t rgb[3]) {
    RgbaImage plain;
    plain.width = 4;
    plain.height = 4;
    for (int i = 0; i < 16; ++i)
        plain.rgba.insert(plain.rgba.end(), {rgb[0], rgb[1], rgb[2], 255});
    const std::string key = "|plain|" + stem;
    const auto known = textures.find(key);
    if (known != textures.end())
        return known->second;
    return textures[key] = writeTexture(stem, encodeTga32(plain));
}

std::string SceneConversion::writeTexture(const std::string& stem,
                                          const std::vector<uint8_t>& bytes) {
    std::string clean;
    for (char c : stem)
        clean += std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' ? c : '_';
    if (clean.empty())
        clean = "texture";
    std::string name = clean + ".tga";
    for (int n = 2;; name = clean + "_" + std::to_string(n++) + ".tga") {
        if (usedNames.count(name))
            continue;
        const fs::path path = outputDir / name;
        // Created, never replaced: the check and the write are one step, and a link in the
        // output folder (dangling or not) is a name in use, not a way to write elsewhere.
        if (writeNewFile(path.string(), bytes.data(), bytes.size()))
            break;
        if (errno != EEXIST)
            throw Exception("KAZ Tools (SceneConverter)", "Cannot write file",
                            "\"" + path.string() + "\" cannot be written: " + std::strerror(errno));
        // Someone else's file (the model's own texture, another model's): kept, and used when
        // it already holds exactly these bytes (read only if it is a plain file).
        std::vector<uint8_t> existing;
        std::string why;
        if (AssetFolder(outputDir.string()).read(name, existing, why) && existing == bytes)
            break;
    }
    usedNames.insert(name);
    writtenTextures.insert(name);
    return texturePrefix + name;
}

// Where a texture named by the file is: its path from the model's folder (an absolute path
// too is taken from there); then its file name beside the model; then its path and file name
// in the folders given as texture folders. Paths of another machine ("D:\models\wood.jpg",
// "\..\maps\wood.jpg") are found by their file name. A downloaded model is content from
// strangers: every file is opened inside one of those folders, and a name leading out of them
// ("../../", an absolute path, a link) reads nothing there: each folder is opened as an
// AssetFolder, the same confined open as a demo's files.
std::optional<SceneConversion::TextureFile>
SceneConversion::findTextureFile(const std::string& given, std::string& refusal) const {
    refusal.clear();
    bool outside = false;
    std::string source = given;
    std::replace(source.begin(), source.end(), '\\', '/');
    std::vector<std::string> spellings = {source};
    const std::string decoded = percentDecoded(source);
    if (decoded != source)
        spellings.push_back(decoded); // URIs may carry percent-escapes ("my%20wall.png")
    const fs::path modelFolder = inputDir.empty() ? fs::path(".") : inputDir;
    auto fromFolder = [](const std::string& s) {
        const size_t start = s.find_first_not_of('/');
        return start == std::string::npos ? std::string() : s.substr(start);
    };
    // Folder and name inside it.
    std::vector<std::pair<fs::path, std::string>> candidates;
    for (const std::string& s : spellings)
        candidates.emplace_back(modelFolder, fromFolder(s));
    for (const std::string& s : spellings)
        candidates.emplace_back(modelFolder, fs::path(s).filename().string());
    for (const std::string& folder : options.textureFolders)
        for (const std::string& s : spellings) {
            if (fs::path(s).is_relative())
                candidates.emplace_back(folder, s);
            candidates.emplace_back(folder, fs::path(s).filename().string());
        }
    auto attempt = [&](const fs::path& folder,
                       const std::string& name) -> std::optional<TextureFile> {
        if (name.empty() || fs::path(name).filename().empty())
            return std::nullopt;
        std::string why;
        AssetFolder::Failure failure = AssetFolder::Failure::None;
        const FileDescriptor opened = AssetFolder(folder.string()).open(name, why, &failure);
        if (!opened) {
            if (failure == AssetFolder::Failure::Outside && !outside) {
                outside = true;
                refusal =
                    "is outside the model's folder and the --textures folders and is not read";
            } else if (failure == AssetFolder::Failure::Refused && refusal.empty()) {
                refusal = "cannot be read (" + why + ")";
            }
            return std::nullopt;
        }
        TextureFile file;
        file.path = folder / name;
        if (!readDescriptor(opened.get(), file.bytes, why, kMaxTextureFile))
            throw Exception("KAZ Tools (SceneConverter)", "Cannot read file",
                            "\"" + file.path.string() + "\": " + why);
        return file;
    };
    for (const auto& [folder, name] : candidates)
        if (std::optional<TextureFile> file = attempt(folder, name))
            return file;
    // Names written on systems that ignore letter case ("TEST.PNG" for test.png): the file
    // name in any case, in the folders tried above.
    std::vector<std::pair<fs::path, fs::path>> folders = {{modelFolder, ""}};
    for (const auto& [folder, name] : candidates) {
        const fs::path inside = fs::path(name).parent_path();
        if (!inside.empty() && std::none_of(inside.begin(), inside.end(),
                                            [](const fs::path& part) { return part == ".."; }))
            folders.emplace_back(folder, inside);
    }
    for (const std::string& folder : options.textureFolders)
        folders.emplace_back(folder, "");
    auto lower = [](std::string text) {
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    const std::string wanted = lower(fs::path(spellings.front()).filename().string());
    for (const auto& [folder, inside] : folders) {
        std::error_code error;
        for (fs::directory_iterator it(folder / inside, error), end; !error && it != end;
             it.increment(error)) {
            const std::string found = it->path().filename().string();
            if (lower(found) == wanted)
                if (std::optional<TextureFile> file = attempt(folder, (inside / found).string()))
                    return file;
        }
    }
    return std::nullopt;
}

} // namespace KAZ
