// Per-pixel lighting by one point light, added to the frame once per light.
//
// Diffuse: diffuse map x diffuse colour x max(N.L, 0). Specular (optSpecular): Blinn-Phong with
// exponent "shininess", masked by the specular map's red channel (optSpecMap). With a normal map
// (optBumpMap) the normal comes from the map in tangent space; otherwise from the vertex normal.
// Everything is scaled by the light colour and by the attenuation volume looked up at the
// surface's light-relative position divided by the radius (the map is addressed mirror-once, so
// -1 ... 1 covers the sphere).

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
    float3 toLight : TEXCOORD1;
    float3 toEye : TEXCOORD2;
    float3 attenuation : TEXCOORD3;
    float3 normal : TEXCOORD4;
};

VertexOutput vs_main(VertexInput input) {
    VertexOutput output;
    float4 world = mul(float4(input.position, 1.0), matWorld);
    output.position = mul(world, matViewProj);
    output.texCoord = input.texCoord;
    output.attenuation = (world.xyz - lightPosition) / radius;

    // Light and eye vectors in object space, where the normal and tangent live.
    float3 objectLight = mul(float4(lightPosition, 1.0), matWorldInverse).xyz;
    float3 toLight = objectLight - input.position;
    float3 toEye = float3(0.0, 0.0, 0.0);
    if (optSpecular)
        toEye = mul(float4(viewPosition, 1.0), matWorldInverse).xyz - input.position;

    if (optBumpMap) {
        float3 tangent = input.tangent.xyz;
        float3 bitangent = cross(input.normal, tangent) * input.tangent.w;
        output.toLight = float3(dot(toLight, tangent), dot(toLight, bitangent),
                                dot(toLight, input.normal));
        output.toEye = float3(dot(toEye, tangent), dot(toEye, bitangent), dot(toEye, input.normal));
        output.normal = float3(0.0, 0.0, 1.0);
    } else {
        output.toLight = toLight;
        output.toEye = toEye;
        output.normal = input.normal;
    }
    return output;
}

float4 ps_main(VertexOutput input) : COLOR0 {
    float4 diffuse = tex2D(diffuseMap, input.texCoord) * diffuseColor;
    float3 normal;
    if (optBumpMap)
        normal = normalize(tex2D(normalMap, input.texCoord).xyz * 2.0 - 1.0);
    else
        normal = normalize(input.normal);
    float3 toLight = normalize(input.toLight);
    float lambert = dot(normal, toLight);
    float3 color = diffuse.rgb * saturate(lambert);

    // No highlight from a light below the surface; the base is kept above 0, where pow is
    // defined for every exponent (0 included: the highlight is then the whole lit side).
    if (optSpecular && lambert > 0.0) {
        float3 halfway = normalize(toLight + normalize(input.toEye));
        float specular = pow(max(dot(normal, halfway), 1e-6), shininess);
        if (optSpecMap)
            specular *= tex2D(specularMap, input.texCoord).r;
        color += specular;
    }

    float attenuation = tex3D(attenuationMap, input.attenuation).r;
    return float4(color * lightColor.rgb * attenuation, diffuse.a);
}
