// Depth pre-pass: depth only, black colour. Alpha-tested materials (optTexture) cut their holes
// with the diffuse texture's alpha.

float4x4 matProjViewMatrix;
float4x4 matWorldMatrix;
sampler2D diffuseTexture;

struct VertexOutput {
    float4 position : POSITION;
    float2 texCoord : TEXCOORD0;
};

VertexOutput vs_main(float3 position : POSITION, float2 texCoord : TEXCOORD0) {
    VertexOutput output;
    output.position = mul(mul(float4(position, 1.0), matWorldMatrix), matProjViewMatrix);
    output.texCoord = texCoord;
    return output;
}

float4 ps_main(float2 texCoord : TEXCOORD0) : COLOR0 {
    if (optTexture)
        return float4(0.0, 0.0, 0.0, tex2D(diffuseTexture, texCoord).a);
    return float4(0.0, 0.0, 0.0, 1.0);
}
