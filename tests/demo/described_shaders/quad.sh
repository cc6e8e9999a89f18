// Screen-space quads: the corners arrive as clip-space positions, colour and texture
// coordinate pass through unchanged.

struct QuadOutput {
    float4 position : POSITION;
    float4 color : COLOR0;
    float2 texCoord : TEXCOORD0;
};

QuadOutput main(float3 position : POSITION, float4 color : COLOR0, float2 texCoord : TEXCOORD0) {
    QuadOutput output;
    output.position = float4(position.xy, 0.0, 1.0);
    output.color = color;
    output.texCoord = texCoord;
    return output;
}
