#pragma once

#include "RecordingLog.h"
#include "graphics/GpuProgram.h"
#include "graphics/Light.h"
#include "graphics/Material.h"
#include "graphics/RenderStateBlock.h"
#include "graphics/TextureStage.h"

#include <string>

namespace KAZ::test {

// The automatic values that recording programs read (the recording device's record). Tests
// write them as the device and the camera would.
AutomaticValues& recordingAutomaticValues();

// A program whose "compiler" records the call and finds the top-level constants of the source
// by a plain scan: every declaration outside braces that is not static. Samplers get indices
// in declaration order. A line "#error text" or "#warning text" makes the compile fail with
// "text" as the compiler's message.
//
// Log entries: "Compile(<profile>,<entry>)", "Bind(<entry>)"; its parameters log
// "SetBool(<name>,<0|1>)", "SetInt(<name>,<v>)", "SetFloat(<name>,<v>)",
// "SetVector(<name>,x,y,z,w)", "SetMatrix(<name>,m0,...,m15)",
// "SetSamplerAddress(<sampler>,u,v,w)", "SetSamplerFilter(<sampler>,mag,min,mip)",
// "SetSamplerMaxAnisotropy(<sampler>,v)".
class RecordingGpuProgram : public GpuProgram {
public:
    explicit RecordingGpuProgram(RecordingLog& log);

    void Compile(const char* source, int profile, std::string entryPoint) override;
    void Bind() override;

    bool compiled = false;
    bool vertexProgram = false;
    std::string source;
    std::string entryPoint;
    int profile = -1;

private:
    RecordingLog& log_;
};

// "ApplyMaterial(r,g,b,a,power)" with the diffuse colour.
class RecordingMaterial : public Material {
public:
    explicit RecordingMaterial(RecordingLog& log) : log_(log) {}
    void Apply() override;

private:
    RecordingLog& log_;
};

// "ApplyLightSet(x0,x1,...)": the x position of each light in the set, in order.
class RecordingLightSet : public LightSet {
public:
    explicit RecordingLightSet(RecordingLog& log) : log_(log) {}
    void Apply() override;

private:
    RecordingLog& log_;
};

// "ApplyRenderStates(NAME=value,...)" for the set states in index order.
class RecordingRenderStateBlock : public RenderStateBlock {
public:
    explicit RecordingRenderStateBlock(RecordingLog& log) : log_(log) {}
    void Apply() override;

private:
    RecordingLog& log_;
};

// "ApplyTextureStages(count)".
class RecordingTextureStageSet : public TextureStageSet {
public:
    explicit RecordingTextureStageSet(RecordingLog& log) : log_(log) {}
    void Apply() override;

private:
    RecordingLog& log_;
};

} // namespace KAZ::test
