/*
 * Checks how a shader program turns its source into parameters and what a parameter sends to the
 * device when applied. Most tests compile kSource on a recording device, set a value, texture or
 * automatic binding on a parameter found by name, call Apply, and compare the log with the
 * expected text. Automatic bindings read from one shared record, which the fixture resets before
 * each test. The record is also tested alone, for the inverses and the view-projection product it
 * derives from what it is given.
 */
#include "graphics/GpuProgram.h"
#include "RecordingDevice.h"
#include "RecordingStates.h"
#include "TestObjects.h"
#include "core/Exception.h"
#include "graphics/ShaderOptions.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace KAZ::test {
namespace {

// Each line tries one rule of the parameter search: the plain constants and samplers count, while
// a static const, a commented-out declaration and a local variable do not. Samplers are numbered
// in order of appearance, so normalMap is 1.
const char* kSource = "float4x4 matWorld;\n"
                      "float4 lightColor : register(c4);\n"
                      "static const float scale = 2.0;\n"
                      "sampler2D diffuseMap;\n"
                      "// float commented;\n"
                      "sampler2D normalMap;\n"
                      "float4 main(float4 p : POSITION) : POSITION { float local; return p; }\n";

class GpuProgramTest : public ::testing::Test {
protected:
    // The record is reached through a function and outlives the fixture, so values left by an
    // earlier test have to be wiped here.
    GpuProgramTest() { recordingAutomaticValues() = AutomaticValues{}; }

    std::unique_ptr<GpuProgram> compiled(int profile = 1) {
        std::unique_ptr<GpuProgram> program(module.device().CreateGpuProgram());
        program->Compile(kSource, profile, "main");
        // Drops what creation and compiling logged, so that a test's expected list starts at its
        // own first call.
        module.log().clear();
        return program;
    }

    RecordingModule module;
};

TEST_F(GpuProgramTest, ProfilesMapToTheirTextAndKind) {
    const std::vector<std::string> names = {"vs_1_1", "vs_2_0", "vs_3_0", "ps_1_1",
                                            "ps_1_2", "ps_1_3", "ps_1_4", "ps_2_0",
                                            "ps_2_a", "ps_2_b", "ps_3_0"};
    for (int i = 0; i < 11; ++i) {
        // Stops the test on null, because comparing a null pointer as a string on the next line
        // would be undefined.
        ASSERT_NE(ShaderProfileName(i), nullptr);
        EXPECT_EQ(ShaderProfileName(i), names[static_cast<size_t>(i)]);
        EXPECT_EQ(IsVertexProfile(i), i <= 2) << i;
    }
    // Indices -1 and 11 lie just outside the table. The vertex test needs a lower bound too: i <=
    // 2 alone would accept -1.
    EXPECT_EQ(ShaderProfileName(-1), nullptr);
    EXPECT_EQ(ShaderProfileName(11), nullptr);
    EXPECT_FALSE(IsVertexProfile(11));
    EXPECT_FALSE(IsVertexProfile(-1));
}

TEST_F(GpuProgramTest, CompileCreatesOneParameterPerTopLevelConstant) {
    std::unique_ptr<GpuProgram> program(module.device().CreateGpuProgram());
    EXPECT_EQ(program->GetParameter("matWorld"), nullptr); // nothing before Compile

    program->Compile(kSource, 7, "main");
    EXPECT_EQ(program->GetParameterCount(), 4u);
    for (const char* name : {"matWorld", "lightColor", "diffuseMap", "normalMap"}) {
        GpuProgramParameter* parameter = program->GetParameter(name);
        ASSERT_NE(parameter, nullptr) << name;
        // Apply reaches the automatic values through this back pointer, and sends nothing at all
        // when it is null.
        EXPECT_EQ(parameter->owner, program.get());
        EXPECT_EQ(parameter->kind, ParameterKind::None);
        EXPECT_EQ(parameter->autoBinding, AutoBinding::None);
        EXPECT_FALSE(parameter->setAddressModes);
        EXPECT_FALSE(parameter->setFilter);
        EXPECT_EQ(parameter->texture, nullptr);
    }
    EXPECT_EQ(program->GetParameter("scale"), nullptr);
    EXPECT_EQ(program->GetParameter("commented"), nullptr);
    EXPECT_EQ(program->GetParameter("local"), nullptr);
    EXPECT_EQ(program->GetParameter("matworld"), nullptr); // names compare exactly
    EXPECT_EQ(program->GetParameter(nullptr), nullptr);
}

TEST_F(GpuProgramTest, SecondCompileThrowsAndKeepsTheFirstProgram) {
    std::unique_ptr<GpuProgram> program = compiled();
    GpuProgramParameter* before = program->GetParameter("matWorld");
    try {
        program->Compile("float4 other;", 1, "main");
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.module, "KAZ Renderer D3D9 (GpuProgram)");
        EXPECT_EQ(e.error, "Shader already created");
        EXPECT_EQ(e.description, "Cannot recreate shaders");
    }
    // The same pointer comes back, so the refused compile did not rebuild the parameters, and
    // pointers held by callers stay usable.
    EXPECT_EQ(program->GetParameter("matWorld"), before);
    EXPECT_EQ(program->GetParameter("other"), nullptr);
}

TEST_F(GpuProgramTest, CompilerMessageFailsTheCompileWithItsText) {
    std::unique_ptr<GpuProgram> program(module.device().CreateGpuProgram());
    try {
        // A warning is enough to fail the compile, and its text becomes the description. The
        // constant declared before it is not kept.
        program->Compile("float4 a;\n#warning implicit truncation\n", 1, "main");
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.error, "Compile error");
        EXPECT_EQ(e.description, "implicit truncation");
    }
    // The failed program stays uncompiled and can be compiled again.
    EXPECT_EQ(program->GetParameter("a"), nullptr);
    program->Compile("float4 a;", 1, "main");
    EXPECT_NE(program->GetParameter("a"), nullptr);
}

struct ValueCase {
    const char* name;
    void (*set)(GpuProgramParameter&);
    std::vector<std::string> expected;
};

TEST_F(GpuProgramTest, ApplyUploadsTheValueOfItsKind) {
    // Short vectors are filled up to four values with z = 0 and w = 1: a float2 of 0.5, 0.25
    // uploads 0.5,0.25,0,1 and a float3 of 1, 2, 3 uploads 1,2,3,1. A kind of None or one outside
    // the enum uploads nothing.
    const std::vector<ValueCase> cases = {
        {"none", [](GpuProgramParameter&) {}, {}},
        {"bool", [](GpuProgramParameter& p) { p.SetBool(true); }, {"SetBool(lightColor,1)"}},
        {"int", [](GpuProgramParameter& p) { p.SetInt(-7); }, {"SetInt(lightColor,-7)"}},
        {"float", [](GpuProgramParameter& p) { p.SetFloat(0.5f); }, {"SetFloat(lightColor,0.5)"}},
        {"float2",
         [](GpuProgramParameter& p) { p.SetFloat2(0.5f, 0.25f); },
         {"SetVector(lightColor,0.5,0.25,0,1)"}},
        {"float3",
         [](GpuProgramParameter& p) { p.SetFloat3(1, 2, 3); },
         {"SetVector(lightColor,1,2,3,1)"}},
        {"float4",
         [](GpuProgramParameter& p) { p.SetFloat4(1, 2, 3, 4); },
         {"SetVector(lightColor,1,2,3,4)"}},
        // Fields set directly: a float2 ignores z and w whatever they hold.
        {"float2 direct",
         [](GpuProgramParameter& p) {
             p.kind = ParameterKind::Float2;
             p.floatValue[0] = 3;
             p.floatValue[1] = 4;
             p.floatValue[2] = 9;
             p.floatValue[3] = 9;
         },
         {"SetVector(lightColor,3,4,0,1)"}},
        {"unknown kind",
         [](GpuProgramParameter& p) { p.kind = static_cast<ParameterKind>(9); },
         {}},
    };
    for (const ValueCase& c : cases) {
        std::unique_ptr<GpuProgram> program = compiled();
        GpuProgramParameter* parameter = program->GetParameter("lightColor");
        c.set(*parameter);
        parameter->Apply();
        EXPECT_EQ(module.log().calls, c.expected) << c.name;
    }
}

TEST_F(GpuProgramTest, TextureParameterBindsThenSetsSamplerStates) {
    std::unique_ptr<GpuProgram> program = compiled();
    // Writes to the same log as the device, which lets the test check that the bind comes before
    // the sampler calls.
    LoggingTexture texture(module.log());
    GpuProgramParameter* normal = program->GetParameter("normalMap"); // sampler 1

    normal->SetTexture(&texture);
    normal->Apply();
    EXPECT_EQ(module.log().calls, std::vector<std::string>{"TextureBind(1)"});

    module.log().clear();
    normal->SetAddressModes(AddressMode::Clamp, AddressMode::Mirror, AddressMode::MirrorOnce);
    normal->SetFilter(FilterMode::Anisotropic, 8);
    normal->Apply();
    // The first number is the sampler. Clamp, Mirror and MirrorOnce are logged as 2, 1 and 4. The
    // anisotropic filter becomes 2 for magnification and 3 for minification and mip, with the
    // level 8 in a call of its own.
    EXPECT_EQ(
        module.log().calls,
        (std::vector<std::string>{"TextureBind(1)", "SetSamplerAddress(1,2,1,4)",
                                  "SetSamplerFilter(1,2,3,3)", "SetSamplerMaxAnisotropy(1,8)"}));

    // A null texture changes only the sampler states; trilinear leaves anisotropy alone.
    module.log().clear();
    // The address modes are not set again: they stay on the parameter from the step before and are
    // sent once more.
    normal->SetTexture(nullptr);
    normal->SetFilter(FilterMode::Trilinear, 8);
    normal->Apply();
    EXPECT_EQ(module.log().calls, (std::vector<std::string>{"SetSamplerAddress(1,2,1,4)",
                                                            "SetSamplerFilter(1,2,2,2)"}));

    // A filter mode outside 0-4 sets no filter.
    module.log().clear();
    normal->SetFilter(static_cast<FilterMode>(5), 8);
    normal->Apply();
    EXPECT_EQ(module.log().calls, std::vector<std::string>{"SetSamplerAddress(1,2,1,4)"});
}

TEST_F(GpuProgramTest, FilterModesGiveTheirSamplerFilters) {
    using F = TextureFilter;
    struct Case {
        FilterMode mode;
        F mag, min, mip;
        bool anisotropy;
    };
    // Magnification stays linear under Anisotropic, and that row alone asks for an anisotropy
    // level. Point is the one mode without mip filtering.
    const Case cases[] = {
        {FilterMode::Point, F::Point, F::Point, F::None, false},
        {FilterMode::LinearMagnification, F::Linear, F::Point, F::Point, false},
        {FilterMode::Bilinear, F::Linear, F::Linear, F::Point, false},
        {FilterMode::Trilinear, F::Linear, F::Linear, F::Linear, false},
        {FilterMode::Anisotropic, F::Linear, F::Anisotropic, F::Anisotropic, true},
    };
    for (const Case& c : cases) {
        FilterStates s = GetFilterStates(c.mode);
        EXPECT_TRUE(s.valid);
        EXPECT_EQ(s.magnification, c.mag);
        EXPECT_EQ(s.minification, c.min);
        EXPECT_EQ(s.mip, c.mip);
        EXPECT_EQ(s.anisotropy, c.anisotropy);
    }
    EXPECT_FALSE(GetFilterStates(static_cast<FilterMode>(-1)).valid);
}

// Builds the text expected for a matrix, its 16 values in storage order. Stream output drops
// trailing zeros, so 1.0f becomes "1", where std::to_string would give "1.000000" and not match.
// For a translation by 1, 2, 3 the text ends in ",1,2,3,1)".
std::string matrixCall(const char* name, const Matrix4& m) {
    std::string out = std::string("SetMatrix(") + name;
    for (float f : m.m) {
        std::ostringstream number;
        number << f;
        out += "," + number.str();
    }
    return out + ")";
}

TEST_F(GpuProgramTest, AutomaticBindingsUploadTheRecordedValues) {
    AutomaticValues& values = recordingAutomaticValues();
    const Matrix4 world = Matrix4::translation(1, 2, 3);
    const Matrix4 view = Matrix4::scaling(2, 2, 2);
    const Matrix4 projection = Matrix4::translation(0, 0, 5);
    values.RecordWorld(world);
    values.RecordProjection(projection);
    values.RecordView(view, {10, 20, 30}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0});
    values.RecordBackBufferSize(800, 600);

    // invert() works in place and reports failure through its result, so copies are inverted and
    // the result asserted before they serve as expectations.
    Matrix4 inverseWorld = world;
    ASSERT_TRUE(inverseWorld.invert());
    Matrix4 inverseView = view;
    ASSERT_TRUE(inverseView.invert());
    Matrix4 inverseProjection = projection;
    ASSERT_TRUE(inverseProjection.invert());

    // Indexed by binding code minus 1, so the order must follow the enum: code 1 is the world
    // matrix, code 9 the camera position 10,20,30 and code 14 the second back buffer size, 600.
    // Codes 8 and 12 expect the same vector.
    const std::vector<std::string> expected = {
        matrixCall("matWorld", world),
        matrixCall("matWorld", view),
        matrixCall("matWorld", projection),
        matrixCall("matWorld", view * projection),
        matrixCall("matWorld", inverseWorld),
        matrixCall("matWorld", inverseView),
        matrixCall("matWorld", inverseProjection),
        "SetVector(matWorld,0,0,1,1)",
        "SetVector(matWorld,10,20,30,1)",
        "SetVector(matWorld,1,0,0,1)",
        "SetVector(matWorld,0,1,0,1)",
        "SetVector(matWorld,0,0,1,1)",
        "SetFloat(matWorld,800)",
        "SetFloat(matWorld,600)",
    };
    std::unique_ptr<GpuProgram> program = compiled();
    GpuProgramParameter* parameter = program->GetParameter("matWorld");
    parameter->SetFloat(7.0f); // the binding overrides the kind
    for (int code = 1; code <= 14; ++code) {
        module.log().clear();
        parameter->SetAutoBinding(static_cast<AutoBinding>(code));
        parameter->Apply();
        EXPECT_EQ(module.log().calls, std::vector<std::string>{expected[code - 1]}) << code;
    }
    // Outside 1 to 14 nothing is sent, not even the float 7 set earlier: an unknown binding does
    // not fall back to the plain value.
    for (int code : {15, -1}) {
        module.log().clear();
        parameter->SetAutoBinding(static_cast<AutoBinding>(code));
        parameter->Apply();
        EXPECT_TRUE(module.log().calls.empty()) << code;
    }
}

TEST_F(GpuProgramTest, ParameterReadsTheLatestRecordedValueAtApply) {
    std::unique_ptr<GpuProgram> program = compiled();
    GpuProgramParameter* parameter = program->GetParameter("lightColor");
    // The parameter keeps the binding, not the value. Each Apply goes back to the record, so the
    // second sends 4,5,6 without the parameter being touched.
    parameter->SetAutoBinding(AutoBinding::CameraPosition);
    recordingAutomaticValues().RecordView(Matrix4{}, {1, 2, 3}, {}, {}, {});
    parameter->Apply();
    recordingAutomaticValues().RecordView(Matrix4{}, {4, 5, 6}, {}, {}, {});
    parameter->Apply();
    EXPECT_EQ(module.log().calls, (std::vector<std::string>{"SetVector(lightColor,1,2,3,1)",
                                                            "SetVector(lightColor,4,5,6,1)"}));
}

TEST(AutomaticValuesTest, SingularMatricesAreTheirOwnInverse) {
    AutomaticValues values;
    // A zero scale on one axis makes the determinant 1 * 0 * 1 = 0, so no inverse exists and the
    // matrix itself is given in its place.
    const Matrix4 singular = Matrix4::scaling(1, 0, 1);
    values.RecordWorld(singular);
    values.RecordView(singular, {}, {}, {}, {});
    values.RecordProjection(singular);
    const Matrix4* inverses[] = {&values.GetInverseWorld(), &values.inverseView,
                                 &values.inverseProjection};
    for (const Matrix4* m : inverses)
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(m->m[i], singular.m[i]);
}

TEST(AutomaticValuesTest, InverseWorldFollowsTheLatestWorldMatrix) {
    AutomaticValues values;
    values.RecordWorld(Matrix4::translation(1, 2, 3));
    EXPECT_EQ(values.GetInverseWorld().m[12], -1.0f);
    // Replaced before it is read, so the inverse must come from the later translation: -4 and -6
    // for 4 and 6.
    values.RecordWorld(Matrix4::scaling(2, 4, 8));
    values.RecordWorld(Matrix4::translation(4, 5, 6));
    EXPECT_EQ(values.GetInverseWorld().m[12], -4.0f);
    EXPECT_EQ(values.GetInverseWorld().m[14], -6.0f);
    // Recorded after a read, so a result kept from that read would show here: m[12] would still be
    // -4 instead of 0. m[5] is 1 / 4 = 0.25.
    values.RecordWorld(Matrix4::scaling(2, 4, 8));
    EXPECT_FLOAT_EQ(values.GetInverseWorld().m[5], 0.25f);
    EXPECT_EQ(values.GetInverseWorld().m[12], 0.0f);
}

TEST(AutomaticValuesTest, EitherCameraMatrixRecomputesViewProjection) {
    AutomaticValues values;
    values.RecordProjection(Matrix4::scaling(2, 3, 4));
    values.RecordView(Matrix4::translation(1, 1, 1), {}, {}, {}, {});
    const Matrix4 first = Matrix4::translation(1, 1, 1) * Matrix4::scaling(2, 3, 4);
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(values.viewProjection.m[i], first.m[i]);
    // The view is not recorded again, so the record must have kept it to build the new product.
    values.RecordProjection(Matrix4::scaling(5, 5, 5));
    const Matrix4 second = Matrix4::translation(1, 1, 1) * Matrix4::scaling(5, 5, 5);
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(values.viewProjection.m[i], second.m[i]);
}

TEST_F(GpuProgramTest, ProgramWithoutRecordUploadsNoAutomaticValue) {
    struct BareProgram : GpuProgram {
        BareProgram() : GpuProgram(nullptr) {}
        void Compile(const char*, int, std::string) override {}
        void Bind() override {}
    } bare;
    std::unique_ptr<GpuProgram> program = compiled();
    GpuProgramParameter* parameter = program->GetParameter("matWorld");
    // Redirects where Apply looks for automatic values to a program that was given null instead of
    // a record.
    parameter->owner = &bare;
    parameter->SetAutoBinding(AutoBinding::World);
    parameter->Apply();
    parameter->owner = nullptr; // no owner: nothing at all
    parameter->SetAutoBinding(AutoBinding::None);
    parameter->SetFloat(1);
    parameter->Apply();
    EXPECT_TRUE(module.log().calls.empty());
}

} // namespace
} // namespace KAZ::test
