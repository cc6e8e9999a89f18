#pragma once

#include "platform/shader/ShaderCompiler.h"

#include <memory>
#include <set>

namespace KAZ::platform {

// The real shader compiler: glslang's HLSL front end in DX9-compatible mode produces SPIR-V,
// SPIRV-Cross turns it into GLSL 3.30 core and reflects the constants. The generated GLSL
// follows the conventions of ShaderCode.h; in addition:
// - constants of the global scope live in one uniform struct per stage, "kaz_vs" or
//   "kaz_ps", so a vertex and a pixel program never share a constant (Direct3D 9 keeps
//   separate register files); `glslName` is the name to query ("kaz_vs.matWorldMatrix");
// - samplers are uniforms named "kaz_vs_<name>" or "kaz_ps_<name>", set to their
//   `samplerIndex` by the device. Sampler indices follow Direct3D 9: `register(sN)` where
//   given, otherwise the lowest free register in declaration order; unused samplers get none;
// - every varying is a vec4 on the interface, so programs link whatever vector sizes the two
//   sides declare for a semantic; components a vertex program does not write read (0, 0, 0, 1),
//   and so do whole outputs it declares but never writes and pixel inputs it has no output for
//   (the device sets kaz_missingInputs when it links the pair);
// - pixel inputs VPOS and VFACE are the pixel's position (integers, from the top-left pixel) and
//   the facing sign (+1 for front faces, clockwise on screen; -1 for back faces);
// - vertex programs of profiles below vs_3_0 saturate their COLORn outputs, as the colour
//   registers of those profiles do;
// - a matrix constant of HLSL `rows` x `columns` is a GLSL mat<rows>x<columns> whose column i is
//   HLSL row i: upload the first `columns` floats of each of the first `rows` engine rows, in
//   order, with glUniformMatrix<rows>x<columns>fv and `transposeOnUpload` (false); for float4x4
//   that is the engine's 16 floats as they are;
// - Bool constants are GLSL uint (`glslUnsigned`); Int constants are int.
class HlslCompiler : public ShaderCompiler {
public:
    HlslCompiler();
    ~HlslCompiler() override;
    HlslCompiler(const HlslCompiler&) = delete;
    HlslCompiler& operator=(const HlslCompiler&) = delete;

    // Runs the compile in a child process, a compile server forked on the first compile and
    // kept for the next ones: glslang's HLSL front end is not hardened against malformed
    // source (fuzzing found null dereferences in its parser), and a shader is content that
    // comes with a demo. A server that crashes or takes longer than `timeoutSeconds` gives a
    // failed compile with a message instead of taking the player down; the next compile starts
    // a new one. When no child can be started the compile runs in this process.
    ShaderCompileResult compile(std::string_view source, std::string_view profile,
                                std::string_view entryPoint) override;
    // Compiles on as many compile servers at once as the machine has processors (at most one
    // per request), each a child of its own, with the same protection as `compile`.
    std::vector<ShaderCompileResult>
    compileAll(const std::vector<ShaderCompileRequest>& requests) override;
    std::string version() const override;

    // The same compile in this process, unprotected.
    ShaderCompileResult compileInProcess(std::string_view source, std::string_view profile,
                                         std::string_view entryPoint);

    double timeoutSeconds = 60.0;

private:
    struct Server;

    bool startServer();
    // Builds glslang's tables for the stage of `profile` once, before any server is forked.
    void warmStage(std::string_view profile);
    // The server's loop, in the child: compiles requests until the socket closes.
    void serve(int socket);

    std::unique_ptr<Server> server;
    std::set<ShaderStage> warmStages;
    // The further compilers compileAll runs beside this one, each with its server; kept for
    // the next batch.
    std::vector<std::unique_ptr<HlslCompiler>> helpers;
};

} // namespace KAZ::platform
