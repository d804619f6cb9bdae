// The choice of the Direct3D 11 model shaders: which vertex and pixel slot of the model pack draw a
// triangle list (Model_D3D11_ShaderSetup, declared with the other mesh operations, makes and binds
// them).
#pragma once

#include "VaModel.h"

namespace VaVor {

// What the choice reads, each value within its range: the pass and the list's vertex, the material,
// and the back end's lighting, fog and shadow-map state.
struct MODEL_D3D11_SHADERKEY {
    int Outline;            // 1: the toon outline pass, 0: the body
    int Skinning;           // 0 rigid, 1 four bones, 2 eight bones
    int NormalMap;          // the base material has a normal-map layer
    int AlphaTest;          // the material's alpha test needs the testing shaders
    int Layer;              // 0 one diffuse layer, else the second layer's blend type + 1 (1-4)
    int DiffuseGradation;   // toon type 1: the diffuse gradation multiplies (blend type 2)
    int SpecularGradation;  // toon type 1: the specular gradation adds (blend type 1)
    int Sphere;             // 0 no sphere map, 1 multiplied (mode 2), 2 added (mode 1)
    int Type;               // material type 0-8
    int Shadow;             // shadow maps are in use
    int ShadowMapDrawing;   // the draw target is a shadow map
    int Fog;                // fog mode 0-3 (0 while fog is off)
    int Lighting;           // the back end's lighting switch
    int LightsOn;           // switched-on light slots, 0-6
    int Combination;        // light-combination number of slots 0-2 (0-19)
    int ReducedCombination; // the same over light classes (0-9)
    int EnabledLights;      // the draw state's enabled lights: above three asks for per-pixel lighting
};

struct MODEL_D3D11_SHADERCHOICE {
    int VertexSlot, PixelSlot; // code and object slots of the model pack
    int PerPixel;              // the per-pixel-lighting pair
};

// The pair for a key: table arithmetic, and the per-pixel pair only when both of its code slots hold
// code.
MODEL_D3D11_SHADERCHOICE Model_D3D11_ChooseShaders(const MODEL_D3D11_SHADERKEY& key);

// The key of a list of the mesh drawn with a skinning kind (0-3; 3, skinned on the processor, draws
// as rigid) in a pass (0 body, 1 outline), from its material and the back end's current state. The
// alpha-test component is the material's alone (the set-up hands the test to the back end).
MODEL_D3D11_SHADERKEY Model_D3D11_ReadShaderKey(const MODEL_MESH* mesh, int skinning, int pass);

} // namespace VaVor
