// Depth pre-pass. Lays down depth and leaves the colour black, for the lights to add to;
// alpha-tested materials sample their diffuse texture's alpha so that the alpha test cuts holes.
//
// Options: optTexture (the material is alpha-tested).

float4x4 matProjViewMatrix;
float4x4 matWorldMatrix;
sampler2D diffuseTexture;

struct VertexOutput {
    float4 position : POSITION;
    float2 texCoord : TEXCOORD0;
};

VertexOutput vs_main(float3 position : POSITION, float2 texCoord : TEXCOORD0) {
    VertexOutput output;
    float4 world = mul(float4(position, 1.0), matWorldMatrix);
    output.position = mul(world, matProjViewMatrix);
    output.texCoord = texCoord;
    return output;
}

float4 ps_main(float2 texCoord : TEXCOORD0) : COLOR0 {
    if (optTexture)
        return float4(0.0, 0.0, 0.0, tex2D(diffuseTexture, texCoord).a);
    return float4(0.0, 0.0, 0.0, 1.0);
}
