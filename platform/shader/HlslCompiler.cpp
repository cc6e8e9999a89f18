#include "platform/shader/HlslCompiler.h"
#include "platform/process/ChildProcess.h"
#include "platform/shader/EffectSyntax.h"
#include "platform/shader/GlslInterface.h"
#include "platform/shader/MulTruncation.h"
#include "platform/shader/ShaderCache.h"

// The installed glslang is built with its HLSL front end; its public headers declare the HLSL
// options (and size some structures) only when this is defined.
#ifndef ENABLE_HLSL
#define ENABLE_HLSL 1
#endif
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv_cross/spirv_cross_c.h> // version macros only
#include <spirv_cross/spirv_glsl.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <list>
#include <map>
#include <optional>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace KAZ::platform {

namespace {

// Raise whenever the generated GLSL or the constant table changes for the same input.
constexpr int kGeneratorRevision = 4;

// Constant blocks sit far above the sampler registers so that glslang's automatic bindings
// give samplers the registers Direct3D 9 would: explicit ones kept, the rest in declaration
// order from the lowest free one.
constexpr unsigned kBlockBindingBase = 64;
constexpr uint32_t kSamplerRegisters[] = {4, 16}; // vertex, pixel

constexpr int kGlBool = 0x8B56;

std::string trimmed(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

// "texcoord" -> "TEXCOORD0", "COLOR1" -> "COLOR1": Direct3D matches semantics without case
// and treats a missing index as 0.
std::string normalisedSemantic(const std::string& semantic) {
    std::string out;
    for (char c : semantic)
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (out.empty() || !std::isdigit(static_cast<unsigned char>(out.back())))
        out += '0';
    return out;
}

// Splits "TEXCOORD12" into ("TEXCOORD", 12); an index too long to matter reads as -1.
std::pair<std::string, int> splitSemantic(const std::string& semantic) {
    size_t digits = semantic.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(semantic[digits - 1])))
        --digits;
    int index = 0;
    for (size_t i = digits; i < semantic.size(); ++i) {
        index = index * 10 + (semantic[i] - '0');
        if (index > 9999)
            return {semantic.substr(0, digits), -1};
    }
    return {semantic.substr(0, digits), index};
}

// A value of `size` floats widened to vec4 with the (0, 0, 0, 1) defaults.
std::string widened(const std::string& value, uint32_t size) {
    switch (size) {
    case 1:
        return "vec4(" + value + ", 0.0, 0.0, 1.0)";
    case 2:
        return "vec4(" + value + ", 0.0, 1.0)";
    case 3:
        return "vec4(" + value + ", 1.0)";
    default:
        return value;
    }
}

std::string narrowed(const std::string& value, uint32_t size) {
    static const char* const swizzles[] = {"", ".x", ".xy", ".xyz", ""};
    return value + swizzles[std::min<uint32_t>(size, 4)];
}

struct Failure {
    std::string message;
};

// A stage input or output that the generated main() copies to or from the interface.
struct Varying {
    std::string semantic; // normalised
    std::string privateName;
    uint32_t size = 4;
    std::string builtin; // pixel inputs read from the rasteriser: their vec4 value
};

// Turns the interface declaration of `name` ("layout(location = 0) out vec3 name;") into a
// plain global of the same type, so that the generated main() can copy it to the interface.
void makePrivate(std::string& glsl, const std::string& name) {
    std::istringstream in(glsl);
    std::string out;
    std::string line;
    bool found = false;
    while (std::getline(in, line)) {
        const std::string tail = " " + name + ";";
        if (!found && line.size() > tail.size() &&
            line.compare(line.size() - tail.size(), tail.size(), tail) == 0) {
            std::istringstream words(line);
            std::vector<std::string> tokens;
            for (std::string w; words >> w;)
                tokens.push_back(w);
            // tokens: [layout(...)...] [qualifiers] in|out type name;
            auto dir = std::find_if(tokens.begin(), tokens.end(),
                                    [](const std::string& t) { return t == "in" || t == "out"; });
            if (dir != tokens.end() && tokens.end() - dir == 3) {
                line = *(dir + 1) + " " + name + ";";
                found = true;
            }
        }
        out += line;
        out += '\n';
    }
    if (!found)
        throw Failure{"internal error: no interface declaration of " + name};
    glsl = std::move(out);
}

void renameMain(std::string& glsl) {
    const std::string from = "\nvoid main()\n";
    size_t at = glsl.find(from);
    if (at == std::string::npos || glsl.find(from, at + 1) != std::string::npos)
        throw Failure{"internal error: unexpected GLSL entry function"};
    glsl.replace(at, from.size(), "\nvoid kaz_main()\n");
}

class Translation {
public:
    Translation(ShaderStage stage, std::string_view profile, std::set<std::string> boolNames)
        : stage(stage), profile(profile), boolNames(std::move(boolNames)) {}

    ShaderCode run(std::vector<uint32_t> spirv);

private:
    void collectInterface(spirv_cross::CompilerGLSL& glsl,
                          const spirv_cross::ShaderResources& resources);
    void collectBlocks(spirv_cross::CompilerGLSL& glsl,
                       const spirv_cross::ShaderResources& resources);
    void collectSamplers(spirv_cross::CompilerGLSL& glsl,
                         const spirv_cross::ShaderResources& resources);
    std::string epilogue() const;

    ShaderStage stage;
    std::string profile;
    std::set<std::string> boolNames;
    const char* prefix() const { return stage == ShaderStage::Vertex ? "kaz_vs" : "kaz_ps"; }

    std::vector<Varying> inputs;  // pixel programs: copied in from vary_*
    std::vector<Varying> outputs; // vertex: varyings; pixel: colours and depth
    bool builtinPosition = false;

    struct BlockMember {
        uint32_t typeId;
        uint32_t index;
        size_t constant;
    };
    std::map<uint32_t, std::string> instanceNames; // block type -> its uniform's name
    std::vector<BlockMember> members;              // to read the final GLSL names back
    std::vector<std::pair<uint32_t, size_t>> samplers;
    std::vector<ShaderConstant> constants;
};

void Translation::collectInterface(spirv_cross::CompilerGLSL& glsl,
                                   const spirv_cross::ShaderResources& resources) {
    for (const spirv_cross::Resource& r : resources.stage_inputs) {
        std::string semantic =
            normalisedSemantic(glsl.get_decoration_string(r.id, spv::DecorationHlslSemanticGOOGLE));
        const spirv_cross::SPIRType& type = glsl.get_type(r.type_id);
        if (stage == ShaderStage::Vertex) {
            glsl.set_name(r.id, glsl::InputPrefix + semantic);
            // The device binds attributes by name; a location in the text would override it.
            glsl.unset_decoration(r.id, spv::DecorationLocation);
            continue;
        }
        if (type.basetype != spirv_cross::SPIRType::Float || type.columns != 1 ||
            !type.array.empty())
            throw Failure{"pixel input " + semantic +
                          ": only float scalars and vectors are "
                          "supported between programs"};
        // The pixel position (integers, from the top left) and the facing sign (positive for
        // the front, clockwise faces) come from the rasteriser, not from the vertex program.
        std::string builtin;
        if (semantic == "VPOS0")
            builtin = "vec4(floor(gl_FragCoord.xy), 0.0, 1.0)";
        else if (semantic == "VFACE0")
            builtin = "vec4(gl_FrontFacing ? 1.0 : -1.0, 0.0, 0.0, 1.0)";
        inputs.push_back({semantic, "kaz_i_" + semantic, type.vecsize, builtin});
        glsl.set_name(r.id, inputs.back().privateName);
    }
    for (const spirv_cross::Resource& r : resources.stage_outputs) {
        std::string semantic =
            normalisedSemantic(glsl.get_decoration_string(r.id, spv::DecorationHlslSemanticGOOGLE));
        const spirv_cross::SPIRType& type = glsl.get_type(r.type_id);
        if (type.basetype != spirv_cross::SPIRType::Float || type.columns != 1 ||
            !type.array.empty())
            throw Failure{"output " + semantic +
                          ": only float scalars and vectors are supported as outputs"};
        if (stage == ShaderStage::Pixel) {
            auto [base, index] = splitSemantic(semantic);
            if (base == "SV_TARGET")
                semantic = "COLOR" + std::to_string(index);
            else if (base == "SV_DEPTH")
                semantic = "DEPTH0";
            else if (base != "COLOR" && base != "DEPTH")
                throw Failure{"pixel output " + semantic + ": only COLORn and DEPTH are supported"};
            if ((base == "COLOR" || base == "SV_TARGET") && (index < 0 || index > 3))
                throw Failure{"pixel output " + semantic + ": at most four colour outputs"};
        }
        outputs.push_back({semantic, "kaz_o_" + semantic, type.vecsize, {}});
        glsl.set_name(r.id, outputs.back().privateName);
    }
    for (const spirv_cross::BuiltInResource& b : resources.builtin_outputs)
        if (b.builtin == spv::BuiltInPosition)
            builtinPosition = true;
}

void Translation::collectBlocks(spirv_cross::CompilerGLSL& glsl,
                                const spirv_cross::ShaderResources& resources) {
    for (const spirv_cross::Resource& block : resources.uniform_buffers) {
        std::string blockName = glsl.get_name(block.base_type_id);
        std::string instance = prefix();
        if (blockName != "$Global")
            instance += "_" + blockName;
        glsl.set_name(block.id, instance);
        instanceNames[block.base_type_id] = instance;
        glsl.set_name(block.base_type_id, instance + "_t");

        std::set<uint32_t> used;
        for (const spirv_cross::BufferRange& range : glsl.get_active_buffer_ranges(block.id))
            used.insert(range.index);
        const spirv_cross::SPIRType& blockType = glsl.get_type(block.base_type_id);
        for (uint32_t i : used) {
            const spirv_cross::SPIRType& type = glsl.get_type(blockType.member_types[i]);
            ShaderConstant c;
            c.name = glsl.get_member_name(block.base_type_id, i);
            switch (type.basetype) {
            case spirv_cross::SPIRType::Float:
                c.kind = ConstantKind::Float;
                break;
            case spirv_cross::SPIRType::Int:
                c.kind = ConstantKind::Int;
                break;
            case spirv_cross::SPIRType::UInt:
                c.kind = boolNames.count(c.name) ? ConstantKind::Bool : ConstantKind::Int;
                c.glslUnsigned = true;
                break;
            case spirv_cross::SPIRType::Boolean:
                c.kind = ConstantKind::Bool;
                break;
            default:
                continue; // structures: no value kind of the engine can set them
            }
            if (type.columns > 1) {
                // glslang keeps an HLSL row as a GLSL column: mul(v, M) becomes M * v.
                c.rows = static_cast<uint8_t>(type.columns);
                c.columns = static_cast<uint8_t>(type.vecsize);
            } else {
                c.rows = 1;
                c.columns = static_cast<uint8_t>(type.vecsize);
            }
            for (size_t d = 0; d < type.array.size(); ++d)
                c.elements *= type.array_size_literal[d] ? type.array[d] : 1;
            // GLSL column i holds HLSL row i, so the engine's rows go in as they are.
            c.transposeOnUpload = false;
            members.push_back({block.base_type_id, i, constants.size()});
            constants.push_back(std::move(c));
        }
    }
}

void Translation::collectSamplers(spirv_cross::CompilerGLSL& glsl,
                                  const spirv_cross::ShaderResources& resources) {
    if (!resources.separate_images.empty() || !resources.separate_samplers.empty())
        throw Failure{"separate texture and sampler-state objects are not supported; declare "
                      "sampler2D, sampler3D or samplerCUBE"};
    if (!resources.storage_buffers.empty() || !resources.storage_images.empty())
        throw Failure{"read-write buffers and images are not supported"};
    const uint32_t registers = kSamplerRegisters[stage == ShaderStage::Vertex ? 0 : 1];
    for (const spirv_cross::Resource& s : resources.sampled_images) {
        const spirv_cross::SPIRType& type = glsl.get_type(s.type_id);
        ShaderConstant c;
        c.name = glsl.get_name(s.id);
        switch (type.image.dim) {
        case spv::Dim3D:
            c.kind = ConstantKind::Sampler3D;
            break;
        case spv::DimCube:
            c.kind = ConstantKind::SamplerCube;
            break;
        case spv::Dim2D:
            c.kind = ConstantKind::Sampler2D;
            break;
        default:
            throw Failure{"sampler " + c.name + ": only 2D, 3D and cube samplers are supported"};
        }
        for (size_t d = 0; d < type.array.size(); ++d)
            c.elements *= type.array_size_literal[d] ? type.array[d] : 1;
        uint32_t index = glsl.get_decoration(s.id, spv::DecorationBinding);
        if (index + c.elements > registers)
            throw Failure{"sampler " + c.name + ": register s" + std::to_string(index) +
                          " is beyond the " + std::to_string(registers) +
                          " samplers of the profile"};
        c.samplerIndex = static_cast<int32_t>(index);
        c.columns = 1;
        glsl.set_name(s.id, std::string(prefix()) + "_" + c.name);
        samplers.push_back({s.id, constants.size()});
        constants.push_back(std::move(c));
    }
}

std::string Translation::epilogue() const {
    std::string decl;
    std::string body = "\nvoid main()\n{\n";
    if (stage == ShaderStage::Vertex) {
        const bool saturateColours = profile != "vs_3_0";
        decl += std::string("uniform vec2 ") + glsl::PixelOffset + ";\n";
        // An output the program never writes reaches the pixel program as (0, 0, 0, 1).
        for (const Varying& v : outputs)
            body += "    " + v.privateName + " = " + narrowed("vec4(0.0, 0.0, 0.0, 1.0)", v.size) +
                    ";\n";
        body += "    kaz_main();\n";
        bool position = builtinPosition;
        for (const Varying& v : outputs) {
            if (v.semantic == "POSITION0") {
                body += "    gl_Position = " + widened(v.privateName, v.size) + ";\n";
                position = true;
                continue;
            }
            const std::string varying = glsl::VaryingPrefix + v.semantic;
            decl += "out vec4 " + varying + ";\n";
            std::string value = widened(v.privateName, v.size);
            if (saturateColours && splitSemantic(v.semantic).first == "COLOR")
                value = "clamp(" + value + ", 0.0, 1.0)";
            body += "    " + varying + " = " + value + ";\n";
        }
        if (!position)
            throw Failure{"vertex program writes no POSITION output"};
        body += std::string("    gl_Position.xy += ") + glsl::PixelOffset + " * gl_Position.w;\n";
    } else {
        const std::string color = glsl::FragColor;
        decl += "layout(location = 0) out vec4 " + color + ";\n" + glsl::alphaTestDeclarations();
        decl += std::string("uniform uint ") + glsl::MissingInputs + ";\n";
        int bit = 0;
        for (const Varying& v : inputs) {
            std::string value = v.builtin;
            if (value.empty()) {
                if (bit == 32)
                    throw Failure{"pixel program reads more than 32 inputs"};
                const std::string varying = glsl::VaryingPrefix + v.semantic;
                decl += "in vec4 " + varying + ";\n";
                value = glsl::pixelInputGlsl(varying, bit++);
            }
            body += "    " + v.privateName + " = " + narrowed(value, v.size) + ";\n";
        }
        body += "    kaz_main();\n";
        if (std::none_of(outputs.begin(), outputs.end(),
                         [](const Varying& v) { return v.semantic == "COLOR0"; }))
            body += "    " + color + " = vec4(0.0, 0.0, 0.0, 1.0);\n";
        for (const Varying& v : outputs) {
            auto [base, index] = splitSemantic(v.semantic);
            if (base == "DEPTH") {
                body += "    gl_FragDepth = " + narrowed(widened(v.privateName, v.size), 1) + ";\n";
            } else if (index == 0) {
                body += "    " + color + " = " + widened(v.privateName, v.size) + ";\n";
            } else {
                const std::string n = std::to_string(index);
                decl += "layout(location = " + n + ") out vec4 " + color + n + ";\n";
                body += "    " + color + n + " = " + widened(v.privateName, v.size) + ";\n";
            }
        }
        // Alpha test of the fixed pipeline.
        body += glsl::alphaTestGlsl(color);
    }
    body += "}\n";
    return "\n" + decl + body;
}

ShaderCode Translation::run(std::vector<uint32_t> spirv) {
    spirv_cross::CompilerGLSL glsl(std::move(spirv));
    spirv_cross::CompilerGLSL::Options options;
    options.version = 330;
    options.es = false;
    options.enable_420pack_extension = false; // samplers get their units from the device
    options.emit_uniform_buffer_as_plain_uniforms = true;
    options.enable_row_major_load_workaround = false; // plain uniforms have no layout
    options.vertex.fixup_clipspace = false;           // the device keeps depth 0..1
    options.vertex.flip_vert_y = false;
    glsl.set_common_options(options);

    spirv_cross::ShaderResources resources =
        glsl.get_shader_resources(glsl.get_active_interface_variables());
    collectInterface(glsl, resources);
    collectBlocks(glsl, resources);
    collectSamplers(glsl, resources);

    std::string text = glsl.compile();
    // Names as written: SPIRV-Cross renames identifiers that GLSL reserves.
    for (const BlockMember& m : members)
        constants[m.constant].glslName =
            instanceNames[m.typeId] + "." + glsl.get_member_name(m.typeId, m.index);
    for (auto& [id, constant] : samplers)
        constants[constant].glslName = glsl.get_name(id);

    renameMain(text);
    for (const Varying& v : inputs)
        makePrivate(text, v.privateName);
    for (const Varying& v : outputs)
        makePrivate(text, v.privateName);
    text += epilogue();

    ShaderCode code;
    code.stage = stage;
    code.glsl = std::move(text);
    code.constants = std::move(constants);
    return code;
}

// glslang is built without RTTI. Under the undefined-behaviour sanitizer every use of its
// polymorphic classes would need their type information, which does not exist, so the function
// that drives glslang is left out of that one check and reaches the members that glslang
// defines inline in its headers (those would be checked) through member pointers.
struct ShaderAccess : glslang::TShader {
    static constexpr glslang::TEnvironment glslang::TShader::*environmentMember =
        &ShaderAccess::environment;
    static constexpr const char* glslang::TShader::*preambleMember = &ShaderAccess::preamble;
};
struct ProgramAccess : glslang::TProgram {
    using Stages = std::list<glslang::TShader*>[EShLangCount];
    using Intermediates = glslang::TIntermediate* [EShLangCount];
    static constexpr Stages glslang::TProgram::*stagesMember = &ProgramAccess::stages;
    static constexpr Intermediates glslang::TProgram::*intermediateMember =
        &ProgramAccess::intermediate;
};

// A failed compile whose messages hold no error gets one: glslang's HLSL front end can stop
// with nothing but a warning in its log.
std::string withError(std::string log, const char* what) {
    if (log.find("ERROR") != std::string::npos)
        return log;
    const std::string error = std::string("ERROR: source: the HLSL front end's ") + what +
                              " failed without naming an error" +
                              (log.empty() ? "" : "; its last message is above");
    return log.empty() ? error : log + "\n" + error;
}

// HLSL to SPIR-V, with `preamble` (declarations ahead of the first line, which keeps its line
// number) when not empty. Returns the compiler's messages: empty means success, as any message
// fails.
__attribute__((no_sanitize("vptr"))) std::string toSpirv(std::string_view source, ShaderStage stage,
                                                         const std::string& entry,
                                                         std::vector<uint32_t>& spirv,
                                                         std::set<std::string>& boolNames,
                                                         const std::string& preamble = {}) {
    const EShLanguage language = stage == ShaderStage::Vertex ? EShLangVertex : EShLangFragment;
    const auto messages = static_cast<EShMessages>(EShMsgReadHlsl | EShMsgSpvRules |
                                                   EShMsgVulkanRules | EShMsgHlslDX9Compatible);
    const char* text = source.data();
    const int length = static_cast<int>(source.size());
    const char* name = "source";

    glslang::TShader shader(language);
    shader.setStringsWithLengthsAndNames(&text, &length, &name, 1);
    shader.setEntryPoint(entry.c_str());
    if (!preamble.empty())
        shader.*ShaderAccess::preambleMember = preamble.c_str();
    glslang::TEnvironment& environment = shader.*ShaderAccess::environmentMember;
    environment.input.languageFamily = glslang::EShSourceHlsl;
    environment.input.stage = language;
    environment.input.dialect = glslang::EShClientVulkan;
    environment.input.dialectVersion = 100;
    environment.client.client = glslang::EShClientVulkan;
    environment.client.version = glslang::EShTargetVulkan_1_0;
    environment.target.language = glslang::EShTargetSpv;
    environment.target.version = glslang::EShTargetSpv_1_0;
    environment.target.hlslFunctionality1 = true; // keeps the semantic strings
    shader.setHlslIoMapping(true);
    shader.setAutoMapBindings(true);
    shader.setAutoMapLocations(true);
    shader.setShiftBinding(glslang::EResUbo, kBlockBindingBase);

    glslang::TShader::ForbidIncluder includer;
    const bool parsed =
        shader.parse(GetDefaultResources(), 100, ENoProfile, false, false, messages, includer);
    std::string log = trimmed(std::string(shader.getInfoLog()) + shader.getInfoDebugLog());
    if (!parsed)
        return withError(log, "compile");
    if (!log.empty())
        return log;

    glslang::TProgram program;
    (program.*ProgramAccess::stagesMember)[language].push_back(&shader);
    const bool linked = program.link(messages) && program.mapIO();
    log = trimmed(std::string(program.getInfoLog()) + program.getInfoDebugLog());
    if (!linked)
        return withError(log, "link");
    if (!log.empty())
        return log;

    // bool constants arrive as uint in SPIR-V; glslang's own reflection still knows them.
    if (program.buildReflection()) {
        for (int i = 0; i < program.getNumUniformVariables(); ++i) {
            const glslang::TObjectReflection& u = program.getUniform(i);
            if (u.glDefineType != kGlBool)
                continue;
            std::string n = u.name;
            if (size_t bracket = n.find('['); bracket != std::string::npos)
                n.resize(bracket);
            boolNames.insert(n);
        }
    }

    spv::SpvBuildLogger logger;
    glslang::SpvOptions spvOptions;
    spvOptions.disableOptimizer = false; // HLSL needs the legalisation passes
    glslang::GlslangToSpv(*(program.*ProgramAccess::intermediateMember)[language], spirv, &logger,
                          &spvOptions);
    return trimmed(logger.getAllMessages());
}

} // namespace

HlslCompiler::HlslCompiler() : server(std::make_unique<Server>()) {
    glslang::InitializeProcess();
}

HlslCompiler::~HlslCompiler() {
    helpers.clear();
    server.reset();
    glslang::FinalizeProcess();
}

std::string HlslCompiler::version() const {
    const glslang::Version v = glslang::GetVersion();
    std::ostringstream out;
    out << "kaz-hlsl " << kGeneratorRevision << "; glslang " << v.major << '.' << v.minor << '.'
        << v.patch << v.flavor << "; spirv-cross " << SPVC_C_API_VERSION_MAJOR << '.'
        << SPVC_C_API_VERSION_MINOR << '.' << SPVC_C_API_VERSION_PATCH;
    return out.str();
}

namespace {

// Messages between the player and its compile server, on a stream socket: a request is
// [u32 profile size][u32 entry size][u64 source size] and the three texts; an answer is
// [u64 size] and one byte, 1 for a compiled program followed by [u64 size] and its warnings and
// its code in the shader cache's entry format, 0 followed by the message.
struct RequestHeader {
    uint32_t profileSize;
    uint32_t entrySize;
    uint64_t sourceSize;
};

template <typename T> std::string bytesOf(const T& value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

std::string encodeResult(const ShaderCompileResult& result, const ShaderCacheKey& key) {
    if (result.ok)
        return '\1' + bytesOf(static_cast<uint64_t>(result.warnings.size())) + result.warnings +
               ShaderCache::serialise(key, result.code);
    return '\0' + result.message;
}

std::optional<ShaderCompileResult> decodeResult(std::string_view bytes, const ShaderCacheKey& key) {
    if (bytes.empty())
        return std::nullopt;
    ShaderCompileResult result;
    if (bytes[0] == '\0') {
        result.message = std::string(bytes.substr(1));
        return result.message.empty() ? std::nullopt : std::optional(result);
    }
    uint64_t warnings = 0;
    if (bytes[0] != '\1' || bytes.size() < 1 + sizeof warnings)
        return std::nullopt;
    std::memcpy(&warnings, bytes.data() + 1, sizeof warnings);
    if (warnings > bytes.size() - 1 - sizeof warnings)
        return std::nullopt;
    result.warnings = std::string(bytes.substr(1 + sizeof warnings, warnings));
    std::optional<ShaderCode> code =
        ShaderCache::deserialise(bytes.substr(1 + sizeof warnings + warnings), key);
    if (!code)
        return std::nullopt;
    result.ok = true;
    result.code = std::move(*code);
    return result;
}

// MSG_NOSIGNAL: a server that died makes the send fail instead of raising SIGPIPE.
bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Reads exactly `size` bytes; false at the end of the stream, on an error or past `deadline`.
bool receiveAll(int fd, char* out, size_t size,
                std::optional<std::chrono::steady_clock::time_point> deadline) {
    while (size > 0) {
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{fd, POLLIN, 0};
            const int ready =
                ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
            if (ready < 0 && errno != EINTR)
                return false;
            if (ready <= 0)
                continue;
        }
        const ssize_t n = ::recv(fd, out, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

// The compile server: a child forked from the player that compiles one request after another
// until its socket closes. It is forked once (and again after a crash), so a compile costs a
// round trip on the socket rather than a fork, and it inherits the symbol tables the player
// built before forking.
struct HlslCompiler::Server {
    pid_t pid = -1;
    int socket = -1;

    ~Server() { stop(false); }

    // Closes the socket and reaps the child; `kill` first when it may still be running.
    // Returns the child's wait status.
    int stop(bool kill) {
        int status = 0;
        if (socket >= 0)
            ::close(socket);
        socket = -1;
        if (pid > 0) {
            if (kill)
                ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid = -1;
        return status;
    }
};

void HlslCompiler::serve(int socket) {
    for (;;) {
        RequestHeader header;
        if (!receiveAll(socket, reinterpret_cast<char*>(&header), sizeof header, std::nullopt))
            return;
        std::string profile(header.profileSize, '\0');
        std::string entry(header.entrySize, '\0');
        std::string source(header.sourceSize, '\0');
        if (!receiveAll(socket, profile.data(), profile.size(), std::nullopt) ||
            !receiveAll(socket, entry.data(), entry.size(), std::nullopt) ||
            !receiveAll(socket, source.data(), source.size(), std::nullopt))
            return;
        const ShaderCompileResult result = compileInProcess(source, profile, entry);
        const std::string answer =
            encodeResult(result, ShaderCacheKey(source, profile, entry, version()));
        if (!sendAll(socket, bytesOf(static_cast<uint64_t>(answer.size())) + answer))
            return;
    }
}

bool HlslCompiler::startServer() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return false;
    }
    if (child == 0) {
        // Only this thread exists here. The front end's crash reports (and a sanitizer's) are
        // not the player's output: the player names the crash in the compile message.
        // It keeps nothing else of the player open either: a pipe inherited from the player
        // (a video encoder's input) would never see its end while the server lives.
        // A crash ends the server plainly, for the player to report; Ctrl+C is the player's to
        // handle, and the server ends when the player closes its socket.
        resetHandlersInChild();
        const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (quiet >= 0)
            ::dup2(quiet, STDERR_FILENO);
        constexpr int kSocket = 3;
        if (ends[1] != kSocket && ::dup2(ends[1], kSocket) != kSocket)
            ::_exit(1);
        ::close_range(kSocket + 1, ~0U, 0);
        serve(kSocket);
        ::_exit(0);
    }
    ::close(ends[1]);
    server->pid = child;
    server->socket = ends[0];
    return true;
}

void HlslCompiler::warmStage(std::string_view profile) {
    // glslang builds its built-in symbol tables on a stage's first compile in a process and
    // keeps them; built here once per stage from a fixed source, the servers inherit them
    // when they are forked after (about 50 ms a stage otherwise, again after each crash).
    const std::optional<ShaderStage> stage = stageOfProfile(profile);
    if (!stage || warmStages.contains(*stage))
        return;
    warmStages.insert(*stage);
    compileInProcess(*stage == ShaderStage::Vertex
                         ? "float4 main(float4 p : POSITION) : POSITION { return p; }"
                         : "float4 main() : COLOR { return 1; }",
                     *stage == ShaderStage::Vertex ? "vs_3_0" : "ps_3_0", "main");
    // Forked again with the new tables.
    server->stop(false);
    for (const std::unique_ptr<HlslCompiler>& helper : helpers) {
        helper->warmStages = warmStages;
        helper->server->stop(false);
    }
}

std::vector<ShaderCompileResult>
HlslCompiler::compileAll(const std::vector<ShaderCompileRequest>& requests) {
    const size_t workers =
        std::min<size_t>(requests.size(), std::max(1u, std::thread::hardware_concurrency()));
    if (workers <= 1)
        return ShaderCompiler::compileAll(requests);
    for (const ShaderCompileRequest& r : requests)
        warmStage(r.profile);
    while (helpers.size() + 1 < workers) {
        helpers.push_back(std::make_unique<HlslCompiler>());
        helpers.back()->warmStages = warmStages;
    }
    // Every server is forked here, before the threads start: a child forked while other
    // threads of the player run could inherit a lock one of them holds.
    std::vector<HlslCompiler*> compilers{this};
    for (size_t i = 0; i + 1 < workers; ++i)
        compilers.push_back(helpers[i].get());
    for (HlslCompiler* c : compilers) {
        c->timeoutSeconds = timeoutSeconds;
        if (c->server->pid < 0)
            c->startServer();
    }

    std::vector<ShaderCompileResult> results(requests.size());
    std::vector<char> done(requests.size(), 0);
    std::atomic<size_t> next{0};
    // A compiler whose server is gone (it crashed on a request, which then has its message)
    // takes no further request: forking from a thread is what this avoids.
    auto work = [&](HlslCompiler* c) {
        while (c->server->pid >= 0) {
            const size_t i = next++;
            if (i >= requests.size())
                return;
            const ShaderCompileRequest& r = requests[i];
            results[i] = c->compile(r.source, r.profile, r.entryPoint);
            done[i] = 1;
        }
    };
    std::vector<std::thread> threads;
    for (size_t i = 1; i < compilers.size(); ++i)
        threads.emplace_back(work, compilers[i]);
    work(this);
    for (std::thread& t : threads)
        t.join();
    // What no server took, one after another here (forking a new server as needed).
    for (size_t i = 0; i < requests.size(); ++i)
        if (!done[i])
            results[i] = compile(requests[i].source, requests[i].profile, requests[i].entryPoint);
    return results;
}

ShaderCompileResult HlslCompiler::compile(std::string_view source, std::string_view profile,
                                          std::string_view entryPoint) {
    warmStage(profile);
    if (server->pid < 0 && !startServer())
        return compileInProcess(source, profile, entryPoint);

    const RequestHeader header{static_cast<uint32_t>(profile.size()),
                               static_cast<uint32_t>(entryPoint.size()),
                               static_cast<uint64_t>(source.size())};
    std::string request = bytesOf(header);
    request.append(profile).append(entryPoint).append(source);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int64_t>(timeoutSeconds * 1000.0));
    uint64_t size = 0;
    std::string answer;
    bool answered =
        sendAll(server->socket, request) &&
        receiveAll(server->socket, reinterpret_cast<char*>(&size), sizeof size, deadline) &&
        size <= (uint64_t(1) << 32);
    if (answered) {
        answer.resize(size);
        answered = receiveAll(server->socket, answer.data(), answer.size(), deadline);
    }
    const ShaderCacheKey key(source, profile, entryPoint, version());
    if (answered)
        if (std::optional<ShaderCompileResult> decoded = decodeResult(answer, key))
            return std::move(*decoded);

    // No answer: the server crashed on this source, ran out of time or answered nonsense. It
    // is stopped; the next compile starts a new one.
    const bool late = std::chrono::steady_clock::now() >= deadline;
    const int status = server->stop(true);
    ShaderCompileResult result;
    if (late)
        result.message = "ERROR: the HLSL compiler did not finish within " +
                         std::to_string(static_cast<int>(timeoutSeconds)) + " s";
    else if (WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL)
        result.message = "ERROR: the HLSL compiler crashed on this source (signal " +
                         std::to_string(WTERMSIG(status)) + ", " + ::strsignal(WTERMSIG(status)) +
                         ")";
    else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        result.message = "ERROR: the HLSL compiler crashed on this source (exit status " +
                         std::to_string(WEXITSTATUS(status)) + ")";
    else
        result.message = "ERROR: the HLSL compiler gave no readable result";
    return result;
}

ShaderCompileResult HlslCompiler::compileInProcess(std::string_view source,
                                                   std::string_view profile,
                                                   std::string_view entryPoint) {
    ShaderCompileResult result;
    const std::optional<ShaderStage> stage = stageOfProfile(profile);
    if (!stage) {
        result.message = "unknown shader profile \"" + std::string(profile) + "\"";
        return result;
    }
    std::vector<uint32_t> spirv;
    std::set<std::string> boolNames;
    // Effect files compile as Direct3D 9 compiled them: the effect framework's parts skipped.
    // A structure that cannot be read without the preprocessor goes in as written; when that
    // fails too, the structure's problem is the clearer message.
    const ProgramText program = stripEffectSyntax(source, "source", entryPoint);
    if (program.final) {
        result.message = program.error;
        return result;
    }
    const std::string_view text = program.error.empty() ? program.text : source;
    result.message = toSpirv(text, *stage, std::string(entryPoint), spirv, boolNames);
    if (const std::set<int> lines = mulMismatchLines(result.message, "source"); !lines.empty()) {
        // The mul() calls Direct3D 9 takes with a truncation, made explicit; the truncation
        // stays a warning, as it was there.
        spirv.clear();
        boolNames.clear();
        result.message = toSpirv(renameMulCalls(text, lines), *stage, std::string(entryPoint),
                                 spirv, boolNames, mulTruncationPreamble());
        if (result.message.empty())
            result.warnings = mulTruncationWarnings(lines, "source");
    }
    if (!result.message.empty()) {
        if (!program.error.empty())
            result.message = program.error;
        return result;
    }
    try {
        result.code = Translation(*stage, profile, std::move(boolNames)).run(std::move(spirv));
    } catch (const Failure& f) {
        result.message = f.message;
        return result;
    } catch (const spirv_cross::CompilerError& e) {
        result.message = std::string("GLSL generation failed: ") + e.what();
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace KAZ::platform
