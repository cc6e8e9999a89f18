// Glow: the quad programs that scale the frame into the glow targets and darken it, the
// emissive surfaces added into them, and a separable Gaussian blur whose last pass adds onto
// the frame.
//
// Options: optTextured (the emissive surface has an emissive map), optHightQuality (13 blur taps
// instead of 7).

float4x4 matViewProjMatrix;
float4x4 matWorldMatrix;
sampler2D emissiveMap;
sampler2D diffuseMap;
float blur;
bool hdir;
float2 offset;
sampler2D glowMap;
float intensity;

struct QuadOutput {
    float4 position : POSITION;
    float4 color : COLOR0;
    float2 texCoord : TEXCOORD0;
};

QuadOutput vs_quad(float3 position : POSITION, float4 color : COLOR0, float2 texCoord : TEXCOORD0) {
    QuadOutput output;
    output.position = float4(position.xy, 0.0, 1.0);
    output.color = color;
    output.texCoord = texCoord;
    return output;
}

float4 ps_quad(float4 color : COLOR0) : COLOR0 {
    return color;
}

struct BlurOutput {
    float4 position : POSITION;
    float2 texCoord : TEXCOORD0;
    float2 blurStep : TEXCOORD1;
};

BlurOutput vs_glow(float3 position : POSITION, float2 texCoord : TEXCOORD0) {
    BlurOutput output;
    output.position = float4(position.xy, 0.0, 1.0);
    output.texCoord = texCoord + offset;
    output.blurStep = (hdir ? float2(1.0, 0.0) : float2(0.0, 1.0)) * blur;
    return output;
}

float4 ps_glow(float2 texCoord : TEXCOORD0, float2 blurStep : TEXCOORD1) : COLOR0 {
    float4 sum = float4(0.0, 0.0, 0.0, 0.0);
    float total = 0.0;
    int taps = optHightQuality ? 6 : 3;
    for (int i = -6; i <= 6; ++i) {
        if (abs(i) <= taps) {
            float x = float(i) / float(taps);
            float weight = exp(-2.0 * x * x);
            sum += tex2D(glowMap, texCoord + blurStep * x) * weight;
            total += weight;
        }
    }
    return sum / total * intensity;
}

struct EmissiveOutput {
    float4 position : POSITION;
    float2 texCoord : TEXCOORD0;
};

EmissiveOutput vs_emissive(float3 position : POSITION, float2 texCoord : TEXCOORD0) {
    EmissiveOutput output;
    output.position = mul(mul(float4(position, 1.0), matWorldMatrix), matViewProjMatrix);
    output.texCoord = texCoord;
    return output;
}

float4 ps_emissive(float2 texCoord : TEXCOORD0) : COLOR0 {
    float4 diffuse = tex2D(diffuseMap, texCoord);
    if (optTextured)
        return float4(tex2D(emissiveMap, texCoord).rgb, diffuse.a);
    return diffuse;
}
