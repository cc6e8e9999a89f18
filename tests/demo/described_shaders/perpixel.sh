// Per-pixel lighting, one point light per pass: diffuse map x diffuse colour x N.L, Blinn-Phong
// specular (optSpecular) masked by the specular map (optSpecMap), the normal from the normal map
// in tangent space (optBumpMap), all scaled by the light colour and the attenuation volume read
// at the surface's light-relative position over the radius.

float4x4 matViewProj;
float4x4 matWorld;
float4x4 matWorldInverse;
float3 lightPosition;
float radius;
float3 viewPosition;
sampler2D diffuseMap;
sampler2D normalMap;
sampler2D specularMap;
sampler3D attenuationMap;
float4 diffuseColor;
float4 lightColor;
float shininess;

struct VertexInput {
    float3 position : POSITION;
    float2 texCoord : TEXCOORD0;
    float3 normal : NORMAL;
    float4 tangent : TANGENT;
};

struct VertexOutput {
    float4 position : POSITION;
    float2 texCoord : TEXCOORD0;
    float3 toEye : TEXCOORD1;
    float3 normal : TEXCOORD2;
    float3 tangent : TEXCOORD3;
    float3 bitangent : TEXCOORD4;
    float3 fromLight : TEXCOORD5;
};

VertexOutput vs_main(VertexInput input) {
    VertexOutput output;
    float4 world = mul(float4(input.position, 1.0), matWorld);
    output.position = mul(world, matViewProj);
    output.texCoord = input.texCoord;
    output.fromLight = (world.xyz - lightPosition) / radius;
    float3x3 inverseTranspose = (float3x3)matWorldInverse;
    output.normal = mul(inverseTranspose, input.normal);
    float3 bitangent = cross(input.normal, input.tangent.xyz) * input.tangent.w;
    output.tangent = mul(inverseTranspose, input.tangent.xyz);
    output.bitangent = mul(inverseTranspose, bitangent);
    output.toEye = viewPosition - world.xyz;
    return output;
}

float4 ps_main(VertexOutput input) : COLOR0 {
    float4 diffuse = tex2D(diffuseMap, input.texCoord) * diffuseColor;
    float3 normal = normalize(input.normal);
    if (optBumpMap) {
        float3 mapped = tex2D(normalMap, input.texCoord).xyz * 2.0 - 1.0;
        normal = normalize(mapped.x * input.tangent + mapped.y * input.bitangent +
                           mapped.z * input.normal);
    }
    float3 toLight = normalize(-input.fromLight);
    float lambert = dot(normal, toLight);
    float3 light = diffuse.rgb * saturate(lambert);
    if (optSpecular && lambert > 0.0) {
        float mask = optSpecMap ? tex2D(specularMap, input.texCoord).r : 1.0;
        float3 halfway = normalize(toLight + normalize(input.toEye));
        light += pow(max(dot(normal, halfway), 1e-6), shininess) * mask;
    }
    return float4(light * lightColor.rgb * tex3D(attenuationMap, input.fromLight).r, diffuse.a);
}
