// Glow: the quad programs that scale the frame into the glow target, the emissive surfaces that
// are added into it, a separable Gaussian blur that spreads it, and the program that adds it
// back to the frame.
//
// Options: optTextured (the emissive surface has an emissive map), optHightQuality (13 blur taps
// instead of 7).

float4x4 matViewProjMatrix;
float4x4 matWorldMatrix;
sampler2D emissiveMap;
sampler2D diffuseMap;

// Blur: radius in texture units along one axis per pass, "hdir" choosing the horizontal axis;
// "offset" moves the samples onto texel centres.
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
    float2 axis = hdir ? float2(1.0, 0.0) : float2(0.0, 1.0);
    output.blurStep = axis * blur;
    return output;
}

float4 ps_glow(float2 texCoord : TEXCOORD0, float2 blurStep : TEXCOORD1) : COLOR0 {
    // Gaussian weights with sigma = half the radius, over taps at -1 ... 1 of the radius.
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

// The blurred glow added to the frame: the glow target's colour (scaled up with linear
// filtering) and the quad's alpha, which the caller blends ONE, INVSRCALPHA so that the frame is
// darkened by the glow mix as the glow is added.
float4 ps_composite(float4 color : COLOR0, float2 texCoord : TEXCOORD0) : COLOR0 {
    return float4(tex2D(glowMap, texCoord).rgb, color.a);
}

// The same with the volumetric light's in-scattering, which is not yet in the frame: it is added
// darkened by the glow mix like the frame it belongs to, so one full-screen pass gives
// frame = glow + (1 - mix) x (frame + in-scattering). Its target has a size of its own, so it
// is read "volumeOffset" away from the glow's coordinates.
sampler2D volumeMap;
float2 volumeOffset;

float4 ps_compositeVolume(float4 color : COLOR0, float2 texCoord : TEXCOORD0) : COLOR0 {
    float3 volume = tex2D(volumeMap, texCoord + volumeOffset).rgb;
    return float4(tex2D(glowMap, texCoord).rgb + volume * (1.0 - color.a), color.a);
}

struct EmissiveOutput {
    float4 position : POSITION;
    float2 texCoord : TEXCOORD0;
};

EmissiveOutput vs_emissive(float3 position : POSITION, float2 texCoord : TEXCOORD0) {
    EmissiveOutput output;
    float4 world = mul(float4(position, 1.0), matWorldMatrix);
    output.position = mul(world, matViewProjMatrix);
    output.texCoord = texCoord;
    return output;
}

float4 ps_emissive(float2 texCoord : TEXCOORD0) : COLOR0 {
    float4 diffuse = tex2D(diffuseMap, texCoord);
    if (optTextured)
        return float4(tex2D(emissiveMap, texCoord).rgb, diffuse.a);
    return diffuse;
}
