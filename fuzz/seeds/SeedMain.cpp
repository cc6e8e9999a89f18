// kazfuzzseeds OUT: writes the seed corpus of every fuzz target into OUT/<target>/: small
// valid inputs made with the engine's own writers, plus the shader set from the source tree.

#include "sync/SyncProtocol.h"
#include "sync/SyncTrackFile.h"
#include "tests/scene/SceneTestSupport.h"
#include "tools/SceneFileWriter.h"

#include <stb/stb_image_write.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Each group of seed functions builds inputs as byte vectors and hands them to write(), which
// places them under this root. main sets the root once, before the first group runs; it is the
// only state the groups share. The layouts must match what the harnesses read: several take the
// first byte as a selector, so a reordered key, profile or extension list there changes what a
// seed here means. A failed write throws and ends the run in main.
fs::path g_out;

// Replaces a file of the same name, so the tool can run again over an old corpus. The stream does
// not throw by itself: a failed open sets its fail state, the write leaves that set, and the check
// at the end turns it into an exception.
void write(const std::string& target, const std::string& name, const Bytes& bytes) {
    const fs::path folder = g_out / target;
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + (folder / name).string());
}

// Copies by the string's size and not up to a terminator, so zero bytes made with literal() reach
// the file.
void writeText(const std::string& target, const std::string& name, const std::string& text) {
    write(target, name, Bytes(text.begin(), text.end()));
}

// A literal that may hold zero bytes.
template <size_t N> std::string literal(const char (&text)[N]) {
    // N counts the terminator the compiler adds, hence N - 1. Building the string from a plain
    // pointer would stop at the first zero byte, leaving nothing of a seed that starts with \x00.
    return std::string(text, N - 1);
}

// Puts the selector byte in front of the text. The harness takes it modulo the length of its list
// and passes on only the bytes after it.
Bytes prefixed(uint8_t first, const std::string& text) {
    Bytes bytes{first};
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

// Low byte first, whatever the machine's own byte order: 100 becomes 0x64, 0, 0, 0.
void put32(Bytes& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A "TEXT" file: w x h indices of `bits` bits into a palette of `colours` entries.
Bytes textTexture(uint32_t w, uint32_t h, uint32_t bits, uint32_t colours) {
    // The magic and six 32-bit fields make a 28-byte header, followed by the palette at four bytes
    // an entry and then the packed indices.
    Bytes bytes{'T', 'E', 'X', 'T'};
    for (uint32_t v : {100u, w, h, 0u, bits, colours})
        put32(bytes, v);
    // From entry 16 on the product reaches the top byte (16 * 0x102030 is 0x01020300); the OR
    // still leaves that byte at 0xFF.
    for (uint32_t i = 0; i < colours; ++i)
        put32(bytes, 0xFF000000u | (i * 0x102030u));
    // The indices are packed across rows without padding and only the total is rounded up: 9 x 3
    // at 1 bit is 27 bits, so 4 bytes; 5 x 7 at 5 bits is 175 bits, so 22 bytes. Widening w first
    // keeps the product from wrapping at 32 bits.
    const uint64_t indexBytes = (uint64_t(w) * h * bits + 7) / 8;
    // The remainder needs at least one palette colour; zero would divide by zero. With 8-bit
    // indices each byte is one index, so it stays inside the palette.
    for (uint64_t i = 0; i < indexBytes; ++i)
        bytes.push_back(static_cast<uint8_t>(i % colours));
    return bytes;
}

// Write callback for stb_image_write, with the target vector as context. stb may deliver one image
// in several calls, so the data is appended and the vector has to start empty.
void toBytes(void* context, void* data, int size) {
    auto* bytes = static_cast<Bytes*>(context);
    bytes->insert(bytes->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// As 37 is odd, the low byte runs through all 256 values before it repeats: the 8 x 8 RGBA image
// holds each value once. Index 7 gives 259, stored as 3.
Bytes gradient(int w, int h, int comp) {
    Bytes pixels;
    for (int i = 0; i < w * h * comp; ++i)
        pixels.push_back(static_cast<uint8_t>(i * 37));
    return pixels;
}

void sceneSeeds() {
    using namespace KAZ;
    write("scene_file", "small.scn", SceneFileWriter::write(test::smallScene()));
    write("scene_file", "empty.scn", SceneFileWriter::write(SceneFileData{}));
    // One mesh, material, object and track, so that the material's properties pass through the
    // loader too. The property names are ones the material harness also lists.
    SceneFileData textured;
    textured.meshes.push_back({{test::triangle(0)}});
    textured.materials.push_back(
        {{}, "stone", {{"diffusemap", "t.tga"}, {"normalmap", "n.tga"}, {"additive", "true"}}});
    textured.objects.push_back({0, 0, 0});
    textured.tracks.push_back(SceneFileData::Track::transforms(test::transformKey(1, 2, 3)));
    write("scene_file", "textured.scn", SceneFileWriter::write(textured));
}

void textureSeeds() {
    write("texture_text", "8bit.text", textTexture(4, 4, 8, 16));
    write("texture_text", "1bit.text", textTexture(9, 3, 1, 2));
    write("texture_text", "5bit.text", textTexture(5, 7, 5, 32));
    write("texture_text", "32bit.text", textTexture(2, 2, 32, 1));
    write("texture_tga", "32bit.tga", KAZ::test::tgaBytes(3, 2));
    Bytes tga24 = KAZ::test::tgaBytes(2, 2);
    // Byte 16 of a TGA header is the bits per pixel. The pixel data has to shrink with it: 2 x 2
    // pixels of 3 bytes are 12, after the 18-byte header.
    tga24[16] = 24;
    tga24.resize(18 + 12);
    write("texture_tga", "24bit.tga", tga24);

    Bytes png, jpeg, rle, grey;
    const Bytes rgba = gradient(8, 8, 4);
    // The last argument is the row stride in bytes; for the JPEG call below it is the quality,
    // from 1 to 100.
    stbi_write_png_to_func(toBytes, &png, 8, 8, 4, rgba.data(), 8 * 4);
    stbi_write_jpg_to_func(toBytes, &jpeg, 8, 8, 4, rgba.data(), 80);
    // A global switch of stb_image_write that both TGA calls below read, so it has to be set
    // before them.
    stbi_write_tga_with_rle = 1;
    stbi_write_tga_to_func(toBytes, &rle, 8, 8, 4, rgba.data());
    const Bytes single = gradient(8, 8, 1);
    stbi_write_tga_to_func(toBytes, &grey, 8, 8, 1, single.data());
    write("texture_image", "gradient.png", png);
    write("texture_image", "gradient.jpg", jpeg);
    write("texture_image", "rle.tga", rle);
    write("texture_image", "grey_rle.tga", grey);
}

// The harness stores the input as list.anm beside the frames a.tga and b.txt, so those names
// resolve and missing.tga does not. self.anm names the list itself, words.anm has a word where the
// others have a number, and the number in big.anm does not fit in 32 bits.
void listSeeds() {
    writeText("animation_list", "two.anm", "10\r\n a.tga\tb.txt\n\n");
    writeText("animation_list", "sign.anm", "+25 b.txt a.tga b.txt missing.tga");
    writeText("animation_list", "words.anm", "fast a.tga");
    writeText("animation_list", "self.anm", "5 list.anm");
    writeText("animation_list", "big.anm", "99999999999 a.tga");
}

// In colour.txt the first line picks key 2, diffusecolor, with the value "255 128 0". The literal
// is split after \x02 because a hex escape takes in every hex digit that follows, so the digits of
// 255 would become part of it.
void materialSeeds() {
    // Line: key number (index into the harness's key list), then the value.
    writeText("material", "colour.txt",
              literal("\x02"
                      "255 128 0\n\x06"
                      "12.5\n\x0a"
                      "t.tga\n"));
    writeText("material", "flags.txt",
              literal("\x00true\n\x01true\n\x03true\n\x08true\n\x09true\n"));
    // 0xff lies past the harness's eleven keys, so that line is split at '=' into key x and value
    // y. The harness writes t.tga to its scratch folder, but not missing.tga.
    writeText("material", "maps.txt",
              literal("\x04t.tga\n\x05t.tga\n\x07missing.tga\n\xff"
                      "x=y\n"));
    // The last line has no line break; the harness then takes the value up to the end of the
    // input.
    writeText("material", "additive.txt",
              literal("\x00true\n\x0a"
                      "t.tga\n\x02"
                      "1 2 3"));
}

void optionSeeds() {
    Bytes ops;
    // A record is the kind, the name's length in one byte, the name and the value. No length is
    // stored for the value, so its size has to fit the kind: one byte for kind 0 here, four for 1
    // and 2, sixteen for 5.
    auto add = [&](uint8_t kind, const std::string& name, std::initializer_list<uint8_t> value) {
        ops.push_back(kind);
        ops.push_back(static_cast<uint8_t>(name.size()));
        ops.insert(ops.end(), name.begin(), name.end());
        ops.insert(ops.end(), value);
    };
    add(0, "USE_FOG", {1});
    add(1, "LIGHTS", {4, 0, 0, 0});
    add(2, "SCALE", {0, 0, 0x80, 0x3F});
    // As little-endian floats the value is 1, 2, 0 and NaN.
    add(5, "TINT", {0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0xC0, 0x7F});
    write("shader_options", "four.bin", ops);
}

void shaderSeeds() {
    // Reads the source tree at the path set when the tool was built. If the folder is gone the
    // iterator throws, and main reports it.
    for (const auto& entry : fs::directory_iterator(fs::path(KAZ_SOURCE_DIR) / "shaders")) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        writeText("effect_syntax", entry.path().filename().string(), text);
    }
    writeText("effect_syntax", "technique.fx",
              "texture tex; sampler s = sampler_state { Texture = <tex>; };\n"
              "float4 main(float2 uv : TEXCOORD0) : COLOR { return tex2D(s, uv); }\n"
              "technique T { pass P { PixelShader = compile ps_2_0 main(); } }\n");
    // First byte: profile index in the harness's list (1: vs_2_0, 5: ps_2_0, 2: vs_3_0).
    write("hlsl_compiler", "vertex.hlsl",
          prefixed(1, "float4x4 wvp;\n"
                      "struct VOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };\n"
                      "VOut main(float4 p : POSITION, float2 uv : TEXCOORD0) {\n"
                      "  VOut o; o.pos = mul(p, wvp); o.uv = uv; return o; }\n"));
    write("hlsl_compiler", "pixel.hlsl",
          prefixed(5,
                   "sampler2D s : register(s0); float4 tint;\n"
                   "float4 main(float2 uv : TEXCOORD0) : COLOR { return tex2D(s, uv) * tint; }\n"));
    // VPOS and VFACE are pixel shader inputs of shader model 3, hence index 7, ps_3_0. The entry
    // point has to be called main, the name the harness compiles.
    write("hlsl_compiler", "vpos.hlsl",
          prefixed(7, "float4 main(float2 vpos : VPOS, float face : VFACE) : COLOR {\n"
                      "  return float4(vpos * 0.01, face, 1); }\n"));
    write("hlsl_compiler", "effect.hlsl",
          prefixed(5, "texture t; sampler s = sampler_state { Texture = <t>; };\n"
                      "float4 main(float2 uv : TEXCOORD0) : COLOR { return tex2D(s, uv); }\n"
                      "technique A { pass B { PixelShader = compile ps_2_0 main(); } }\n"));
}

// Editor messages for two asked tracks (first byte), in pieces of 5 bytes (second byte); a
// track file of every interpolation.
void syncSeeds() {
    // The first two bytes are the harness's settings. The 33 bytes after them do not divide evenly
    // into pieces of 5, and the 14-byte key message is longer than a piece, so it arrives split.
    Bytes messages = {2, 4, 4, 1};
    // Numbers are high byte first here, unlike in put32: 0x3f, 0x80, 0, 0 is the float 1.
    const Bytes setKey = {0, 0, 0, 0, 1, 0, 0, 0, 8, 0x3f, 0x80, 0, 0, 2};
    messages.insert(messages.end(), setKey.begin(), setKey.end());
    const Bytes rest = {1, 0, 0, 0, 0, 0, 0, 0, 3, 3, 0, 0, 1, 0, 4, 0, 5};
    messages.insert(messages.end(), rest.begin(), rest.end());
    write("sync_protocol", "session.bin", messages);
    std::vector<KAZ::SyncKey> keys;
    // Gives keys at 0, 8, 16 and 24 with the values 0, 0.5, 1 and 1.5, in rising order, each with
    // its own interpolation number from 0 to 3.
    for (uint8_t i = 0; i < 4; ++i)
        keys.push_back({i * 8, float(i) * 0.5f, static_cast<KAZ::SyncInterpolation>(i)});
    write("sync_track_file", "four.track", KAZ::serialiseSyncTrack(keys));
    write("sync_track_file", "empty.track", KAZ::serialiseSyncTrack({}));
}

// The text formats describe the same triangle. OBJ counts vertices from 1, while the closing "3 0
// 1 2" in PLY and OFF is a corner count followed by indices from 0.
void converterSeeds() {
    // First byte: extension index in the harness's list (0 obj, 1 gltf, 6 ply, 7 stl, 8 off).
    write("converter", "triangle.obj",
          prefixed(0, "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\n"
                      "usemtl stone\nf 1/1/1 2/2/1 3/3/1\n"));
    write("converter", "triangle.ply",
          prefixed(6, "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                      "property float y\nproperty float z\nelement face 1\n"
                      "property list uchar int vertex_indices\nend_header\n"
                      "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"));
    write("converter", "triangle.stl",
          prefixed(7, "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
                      "vertex 0 1 0\nendloop\nendfacet\nendsolid t\n"));
    write("converter", "triangle.off", prefixed(8, "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"));
    // Three float positions (36 bytes) in a base64 data buffer.
    write("converter", "triangle.gltf",
          prefixed(1, R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],
"nodes":[{"mesh":0,"translation":[0,0,-5]},{"camera":0}],
"cameras":[{"type":"perspective","perspective":{"yfov":0.8,"znear":0.1}}],
"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],
"buffers":[{"byteLength":36,"uri":"data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA"}],
"bufferViews":[{"buffer":0,"byteLength":36}],
"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]}]})"));
}

void scriptSeeds() {
    writeText("demo_script", "timeline.lua",
              "for i = 0, 2 do CreateScene() SceneLoadScene(i, 'data.txt', 'Camera01')\n"
              "  SceneSetTime(i, 1, 0, 1) SceneSetFades(i, 0.2, 0.2)\n"
              "  SceneSetGlow(i, 0, 1, 0.1, 0.5) SceneSetFog(i, 0, 0.1, 0.2, 0.3, 500)\n"
              "  SceneSetLightFilter(i, 0, 1, 1, 1) SceneSetVolumeLightIntensity(i, 0, 1) end\n"
              "SetMusic('music.ogg')\n");
    // Paths are relative to the scratch folder, which the harness makes current. It creates
    // assets/out as a link to the file no script may read and assets/fifo as a pipe; pcall keeps
    // an error raised by either open from ending the script early.
    writeText("demo_script", "io.lua",
              "for l in io.lines('assets/data.txt') do print(l) end\n"
              "print(pcall(io.open, 'assets/out')) print(pcall(io.open, 'assets/fifo'))\n"
              "dofile('assets/lib.lua') local f = io.open('assets/sub/../data.txt')\n"
              "io.input(f) print(io.read('n'))\n");
    // Raises a table instead of a string, then makes undefined globals evaluate to their own
    // names, so error(nothing) raises the string "nothing".
    writeText("demo_script", "errors.lua",
              "function _ALERT(m) print(m) end\n"
              "print(xpcall(function() error({}) end, function(m) return tostring(m) end))\n"
              "setmetatable(_G, {__index = function(t, k) return k end}) error(nothing)\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("Usage: kazfuzzseeds OUT\n", stderr);
        return 2;
    }
    g_out = argv[1];
    // The groups write to separate target folders, so their order is free. The first exception
    // skips the remaining groups and leaves the files already written in place.
    try {
        sceneSeeds();
        textureSeeds();
        listSeeds();
        materialSeeds();
        optionSeeds();
        shaderSeeds();
        converterSeeds();
        scriptSeeds();
        syncSeeds();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kazfuzzseeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
