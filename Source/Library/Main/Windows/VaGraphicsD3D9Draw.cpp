// The Direct3D 9 draw preparation: the draw-input setters copy single settings
// into the state cache, the draw preparation compares the graphics core's draw
// settings with the cache, and the blend set-up turns the cached settings into
// a complete blend record (blend render states, alpha test, texture factor,
// texture stages or pixel shader) and puts it on the device with the fewest
// calls. A caller's own record (mask, present copy, filters) goes the same way.
#include "VaHandle.h"
#include "VaPendingServices.h"
#include "Windows/VaGraphicsD3D9.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <cstring>

namespace VaVor {
using namespace Win32;
using namespace D3D9Num;

namespace {

// Render states, stage operations and arguments, blend factors and comparisons the set-up writes.
constexpr DWORD RS_ALPHATESTENABLE = 15, RS_SRCBLEND = 19, RS_DESTBLEND = 20, RS_ALPHAREF = 24,
                RS_ALPHAFUNC = 25, RS_ALPHABLENDENABLE = 27, RS_TEXTUREFACTOR = 60, RS_BLENDOP = 171,
                RS_SEPARATEALPHABLENDENABLE = 206, RS_SRCBLENDALPHA = 207, RS_DESTBLENDALPHA = 208,
                RS_BLENDOPALPHA = 209;
// These are the D3DTEXTUREOP values of Direct3D 9 and go to the device as they are. The gaps in
// the numbering belong to operations that no program here uses.
constexpr int OP_DISABLE = 1, OP_SELECTARG1 = 2, OP_SELECTARG2 = 3, OP_MODULATE = 4, OP_MODULATE2X = 5,
              OP_MODULATE4X = 6, OP_ADD = 7, OP_SUBTRACT = 10, OP_BLENDDIFFUSEALPHA = 12,
              OP_BLENDFACTORALPHA = 14, OP_BLENDCURRENTALPHA = 16;
// The low values pick the source of a stage argument: diffuse, current result, texture, texture
// factor or specular. The two flags change the value read: 0x10 inverts it to 1 - x, 0x20 copies
// its alpha into the colour channels.
constexpr int A_D = 0, A_C = 1, A_T = 2, A_F = 3, A_S = 4, A_COMPLEMENT = 0x10, A_REPLICATE = 0x20;
// Ready-made combinations: NT = 0x12 is the inverted texture, NC = 0x11 the inverted result of the
// stage before, and DA = 0x20 the vertex alpha spread over red, green and blue.
constexpr int NT = A_T | A_COMPLEMENT, NC = A_C | A_COMPLEMENT, DA = A_D | A_REPLICATE;
constexpr int B_ZERO = 1, B_ONE = 2, B_SRCCOLOR = 3, B_INVSRCCOLOR = 4, B_SRCALPHA = 5, B_INVSRCALPHA = 6,
              B_DESTALPHA = 7, B_INVDESTALPHA = 8, B_DESTCOLOR = 9, B_INVDESTCOLOR = 10, B_SRCALPHASAT = 11;
// BO_REVSUBTRACT computes target minus source, so a drawing darkens what is already there.
constexpr int BO_ADD = 1, BO_REVSUBTRACT = 3;
constexpr int CMP_GREATER = 5, CMP_GREATEREQUAL = 7;
constexpr DWORD SHADE_GOURAUD = 2;
// It is stored in 8-bit and 16-bit signed fields too. It survives the widening back to int, so the
// comparisons with K in the Put functions still match there.
constexpr int K = -1; // keep the device value

// One row per blend mode: six blend states, colour-combination kind, enable, separate, skip transparent.
struct BlendRow {
    // Signed bytes are needed because Src, Dest and their alpha counterparts can hold K. Kind is
    // the first index of the stage table and must stay within 0 to 6.
    std::int8_t Src, Dest, Op, SrcAlpha, DestAlpha, OpAlpha, Kind, Enable, Separate, SkipTransparent;
};
// The row number is the blend mode, so rows must not be moved. Rows 0, 6 and 7 leave blending off
// and carry K, which lets the device keep its old factors. DeriveRecord also picks rows by itself:
// 1 or 14 in place of mode 0, and 16 in place of mode 3. Row 32 supplies defaults that PutBlendRow
// overwrites with the user's parameters.
constexpr BlendRow BlendTable[33] = {
    {K, K, BO_ADD, K, K, BO_ADD, 0, 0, 0, 1},
    {B_SRCALPHA, B_INVSRCALPHA, BO_ADD, B_SRCALPHA, B_INVSRCALPHA, BO_ADD, 0, 1, 0, 1},
    {B_SRCALPHA, B_ONE, BO_ADD, B_SRCALPHA, B_ONE, BO_ADD, 0, 1, 0, 1},
    {B_INVDESTCOLOR, B_ZERO, BO_ADD, B_INVDESTALPHA, B_ZERO, BO_ADD, 0, 1, 0, 1},
    {B_ZERO, B_SRCCOLOR, BO_ADD, B_ZERO, B_SRCALPHA, BO_ADD, 0, 1, 0, 0},
    {B_SRCALPHA, B_ONE, BO_ADD, B_SRCALPHA, B_ONE, BO_ADD, 0, 1, 0, 1},
    {K, K, BO_ADD, K, K, BO_ADD, 0, 0, 0, 1},
    {K, K, BO_ADD, K, K, BO_ADD, 0, 0, 0, 1},
    {B_ZERO, B_ONE, BO_ADD, B_ZERO, B_ONE, BO_ADD, 0, 1, 0, 0},
    {B_INVDESTCOLOR, B_ZERO, BO_ADD, B_INVDESTALPHA, B_ZERO, BO_ADD, 0, 1, 0, 0},
    {B_SRCALPHA, B_INVSRCALPHA, BO_ADD, B_SRCALPHA, B_INVSRCALPHA, BO_ADD, 2, 1, 0, 1},
    {B_ZERO, B_SRCCOLOR, BO_ADD, B_ZERO, B_SRCALPHA, BO_ADD, 1, 1, 0, 1},
    {B_SRCALPHA, B_INVSRCALPHA, BO_ADD, B_SRCALPHA, B_INVSRCALPHA, BO_ADD, 3, 1, 0, 1},
    {B_SRCALPHA, B_ONE, BO_ADD, B_SRCALPHA, B_ONE, BO_ADD, 3, 1, 0, 1},
    {B_ONE, B_ZERO, BO_ADD, B_ONE, B_ZERO, BO_ADD, 0, 1, 0, 0},
    {B_ONE, B_INVSRCALPHA, BO_ADD, B_ONE, B_INVSRCALPHA, BO_ADD, 0, 1, 0, 0},
    {B_SRCALPHA, B_ONE, BO_REVSUBTRACT, B_SRCALPHA, B_ONE, BO_REVSUBTRACT, 0, 1, 0, 1},
    {B_ONE, B_INVSRCALPHA, BO_ADD, B_ONE, B_INVSRCALPHA, BO_ADD, 4, 1, 0, 1},
    {B_ONE, B_ONE, BO_ADD, B_ONE, B_ONE, BO_ADD, 4, 1, 0, 1},
    {B_ONE, B_ONE, BO_REVSUBTRACT, B_ONE, B_ONE, BO_REVSUBTRACT, 4, 1, 0, 1},
    {B_ONE, B_INVSRCALPHA, BO_ADD, B_ONE, B_INVSRCALPHA, BO_ADD, 5, 1, 0, 1},
    {B_ONE, B_INVSRCALPHA, BO_ADD, B_ONE, B_INVSRCALPHA, BO_ADD, 6, 1, 0, 1},
    {B_ONE, B_ONE, BO_ADD, B_ONE, B_ONE, BO_ADD, 6, 1, 0, 1},
    {B_ZERO, B_ZERO, BO_ADD, B_ZERO, B_ZERO, BO_ADD, 0, 1, 0, 0},
    {B_ONE, B_INVSRCALPHA, BO_ADD, B_ONE, B_INVSRCALPHA, BO_ADD, 0, 1, 0, 0},
    {B_ONE, B_ONE, BO_ADD, B_ZERO, B_ONE, BO_ADD, 0, 1, 0, 0},
    {B_DESTCOLOR, B_INVSRCALPHA, BO_ADD, B_ZERO, B_ONE, BO_ADD, 0, 1, 1, 0},
    {B_ZERO, B_INVSRCCOLOR, BO_ADD, B_ZERO, B_INVSRCALPHA, BO_ADD, 0, 1, 1, 0},
    {B_SRCALPHA, B_INVSRCALPHA, BO_ADD, B_ONE, B_INVSRCALPHA, BO_ADD, 0, 1, 1, 0},
    {B_SRCALPHA, B_ONE, BO_ADD, B_ONE, B_ONE, BO_ADD, 0, 1, 1, 0},
    {B_DESTCOLOR, B_INVSRCALPHA, BO_ADD, B_INVSRCALPHA, B_INVSRCALPHA, BO_ADD, 0, 1, 1, 0},
    {B_ONE, B_INVSRCCOLOR, BO_ADD, B_INVSRCCOLOR, B_INVSRCCOLOR, BO_ADD, 0, 1, 1, 0},
    {B_SRCALPHA, B_INVSRCALPHA, BO_ADD, B_SRCALPHA, B_INVSRCALPHA, BO_ADD, 0, 1, 0, 0},
};
// User blend factor index -> D3DBLEND value (blend operation ids 0-4 map through it too).
constexpr int BlendFactorMap[11] = {B_ZERO,      B_ONE,          B_SRCCOLOR,   B_INVSRCCOLOR,
                                    B_SRCALPHA,  B_INVSRCALPHA,  B_DESTCOLOR,  B_INVDESTCOLOR,
                                    B_DESTALPHA, B_INVDESTALPHA, B_SRCALPHASAT};

int MapFactor(int index) {
    // Operations can share this table because its first five entries are 1 to 5, the same numbers
    // as add, subtract, reverse subtract, minimum and maximum. Reordering those entries would
    // change the user's blend operations as well. An index outside 0 to 10 gives B_ONE.
    return index >= 0 && index < 11 ? BlendFactorMap[index] : B_ONE;
}

// ---- The stage programs of textured drawing ----

struct Op {
    // An argument may be K when the operation does not read it. PutStageState then skips it, which
    // saves a device call and leaves the old argument in place.
    int Code, Arg1, Arg2;
};
Op Sel(int a) {
    return {OP_SELECTARG1, a, K};
}
Op Mod(int a, int b) {
    return {OP_MODULATE, a, b};
}
// The product is multiplied by four and clamped, so two inputs of 0.5 already give 1.0.
Op Mod4(int a, int b) {
    return {OP_MODULATE4X, a, b};
}
Op Add(int a, int b) {
    return {OP_ADD, a, b};
}
// The order matters: the result is a - b, and it is clamped at 0.
Op Subtract(int a, int b) {
    return {OP_SUBTRACT, a, b};
}
// Mixes by the alpha of the texture factor f: a * f + b * (1 - f). With f = 1 the result is a,
// with f = 0 it is b.
Op Bfa(int a, int b) {
    return {OP_BLENDFACTORALPHA, a, b};
}

// A cell under construction: stages are appended in order; the entry after the last disables.
struct Cell {
    // The entries are not initialised here. Add fills them from the front and Terminate must fill
    // the rest before the array is copied as a whole.
    D3D9TextureStageEntry Stages[16];
    int Count = 0;
    // Count is not checked against the array size. The longest program, the cross-fade of kind 6
    // with vertex alpha, uses 6 of the 16 entries. The texture stays null because a program is
    // shared by all images; DeriveRecord puts the textures in after copying it.
    void Add(int texCoord, Op colour, Op alpha) {
        D3D9TextureStageEntry& e = Stages[Count++];
        e.Texture = nullptr;
        e.TexCoordIndex = texCoord;
        e.ResultToTemp = 0;
        e.ColorOp = static_cast<std::int16_t>(colour.Code);
        e.ColorArg1 = static_cast<std::int16_t>(colour.Arg1);
        e.ColorArg2 = static_cast<std::int16_t>(colour.Arg2);
        e.AlphaOp = static_cast<std::int16_t>(alpha.Code);
        e.AlphaArg1 = static_cast<std::int16_t>(alpha.Arg1);
        e.AlphaArg2 = static_cast<std::int16_t>(alpha.Arg2);
    }
    // Uses one operation for colour and alpha alike.
    void Add(int texCoord, Op both) { Add(texCoord, both, both); }
};

// Entries from count on are switched off. Their arguments and coordinate index are K, so applying
// such an entry changes the operation but leaves the remaining stage states alone. A count of 0
// gives a program with no active stage.
void Terminate(D3D9TextureStageEntry (&stages)[16], int count) {
    for (int i = count; i < 16; ++i) {
        D3D9TextureStageEntry& e = stages[i];
        e.Texture = nullptr;
        e.TexCoordIndex = K;
        e.ResultToTemp = 0;
        e.ColorOp = e.AlphaOp = static_cast<std::int16_t>(OP_DISABLE);
        e.ColorArg1 = e.ColorArg2 = e.AlphaArg1 = e.AlphaArg2 = static_cast<std::int16_t>(K);
    }
}

// The texture colour of the variant-0 and border-wipe programs, by kind.
Op TextureColour(int kind, int mc, int ma) {
    // A stage multiplies just two arguments, so this picks what is most urgent for the first one.
    // When both vertex colour and vertex alpha are wanted for kinds 4 and 5, the colour goes in
    // here and the alpha follows in the extra stage that Darkens asks for.
    switch (kind) {
    case 2:
        return mc ? Mod(NT, A_D) : Sel(NT);
    case 3:
    case 6:
        // The vertex colour is multiplied in whatever mc says, because the factor of four is part
        // of this kind.
        return Mod4(A_T, A_D);
    case 4:
        // With vertex alpha alone there is still room for it in this stage, so no darkening stage
        // follows.
        return mc ? Mod(A_T, A_D) : ma ? Mod(A_T, DA) : Sel(A_T);
    case 5:
        return mc ? Mod(NT, A_D) : ma ? Mod(NT, DA) : Sel(NT);
    default:
        return mc ? Mod(A_T, A_D) : Sel(A_T);
    }
}

// Kinds whose programs darken the colour by the vertex alpha after the texture stage.
bool Darkens(int kind, int mc, int ma) {
    // Kinds 4, 5 and 6 belong to table rows whose source factor is B_ONE, so the device does not
    // multiply the colour by alpha and the program has to. With kind 4, mc = 0 and ma = 1,
    // TextureColour has already done it and the answer is false; a second multiplication would
    // darken the picture twice. With mc = 1 and ma = 1 the answer is true.
    return ((kind == 4 || kind == 5) && mc && ma) || (kind == 6 && ma);
}

void BuildNoBlendGraph(Cell& c, int kind, int mc, int ma, int use) {
    // With use 0 the image's own alpha is ignored and the vertex alpha passes through. Otherwise
    // the image's alpha counts, multiplied by the vertex alpha when ma is set.
    const Op alpha = use == 0 ? Sel(A_D) : ma ? Mod(A_T, A_D) : Sel(A_T);
    c.Add(0, TextureColour(kind, mc, ma), alpha);
    // Kind 1 is used by a multiplying row (B_ZERO, B_SRCCOLOR), where alpha has no effect by
    // itself. This stage fades the colour towards the white texture factor as alpha falls: at
    // alpha 0 the source is white and the target is multiplied by 1, so it stays as it was.
    if (kind == 1) c.Add(1, {OP_BLENDCURRENTALPHA, A_C, A_F}, Sel(A_C));
    // The condition matches Darkens. Alpha is passed on unchanged because the blend factors still
    // need it.
    if ((kind == 4 || kind == 5 || kind == 6) && ma && (mc || kind == 6)) c.Add(0, Mod(A_C, DA), Sel(A_C));
}

void BuildBorderWipe(Cell& c, int kind, int mc, int ma, int use) {
    const bool texFactorModulates = (kind == 0 || kind == 4) && !mc && !ma && use == 0;
    // Stage 0 reads the blend graph, whose alpha is the threshold of the wipe. The arguments are
    // the texture and the texture factor in either case, because BorderWipe may later replace just
    // the operation of this stage with an add or a subtract.
    c.Add(0, Sel(A_D), texFactorModulates ? Mod(A_T, A_F) : Add(A_T, A_F));
    const Op colour = TextureColour(kind, mc, ma);
    const bool dark = Darkens(kind, mc, ma);
    const Op last = dark ? Mod(A_C, DA) : Sel(A_C);
    if (use == 0) {
        // The plain complement programs read the diffuse alpha first, as those with vertex alpha do.
        const bool diffuseFirst = ma || ((kind == 2 || kind == 5) && !mc);
        // The image is read in stage 1 with coordinate set 1. The multiplication here is the one
        // BorderWipe turns into a 2x or 4x one for a steeper edge.
        c.Add(1, colour, diffuseFirst ? Mod(A_D, A_C) : Mod(A_C, A_D));
        if (dark) c.Add(0, Mod(A_C, DA), Sel(A_C));
    } else if (use == 1) {
        // Image alpha gets a stage of its own in this program. Stage 1 carries the scaled wipe
        // alpha and stage 2 multiplies the image alpha in afterwards, so the scaling does not
        // touch the image alpha. The image must therefore be bound at stage 2, as DeriveRecord and
        // RebindTextures do.
        c.Add(1, Sel(A_C), Mod(A_S, A_C));
        c.Add(1, colour, Mod(A_T, A_C));
        // The vertex alpha comes last. The colour is darkened in the same stage where the kind
        // needs it, otherwise it passes through.
        if (ma) c.Add(0, last, Mod(A_D, A_C));
    } else {
        // Here the image alpha shares stage 1 with the wipe alpha, so the image stays bound at
        // stage 1.
        c.Add(1, colour, Mod(A_T, A_C));
        if (ma) c.Add(1, last, Mod(A_D, A_C));
    }
}

// The colour-dodge style cross-fade of kinds 3 and 6.
void AddFadeDodge(Cell& c) {
    // Stage 0 takes the blend graph, stage 1 subtracts the image from it, and stage 3 adds the
    // image back. The image is therefore read at two stages, which is why it has to be bound at
    // both 1 and 3.
    c.Add(1, Sel(A_T));
    c.Add(0, Subtract(A_C, A_T));
    c.Add(0, Mod(A_C, A_F));
    c.Add(0, Add(A_C, A_T));
    c.Add(0, Mod4(A_C, A_D), Mod(A_C, A_D));
}

void BuildCrossFade(Cell& c, int kind, int mc, int ma) {
    // Kind 1 has no cross-fade program. Its cells keep a count of 0 and all stages disabled.
    if (kind == 1) return;
    if (kind == 3 || kind == 6) {
        AddFadeDodge(c);
        // The source factor of kind 6 is B_ONE, so the vertex alpha must be multiplied into the
        // colour here.
        if (kind == 6 && ma) c.Add(0, Mod(A_C, DA), Sel(A_C));
        return;
    }
    // The blend graph is at stage 0 and the image at stage 1 here.
    c.Add(0, Sel(A_T));
    // The fade value sits in the alpha of the texture factor. At 255 only the blend graph remains,
    // at 0 only the image, and at 64 the mix is about a quarter blend graph and three quarters
    // image.
    c.Add(1, Bfa(A_C, A_T));
    switch (kind) {
    case 0:
        if (mc || ma) c.Add(0, Mod(A_C, A_D));
        break;
    case 2:
        // The colour is inverted after the mixing, so one inversion covers both pictures.
        c.Add(0, Mod(NC, A_D), Mod(A_C, A_D));
        break;
    case 4:
        // Colour and alpha need a stage each, as a stage has room for just one of the two factors.
        // With vertex alpha alone, a single stage does both the darkening and the alpha.
        if (mc) {
            c.Add(0, Mod(A_C, A_D));
            if (ma) c.Add(0, Mod(A_C, DA), Sel(A_C));
        } else if (ma) {
            c.Add(0, Mod(A_C, DA), Mod(A_C, A_D));
        }
        break;
    case 5:
        // When only the vertex alpha counts, the inverted colour is multiplied by it straight
        // away. When both count, the vertex colour goes first and the next line adds the alpha.
        c.Add(0, Mod(NC, ma && !mc ? DA : A_D), Mod(A_C, A_D));
        if (mc && ma) c.Add(0, Mod(A_C, DA), Sel(A_C));
        break;
    }
}

// In this variant the image is bound at stage 0 and the blend graph at stage 1. The colour comes
// from the image, while the alphas of the two are multiplied, so the blend graph acts as a mask.
void BuildBlendGraphAlpha(Cell& c, int kind, int mc, int ma) {
    const bool plain = !mc && !ma;
    switch (kind) {
    case 0:
        c.Add(1, Sel(A_T));
        c.Add(0, Sel(A_C), Mod(A_C, A_T));
        if (!plain) c.Add(0, Mod(A_C, A_D));
        break;
    case 1:
        break;
    case 2:
    case 5:
        c.Add(0, Sel(A_T));
        c.Add(1, Sel(A_C), Mod(A_C, A_T));
        c.Add(0, Mod(NC, A_D), Mod(A_C, A_D));
        if (kind == 5 && ma) c.Add(0, Mod(A_C, DA), Sel(A_C));
        break;
    case 3:
    case 6:
        c.Add(0, Sel(A_T));
        if (plain) {
            // With no vertex alpha to apply, the 4x multiplication fits into the stage that joins
            // the two alphas, which saves a stage. The other branch needs a stage of its own for
            // it.
            c.Add(1, Mod4(A_C, A_D), Mod(A_C, A_T));
        } else {
            c.Add(1, Sel(A_C), Mod(A_C, A_T));
            c.Add(0, Mod4(A_C, A_D), Mod(A_C, A_D));
            if (kind == 6 && ma) c.Add(0, Mod(A_C, DA), Sel(A_C));
        }
        break;
    case 4:
        // The darkening by vertex alpha is done while the image is read. The last stage can then
        // multiply by the whole vertex colour and alpha.
        c.Add(1, ma ? Mod(A_T, DA) : Sel(A_T), Sel(A_T));
        c.Add(0, Sel(A_C), Mod(A_C, A_T));
        if (!plain) c.Add(0, Mod(A_C, A_D));
        break;
    }
}

// [kind][variant][ModulateColour][ModulateAlpha][alpha use], built once.
struct StageTable {
    // The table holds 7 * 4 * 2 * 2 * 3 = 336 programs of 16 entries each. A change to one of the
    // Build functions takes effect in all combinations at once, since nothing else writes to the
    // table.
    D3D9TextureStageEntry Cells[7][4][2][2][3][16];
    int Counts[7][4][2][2][3];
    StageTable() {
        for (int kind = 0; kind < 7; ++kind)
            for (int variant = 0; variant < 4; ++variant)
                for (int mc = 0; mc < 2; ++mc)
                    for (int ma = 0; ma < 2; ++ma)
                        for (int use = 0; use < 3; ++use) {
                            // A fresh cell for each combination, because the Build functions
                            // append to Count and do not reset it.
                            Cell c;
                            switch (variant) {
                            case 0:
                                BuildNoBlendGraph(c, kind, mc, ma, use);
                                break;
                            case 1:
                                BuildCrossFade(c, kind, mc, ma);
                                break;
                            case 2:
                                // For kind 1 the cell stays empty, as it does in the other two
                                // variants with a blend graph.
                                if (kind != 1) BuildBorderWipe(c, kind, mc, ma, use);
                                break;
                            case 3:
                                BuildBlendGraphAlpha(c, kind, mc, ma);
                                break;
                            }
                            // This must come before the copy, which takes all 16 entries and not
                            // just the ones that were added.
                            Terminate(c.Stages, c.Count);
                            std::memcpy(Cells[kind][variant][mc][ma][use], c.Stages, sizeof c.Stages);
                            Counts[kind][variant][mc][ma][use] = c.Count;
                        }
    }
};

const StageTable& Stages() {
    // The table is built on the first call, and the language guarantees that this happens once
    // even if several threads arrive together. Callers get a reference to shared constant data and
    // must copy a program before putting textures into it.
    static const StageTable table;
    return table;
}

// The untextured programs: one stage (two for kind 6, own one for subtraction without BLENDOP).
int UntexturedProgram(D3D9TextureStageEntry (&stages)[16], int kind, bool emulatedSubtract) {
    Cell c;
    // The alpha is the vertex alpha, read as the second argument. The first is K and keeps its
    // device value.
    const Op alpha = {OP_SELECTARG2, K, A_D};
    // The caller sets this for row 3. That row remains only on devices without blend operations,
    // since DeriveRecord changes it to 16 on the others.
    if (emulatedSubtract) {
        c.Add(0, Sel(A_D), alpha);
    } else {
        switch (kind) {
        case 1:
            // As in the textured program of kind 1, the colour fades to the white texture factor
            // when the vertex alpha falls, because the multiplying blend ignores alpha.
            c.Add(0, {OP_BLENDDIFFUSEALPHA, A_D, A_F}, alpha);
            break;
        case 2:
            c.Add(0, Sel(A_D | A_COMPLEMENT), alpha);
            break;
        case 3:
        case 6:
            // This program reads a texture although the drawing has none. DeriveRecord binds a
            // plain white graph at stage 0 for these two kinds, so the result is four times the
            // vertex colour.
            c.Add(0, Mod4(A_D, A_T), alpha);
            break;
        case 4:
            c.Add(0, Mod(A_D, DA), alpha);
            break;
        case 5:
            c.Add(0, Mod(A_D | A_COMPLEMENT, DA), alpha);
            break;
        default:
            c.Add(0, {OP_SELECTARG2, K, A_D}, alpha);
            break;
        }
        if (kind == 6) c.Add(0, Mod(A_C, DA), Sel(A_C));
    }
    Terminate(c.Stages, c.Count);
    // Terminate left K in the unused entries. They get the diffuse argument instead, so that
    // applying them writes a definite value.
    for (int i = c.Count; i < 16; ++i) {
        c.Stages[i].ColorArg1 = c.Stages[i].ColorArg2 = static_cast<std::int16_t>(A_D);
        c.Stages[i].AlphaArg1 = c.Stages[i].AlphaArg2 = static_cast<std::int16_t>(A_D);
    }
    std::memcpy(stages, c.Stages, sizeof c.Stages);
    return c.Count;
}

void DrawPending() {
    // Drawing that is still queued was meant for the old settings, so it has to go out before a
    // setting changes. Callers must call this before they write to the cache. While a forced
    // reapply is running the settings are merely being restored, and nothing is flushed.
    if (D3D9ReapplyForced()) return;
    PlatformFlushBatch(0);
    FlushPendingModelDraw();
}

// The common tail of a draw-input setter that changes a value.
void MarkBlend() {
    // BlendDirty makes the next set-up derive the whole record again instead of just binding
    // textures.
    D3D9StateCache.BlendDirty = 1;
    D3D9StateCache.ShaderReselect = 1;
}

void MoveBatchToColumn(int column) {
    // Column 0 takes untextured vertices, 1 textured ones and 2 those drawn with a blend graph.
    // The write pointer must follow in the same step, because it points into the buffer of one
    // particular column.
    D3D9StateCache.BatchColumn = column;
    D3D9StateCache.BatchWritePointer = D3D9StateCache.BatchBuffers[D3D9StateCache.BatchRow][column];
}

// A stage's handle: the texture of a graph's first piece, else of a shadow map, else none. A handle
// still loading is finished first.
IDirect3DBaseTexture9* TextureOfHandle(void* handle) {
    // In this case the pointer field does not hold an address but an integer handle widened to
    // pointer size.
    const int h = static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
    // A handle whose load does not finish with 0 counts as no texture, so a failed load leaves the
    // stage empty.
    if (h == 0 || FinishResAsyncLoad(h) != 0) return nullptr;
    if (GRAPHREC* graph = LookupGraph(h, 0)) {
        const GRAPHTEX* image = graph->Image;
        // A graph may exist without usable pieces. Any gap on the way to the first piece gives
        // null instead of reading through it.
        if (image == nullptr || image->PieceCount <= 0 || image->Pieces == nullptr ||
            image->Pieces[0].PlatformSlot == nullptr)
            return nullptr;
        return static_cast<const GRAPH_TEXTURE_D3D9*>(image->Pieces[0].PlatformSlot)->Texture;
    }
    if (SHADOWMAPREC* map = LookupShadowMap(h, 0))
        return static_cast<IDirect3DBaseTexture9*>(map->PlatformObjects[0]);
    return nullptr;
}

} // namespace

int Graphics_D3D9_StageProgram(int kind, int variant, int modulateColour, int modulateAlpha, int alphaUse,
                               D3D9TextureStageEntry* stages) {
    // On a bad index the caller's array is left untouched and -1 is returned. Otherwise the array
    // must have room for 16 entries, and the return value is the number of active ones.
    if (kind < 0 || kind > 6 || variant < 0 || variant > 3 || alphaUse < 0 || alphaUse > 2) return -1;
    // The flags are used as array indices, so any non-zero value has to become 1 first.
    const int mc = modulateColour ? 1 : 0, ma = modulateAlpha ? 1 : 0;
    std::memcpy(stages, Stages().Cells[kind][variant][mc][ma][alphaUse], sizeof(D3D9TextureStageEntry) * 16);
    return Stages().Counts[kind][variant][mc][ma][alphaUse];
}

// ---- Draw-input setters ----

int Graphics_D3D9_DrawInput_SetTexture(IDirect3DBaseTexture9* texture) {
    if (!D3D9HasDevice()) return -1;
    if (texture == D3D9StateCache.Texture && !D3D9ReapplyForced()) return 0;
    // The queued drawing still needs the old texture, so it goes out before the cache is changed.
    DrawPending();
    // Untextured and textured drawing use different programs, so gaining or losing a texture needs
    // a new record. Changing from one texture to another leaves the program as it is, and binding
    // the new one is enough.
    if ((texture == nullptr) != (D3D9StateCache.Texture == nullptr)) D3D9StateCache.BlendDirty = 1;
    D3D9StateCache.Texture = texture;
    D3D9StateCache.TextureDirty = 1;
    D3D9StateCache.ShaderReselect = 1;
    return 0;
}

int Graphics_D3D9_DrawInput_SetBlendTexture(IDirect3DBaseTexture9* texture, int width, int height) {
    if (!D3D9HasDevice()) return -1;
    // Only the texture is compared, so the size is taken over together with a change of texture.
    if (texture == D3D9StateCache.BlendTexture && !D3D9ReapplyForced()) return 0;
    DrawPending();
    // As with the image, the program depends on whether there is a blend graph, not on which one
    // it is.
    if ((texture == nullptr) != (D3D9StateCache.BlendTexture == nullptr)) D3D9StateCache.BlendDirty = 1;
    D3D9StateCache.BlendTexture = texture;
    // Without a texture the old sizes stay in the cache.
    if (texture != nullptr) {
        D3D9StateCache.BlendGraphWidth = static_cast<float>(width);
        D3D9StateCache.BlendGraphHeight = static_cast<float>(height);
        // A width or height of 0 gives an inverse of 0 instead of a division by zero.
        D3D9StateCache.BlendGraphInvWidth = width != 0 ? 1.0f / static_cast<float>(width) : 0.0f;
        D3D9StateCache.BlendGraphInvHeight = height != 0 ? 1.0f / static_cast<float>(height) : 0.0f;
    }
    D3D9StateCache.TextureDirty = 1;
    D3D9StateCache.ShaderReselect = 1;
    return 0;
}

// Kind 0 is a cross-fade and reads params[0], the fade value. Kind 1 is a border wipe and reads
// params[0] and params[1], the border and its range. Kind 2 multiplies the alphas and reads
// nothing. If params is null for kind 0 or 1, the old values are kept, but the blend is still
// marked for a new set-up.
int Graphics_D3D9_DrawInput_SetBlendParams(int kind, const int* params) {
    if (!D3D9HasDevice()) return -1;
    const bool tested = kind >= 0 && kind <= 2;
    if (tested && !D3D9ReapplyForced() && kind == D3D9StateCache.BlendGraphKind &&
        (kind == 2 || (kind == 0 && params != nullptr && params[0] == D3D9StateCache.BlendGraphFade) ||
         (kind == 1 && params != nullptr && params[0] == D3D9StateCache.BlendGraphBorder &&
          params[1] == D3D9StateCache.BlendGraphBorderRange)))
        return 0;
    if (tested) DrawPending();
    if (kind == 0 && params != nullptr) D3D9StateCache.BlendGraphFade = params[0];
    if (kind == 1 && params != nullptr) {
        D3D9StateCache.BlendGraphBorder = params[0];
        D3D9StateCache.BlendGraphBorderRange = params[1];
    }
    D3D9StateCache.BlendGraphKind = kind;
    MarkBlend();
    return 0;
}

// Mode -1 means that the caller asks for no test of its own. With another value,
// Graphics_D3D9_ApplyUserBlendSetup lets this mode and reference replace the alpha test that
// DeriveRecord chose.
int Graphics_D3D9_DrawInput_SetAlphaTest(int mode, int reference) {
    if (!D3D9HasDevice()) return -1;
    if (mode == D3D9StateCache.AlphaTestMode && reference == D3D9StateCache.AlphaTestRef &&
        !D3D9ReapplyForced())
        return 0;
    DrawPending();
    D3D9StateCache.AlphaTestMode = mode;
    D3D9StateCache.AlphaTestRef = reference;
    MarkBlend();
    return 0;
}

// The array user must hold seven values for any mode, not just for 32, since all of them are
// compared and stored. A change in them marks the blend even if the current mode does not use
// them.
int Graphics_D3D9_DrawInput_SetBlendMode(int mode, const int* user, int textureAlphaTest,
                                         int textureAlphaBlend) {
    if (!D3D9HasDevice()) return -1;
    // The order is enable, source, target, operation, then the same three for alpha. PutBlendRow
    // reads its parameters by the same positions, so the two must be changed together.
    std::int32_t* const fields[7] = {&D3D9StateCache.UserBlendEnable,   &D3D9StateCache.UserSrcBlend,
                                     &D3D9StateCache.UserDestBlend,     &D3D9StateCache.UserBlendOp,
                                     &D3D9StateCache.UserSrcBlendAlpha, &D3D9StateCache.UserDestBlendAlpha,
                                     &D3D9StateCache.UserBlendOpAlpha};
    bool same = mode == D3D9StateCache.BlendMode && textureAlphaTest == D3D9StateCache.TextureAlphaTest &&
                textureAlphaBlend == D3D9StateCache.TextureAlphaBlend;
    for (int i = 0; i < 7 && same; ++i) same = user[i] == *fields[i];
    // The comparison comes before the flush, so repeating the same mode for many draws does not
    // break up the batch.
    if (same && !D3D9ReapplyForced()) return 0;
    DrawPending();
    D3D9StateCache.BlendMode = mode;
    for (int i = 0; i < 7; ++i) *fields[i] = user[i];
    D3D9StateCache.TextureAlphaTest = textureAlphaTest;
    D3D9StateCache.TextureAlphaBlend = textureAlphaBlend;
    MarkBlend();
    return 0;
}

int Graphics_D3D9_DrawInput_SetModulateColour(int flag) {
    if (!D3D9HasDevice()) return -1;
    if (flag == D3D9StateCache.ModulateColour && !D3D9ReapplyForced()) return 0;
    DrawPending();
    // This flag selects the mc half of the stage table and ModulateAlpha the ma half, so either
    // one can change the stage program.
    D3D9StateCache.ModulateColour = flag;
    MarkBlend();
    return 0;
}

int Graphics_D3D9_DrawInput_SetModulateAlpha(int flag) {
    if (!D3D9HasDevice()) return -1;
    if (flag == D3D9StateCache.ModulateAlpha && !D3D9ReapplyForced()) return 0;
    DrawPending();
    D3D9StateCache.ModulateAlpha = flag;
    MarkBlend();
    return 0;
}

// ---- The blend set-up ----

namespace {
constexpr int VertexTexture0 = static_cast<int>(VERTEXTEXTURESAMPLER0);
constexpr int PixelFloatKind = 3;
constexpr int BorderRegister = 6;

// The pixel shader the derived record asks for (shader path only).
IDirect3DPixelShader9* WantedPixelShader = nullptr;

void PutRenderState(DWORD state, int value, std::int32_t& cached) {
    // The cached value stands for what the device holds. Setting this state anywhere else without
    // updating the cache would make later calls skip a change that is needed.
    if (cached == value && !D3D9ReapplyForced()) return;
    D3D9Dev_SetRenderState(state, static_cast<DWORD>(value));
    cached = value;
}

// A blend value: -1 keeps the device value (forced: the cached one again when it is a real value).
void PutBlendValue(DWORD state, int value, std::int32_t& cached) {
    if (D3D9ReapplyForced()) {
        if (value == K) {
            if (cached > 1) D3D9Dev_SetRenderState(state, static_cast<DWORD>(cached));
            return;
        }
        D3D9Dev_SetRenderState(state, static_cast<DWORD>(value));
        cached = value;
        return;
    }
    if (value == K || value == cached) return;
    D3D9Dev_SetRenderState(state, static_cast<DWORD>(value));
    cached = value;
}

void PutStageState(int stage, DWORD type, int value, std::int16_t& cached) {
    // K comes first, so an unread argument is left alone even during a forced reapply.
    if (value == K) return;
    if (cached == value && !D3D9ReapplyForced()) return;
    D3D9Dev_SetTextureStageState(static_cast<DWORD>(stage), static_cast<D3DTEXTURESTAGESTATETYPE>(type),
                                 static_cast<DWORD>(value));
    cached = static_cast<std::int16_t>(value);
}

void PutTexture(int stage, IDirect3DBaseTexture9* texture) {
    D3D9TextureStageEntry& applied = D3D9StateCache.AppliedBlend.Stages[stage];
    // One cached pointer stands for the pixel stage and, for stages 0 to 3, the vertex texture
    // sampler of the same number. Both must therefore be set together.
    if (applied.Texture != texture || D3D9ReapplyForced()) {
        D3D9Dev_SetTexture(static_cast<DWORD>(stage), texture);
        if (stage < 4) D3D9Dev_SetTexture(static_cast<DWORD>(VertexTexture0 + stage), texture);
    }
    applied.Texture = texture;
}

void PutTexCoordIndex(int stage, int index) {
    D3D9TextureStageEntry& applied = D3D9StateCache.AppliedBlend.Stages[stage];
    // Stages at or above StageLimit have no fixed-function state, so no index is sent for them
    // even if a texture is bound there.
    if (index == K || stage >= D3D9StartupState.StageLimit) return;
    if (applied.TexCoordIndex == index && !D3D9ReapplyForced()) return;
    D3D9Dev_SetTextureStageState(static_cast<DWORD>(stage),
                                 static_cast<D3DTEXTURESTAGESTATETYPE>(TSS_TEXCOORDINDEX),
                                 static_cast<DWORD>(index));
    applied.TexCoordIndex = index;
}

void PutStageOps(int stage, const D3D9TextureStageEntry& e) {
    D3D9TextureStageEntry& a = D3D9StateCache.AppliedBlend.Stages[stage];
    // The result argument is touched only where the device supports the temporary register;
    // elsewhere the field in the record has no effect.
    if (D3D9StartupState.HasTempArg && (a.ResultToTemp != e.ResultToTemp || D3D9ReapplyForced())) {
        D3D9Dev_SetTextureStageState(static_cast<DWORD>(stage),
                                     static_cast<D3DTEXTURESTAGESTATETYPE>(TSS_RESULTARG),
                                     e.ResultToTemp != 0 ? TA_TEMP : TA_CURRENT);
        a.ResultToTemp = e.ResultToTemp;
    }
    PutStageState(stage, TSS_ALPHAOP, e.AlphaOp, a.AlphaOp);
    PutStageState(stage, TSS_ALPHAARG1, e.AlphaArg1, a.AlphaArg1);
    PutStageState(stage, TSS_ALPHAARG2, e.AlphaArg2, a.AlphaArg2);
    PutStageState(stage, TSS_COLOROP, e.ColorOp, a.ColorOp);
    PutStageState(stage, TSS_COLORARG1, e.ColorArg1, a.ColorArg1);
    PutStageState(stage, TSS_COLORARG2, e.ColorArg2, a.ColorArg2);
}

// Unlike the entries from Terminate, the arguments here are real values, so applying this stage
// writes them out. The coordinate index still keeps the device value.
D3D9TextureStageEntry DisabledStage() {
    D3D9TextureStageEntry e{};
    e.ResultToTemp = 0;
    e.TexCoordIndex = K;
    e.AlphaOp = e.ColorOp = static_cast<std::int16_t>(OP_DISABLE);
    e.AlphaArg1 = e.AlphaArg2 = e.ColorArg1 = e.ColorArg2 = static_cast<std::int16_t>(A_D);
    return e;
}

// Puts a complete record on the device: everything when forced, else only what differs.
void ApplyRecord(const D3D9UserBlendInfo& info, int appliedCount, bool shaderPath, int texturesOnly,
                 bool shadowMaps) {
    // This refers to the cache itself and not to a copy. The Put functions update its fields as
    // they send them, so after this function it describes the device again.
    D3D9UserBlendInfo& a = D3D9StateCache.AppliedBlend;
    PutRenderState(RS_ALPHAFUNC, info.AlphaFunc, a.AlphaFunc);
    PutRenderState(RS_ALPHAREF, info.AlphaRef, a.AlphaRef);
    PutRenderState(RS_ALPHATESTENABLE, info.AlphaTestEnable, a.AlphaTestEnable);
    PutRenderState(RS_ALPHABLENDENABLE, info.AlphaBlendEnable, a.AlphaBlendEnable);
    if (info.TextureFactor != a.TextureFactor || D3D9ReapplyForced()) {
        if (!shaderPath) D3D9Dev_SetRenderState(RS_TEXTUREFACTOR, info.TextureFactor);
        a.TextureFactor = info.TextureFactor;
    }
    // Pixel register 5 carries the texture factor to the shaders, byte 0 first, scaled to 0-1.
    float factor[4];
    // For 0x80FFFFFF the first three values become 1.0 and the fourth 128 / 255, about 0.502, so
    // the alpha arrives in the last component.
    for (int i = 0; i < 4; ++i)
        factor[i] = static_cast<float>((info.TextureFactor >> (8 * i)) & 0xFFu) / 255.0f;
    if (D3D9ReapplyForced() || std::memcmp(factor, D3D9StateCache.TextureFactorFloats, sizeof factor) != 0) {
        Graphics_D3D9_ShaderConst_Set(&D3D9ShaderConstSet, PixelFloatKind, 0, 5, factor, 1, 1);
        std::memcpy(D3D9StateCache.TextureFactorFloats, factor, sizeof factor);
    }
    PutBlendValue(RS_SRCBLEND, info.SrcBlend, a.SrcBlend);
    PutBlendValue(RS_DESTBLEND, info.DestBlend, a.DestBlend);
    PutBlendValue(RS_BLENDOP, info.BlendOp, a.BlendOp);
    PutRenderState(RS_SEPARATEALPHABLENDENABLE, info.SeparateAlphaBlendEnable, a.SeparateAlphaBlendEnable);
    PutBlendValue(RS_SRCBLENDALPHA, info.SrcBlendAlpha, a.SrcBlendAlpha);
    PutBlendValue(RS_DESTBLENDALPHA, info.DestBlendAlpha, a.DestBlendAlpha);
    PutBlendValue(RS_BLENDOPALPHA, info.BlendOpAlpha, a.BlendOpAlpha);

    const int limit = D3D9StartupState.StageLimit;
    int stage = 0;
    for (; stage < 16; ++stage) {
        // A forced pass visits all 16 stages, including those the record does not use. An ordinary
        // pass stops as early as it can.
        if (!D3D9ReapplyForced()) {
            if (stage >= appliedCount) break;
            // A shader needs at most stages 0 and 1 for its images. Shadow maps sit at stage 8 and
            // above, so with them the loop has to run up to appliedCount.
            if (!texturesOnly && shaderPath && stage > (shadowMaps ? appliedCount : 1)) break;
            // The device ignores the stages after a disabled one, so one disabled stage behind the
            // program is enough. With two active stages the loop writes 0 and 1, then 2 as
            // disabled, and stops before 3.
            if (!texturesOnly && !shaderPath && stage > 0 && info.Stages[stage - 1].AlphaOp == OP_DISABLE)
                break;
        }
        // False only in a forced pass, which then clears the stage: no texture, coordinate index 0
        // and disabled operations.
        const bool used = stage < appliedCount;
        const D3D9TextureStageEntry& e = info.Stages[stage];
        PutTexture(stage, used ? static_cast<IDirect3DBaseTexture9*>(e.Texture) : nullptr);
        // The border wipe's shader takes the coordinates of both its stages as the stages give them.
        if (!shaderPath || D3D9StateCache.BlendTexture != nullptr)
            PutTexCoordIndex(stage, used ? e.TexCoordIndex : 0);
        // The shader and the stage operations are left as they are, but the blend states above
        // have already been applied. A draw with the user's shaders relies on this.
        if (texturesOnly) continue;
        // The choice between shader and stages concerns the whole device, so it is made once, on
        // the first stage.
        if (stage == 0) {
            if (shaderPath) {
                Graphics_D3D9_StateCache_SetPixelShader(WantedPixelShader, 1);
            } else if (D3D9StateCache.PixelShader != nullptr || D3D9ReapplyForced()) {
                Graphics_D3D9_StateCache_ResetPixelShader(0);
            }
        }
        // A bound pixel shader replaces the stage operations, so none are sent for it.
        if (shaderPath || stage >= limit) continue;
        PutStageOps(stage, used ? e : DisabledStage());
    }
    // Stages past the loop: unbind cached textures; vertex-texture samplers are always unbound.
    for (; stage < 16; ++stage) {
        if (a.Stages[stage].Texture != nullptr) D3D9Dev_SetTexture(static_cast<DWORD>(stage), nullptr);
        if (stage < 4) D3D9Dev_SetTexture(static_cast<DWORD>(VertexTexture0 + stage), nullptr);
        a.Stages[stage].Texture = nullptr;
    }
}

// A border wipe with a soft edge is drawn by a pixel shader where shaders are usable: the stages'
// scaled alpha ramp only approaches the software renderer's threshold table, which the shader
// computes from the border and the range themselves (pixel register 6, x and y).
bool BorderWipeOnShader() {
    // A range of 0 or 1 is a hard edge, which the alpha test can draw exactly, so it stays with
    // the stages. Both the image and the blend graph must be present.
    return D3D9StateCache.BlendTexture != nullptr && D3D9StateCache.Texture != nullptr &&
           D3D9StateCache.BlendGraphKind == 1 && D3D9StateCache.BlendGraphBorderRange > 1;
}

void PutBorderRegister() {
    // The values are passed in their own units and are not divided by 255 as the texture factor
    // is.
    const float values[4] = {static_cast<float>(D3D9StateCache.BlendGraphBorder),
                             static_cast<float>(D3D9StateCache.BlendGraphBorderRange), 0.0f, 0.0f};
    Graphics_D3D9_ShaderConst_Set(&D3D9ShaderConstSet, PixelFloatKind, 0, BorderRegister, values, 1, 1);
}

// The border-wipe factors: alpha test for a hard edge, else a scaled alpha ramp on stages 0 and 1.
void BorderWipe(D3D9UserBlendInfo& info) {
    // The stage program must already be in the record, because this function overwrites the alpha
    // operations of its first two stages. It also replaces the texture factor and the blend enable
    // that PutBlendRow set.
    const int b = D3D9StateCache.BlendGraphBorder, r = D3D9StateCache.BlendGraphBorderRange;
    // A hard edge needs no mixing: pixels whose alpha reaches the border are drawn and the others
    // are dropped.
    if (r <= 1) {
        info.AlphaTestEnable = 1;
        info.AlphaRef = b;
        info.AlphaFunc = CMP_GREATEREQUAL;
        info.AlphaBlendEnable = 0;
        info.TextureFactor = 0xFFFFFF;
        // At border 0 the test would also accept alpha 0, since 0 >= 0. An image with transparent
        // parts would then show them, so the reference is raised to 1.
        if ((D3D9StateCache.TextureAlphaBlend || D3D9StateCache.TextureAlphaTest) && b == 0)
            info.AlphaRef = 1;
        return;
    }
    info.AlphaTestEnable = 0;
    info.AlphaBlendEnable = 1;
    // The narrower the range, the steeper the ramp must be. A factor of 4 takes alpha from nothing
    // to full over about 64 steps, a factor of 2 over 128 and a factor of 1 over 256.
    const int scale = r <= 64 ? 4 : r <= 128 ? 2 : 1;
    info.Stages[1].AlphaOp = static_cast<std::int16_t>(scale == 4   ? OP_MODULATE4X
                                                       : scale == 2 ? OP_MODULATE2X
                                                                    : OP_MODULATE);
    // The total way of the ramp: 1280, 768 or 512. It covers the 256 thresholds at the chosen
    // scale plus 256 for the width of the edge itself.
    const int full = 256 * (scale + 1);
    // For b = 128 and r = 64: full = 1280, t = 642, c = 638 and unit = 1024. As c is below unit,
    // 255 - 638 * 255 / 1024 = 97 is subtracted from the blend graph's alpha. Thresholds up to 97
    // stay invisible, and with the factor of 4 full strength is reached at about 161.
    const int t = b * full / 255;
    const int c = full - t;
    const int unit = 256 * scale; // 1024, 512 or 256
    int alpha;
    if (c < unit) {
        // Early in the wipe the threshold has to be lowered. At b = 255, c is 0 and 255 is
        // subtracted, so nothing is visible.
        info.Stages[0].AlphaOp = static_cast<std::int16_t>(OP_SUBTRACT);
        alpha = 255 - c * 255 / unit;
    } else {
        // Towards the end even threshold 0 has to become visible, so a value is added instead. At
        // b = 0 and scale 4, c is 1280 and alpha is 256 * 64 / 256 = 64, which times 4 reaches
        // full strength everywhere.
        info.Stages[0].AlphaOp = static_cast<std::int16_t>(OP_ADD);
        alpha = scale == 1 ? (c - unit) * 255 / 256 : (c - unit) * (256 / scale) / 256;
    }
    // The wipe value goes into the top byte. The colour part stays white.
    info.TextureFactor = (static_cast<DWORD>(alpha) << 24) | 0xFFFFFFu;
}

void SetStageTexture(D3D9UserBlendInfo& info, int stage, IDirect3DBaseTexture9* texture) {
    info.Stages[stage].Texture = texture;
}

// Binds only the textures of the cached inputs (a texture change with the blend unchanged).
void RebindTextures() {
    // Binding writes the cached texture as well, so a later full pass through ApplyRecord knows
    // what is bound.
    auto bind = [](int stage, IDirect3DBaseTexture9* texture) {
        D3D9Dev_SetTexture(static_cast<DWORD>(stage), texture);
        if (stage < 4) D3D9Dev_SetTexture(static_cast<DWORD>(VertexTexture0 + stage), texture);
        D3D9StateCache.AppliedBlend.Stages[stage].Texture = texture;
    };
    // The stages chosen below must match those in DeriveRecord for the same inputs, because the
    // program on the device stays unchanged. A new stage layout has to be entered in both places.
    if (D3D9StateCache.BlendTexture == nullptr) {
        bind(0, D3D9StateCache.Texture);
    } else if (D3D9StateCache.BlendGraphKind == 0) {
        bind(0, D3D9StateCache.BlendTexture);
        bind(1, D3D9StateCache.Texture);
        // The cross-fade of kinds 3 and 6 reads the image a second time at stage 3.
        bind(3, D3D9StateCache.Texture);
    } else if (D3D9StateCache.BlendGraphKind == 1) {
        // The stage program with image alpha reads the image at stage 2, while the shader has it
        // at stage 1. PixelShaderMode tells which of the two was applied last.
        bind(0, D3D9StateCache.BlendTexture);
        bind(D3D9StateCache.TextureAlphaBlend && D3D9StateCache.PixelShaderMode == 0 ? 2 : 1,
             D3D9StateCache.Texture);
    } else {
        bind(0, D3D9StateCache.Texture);
        bind(1, D3D9StateCache.BlendTexture);
    }
    D3D9StateCache.TextureDirty = 0;
    D3D9StateCache.ShaderReselect = 1;
}

// The blend values, enables and the white texture factor of a row (row 32 from the user's seven
// parameters: enable, then the factors and operations).
const BlendRow& PutBlendRow(D3D9UserBlendInfo& info, int row, const int (&user)[7]) {
    // The row must already be within 0 to 32; both callers check that. The returned row gives
    // DeriveRecord the kind and the rule for transparent pixels.
    const BlendRow& r = BlendTable[row];
    info.SrcBlend = r.Src;
    info.DestBlend = r.Dest;
    info.BlendOp = r.Op;
    info.SrcBlendAlpha = r.SrcAlpha;
    info.DestBlendAlpha = r.DestAlpha;
    info.BlendOpAlpha = r.OpAlpha;
    info.AlphaBlendEnable = r.Enable;
    info.SeparateAlphaBlendEnable = r.Separate;
    // The seven parameters replace the table's enable, factors and operations. Kind, separate
    // alpha and the rule for transparent pixels still come from the row.
    if (row == 32) {
        info.AlphaBlendEnable = user[0];
        info.SrcBlend = MapFactor(user[1]);
        info.DestBlend = MapFactor(user[2]);
        info.BlendOp = MapFactor(user[3]);
        info.SrcBlendAlpha = MapFactor(user[4]);
        info.DestBlendAlpha = MapFactor(user[5]);
        info.BlendOpAlpha = MapFactor(user[6]);
    }
    // White with full alpha is neutral where a program multiplies by the factor, and it is the
    // colour that kind 1 fades to. The cross-fade and the stage version of the border wipe replace
    // it later.
    info.TextureFactor = 0xFFFFFFFFu;
    return r;
}

// Derives the record of the cached draw inputs.
void DeriveRecord(D3D9UserBlendInfo& info, bool shaderPath) {
    // A mode outside the table is treated as 0.
    int row = D3D9StateCache.BlendMode >= 0 && D3D9StateCache.BlendMode <= 32 ? D3D9StateCache.BlendMode : 0;
    // Mode 0 asks for no blending, yet some drawings need it. A target with alpha gets row 14,
    // which copies the source with its alpha. A textured drawing with transparency, or any border
    // wipe, gets row 1, and that choice wins because it is made last.
    if (row == 0) {
        if (GraphSys.Draw.AlphaTarget) row = 14;
        if (D3D9StateCache.Texture != nullptr) {
            const bool blendGraph = D3D9StateCache.BlendTexture != nullptr;
            if ((blendGraph && D3D9StateCache.BlendGraphKind == 1) ||
                (blendGraph && (D3D9StateCache.BlendGraphKind == 0 || D3D9StateCache.BlendGraphKind == 2) &&
                 (D3D9StateCache.TextureAlphaTest || D3D9StateCache.TextureAlphaBlend)) ||
                (!blendGraph && D3D9StateCache.TextureAlphaBlend))
                row = 1;
        }
    } else if (row == 3 && D3D9StartupState.HasBlendOp) {
        // Row 16 lets the device subtract directly: target minus source times alpha. Without that
        // ability row 3 stays.
        row = 16;
    }
    const int user[7] = {D3D9StateCache.UserBlendEnable,   D3D9StateCache.UserSrcBlend,
                         D3D9StateCache.UserDestBlend,     D3D9StateCache.UserBlendOp,
                         D3D9StateCache.UserSrcBlendAlpha, D3D9StateCache.UserDestBlendAlpha,
                         D3D9StateCache.UserBlendOpAlpha};
    const BlendRow& r = PutBlendRow(info, row, user);
    // The function and reference already on the device are carried over. If the test stays off,
    // ApplyRecord finds them unchanged and sends nothing for them.
    info.AlphaFunc = D3D9StateCache.AppliedBlend.AlphaFunc;
    info.AlphaRef = D3D9StateCache.AppliedBlend.AlphaRef;
    info.AlphaTestEnable = 0;
    const int kind = r.Kind;
    const bool blending = info.AlphaBlendEnable != 0;
    // Cleared first so that a shader from an earlier derivation cannot be picked up when the
    // stages are used.
    WantedPixelShader = nullptr;

    if (D3D9StateCache.Texture == nullptr) {
        D3D9StateCache.BatchSuppressed = 0;
        if (shaderPath) {
            // There is no stage program with a shader, so the record gets no active stage and all
            // entries are disabled.
            WantedPixelShader = D3D9BaseShaderSet.NoTexturePS[kind * 2];
            info.StageCount = 0;
            Terminate(info.Stages, 0);
        } else {
            info.StageCount = UntexturedProgram(info.Stages, kind, row == 3);
            // These kinds multiply by a texture. If the white graph or its first piece is missing,
            // the stage is left without one.
            if (kind == 3 || kind == 6) {
                GRAPHREC* white = LookupGraph(GetPlainWhiteGraph(), 0);
                IDirect3DBaseTexture9* texture = nullptr;
                if (white != nullptr && white->Image != nullptr && white->Image->PieceCount > 0 &&
                    white->Image->Pieces[0].PlatformSlot != nullptr)
                    texture =
                        static_cast<const GRAPH_TEXTURE_D3D9*>(white->Image->Pieces[0].PlatformSlot)->Texture;
                SetStageTexture(info, 0, texture);
            }
        }
        MoveBatchToColumn(0);
        return;
    }

    // 0 stands for no blend graph, 1 for the cross-fade, 2 for the border wipe and 3 for
    // multiplied alpha. This is the second index of the stage table.
    const int variant = D3D9StateCache.BlendTexture == nullptr ? 0 : D3D9StateCache.BlendGraphKind + 1;
    // Blending wins over the alpha test when both flags are set. With depth testing on and no
    // blend graph, the image's alpha is read even if neither flag is set.
    const int use = D3D9StateCache.TextureAlphaBlend                                          ? 1
                    : D3D9StateCache.TextureAlphaTest                                         ? 2
                    : (D3D9StateCache.ZEnable != 0 && D3D9StateCache.BlendTexture == nullptr) ? 2
                                                                                              : 0;
    const int mc = D3D9StateCache.ModulateColour ? 1 : 0, ma = D3D9StateCache.ModulateAlpha ? 1 : 0;
    if (shaderPath) {
        // Without a blend graph one stage; the border wipe reads the blend graph in stage 0 and the
        // image in stage 1, each with its own coordinates.
        const int igtalpha = use == 0 ? 1 : 0;
        // The index runs over variant, kind and three two-way choices, so one variant takes 7 * 8
        // = 56 entries. For variant 2, kind 0 and use 1 it is 14 * 8 = 112; with use 0 the image's
        // alpha is ignored and it is 114.
        WantedPixelShader =
            D3D9BaseShaderSet.TexturePS[(((variant * 7 + kind) * 2 + 0) * 2 + igtalpha) * 2 + 0];
        info.StageCount = variant == 0 ? 1 : 2;
        Terminate(info.Stages, 0);
        // Terminate left K as the coordinate index, which would keep whatever an earlier program
        // had set. The stages in use get their own number instead.
        for (int stage = 0; stage < info.StageCount; ++stage) info.Stages[stage].TexCoordIndex = stage;
    } else {
        // The blend graph kind is stored without a range check, so larger values are read as
        // variant 3.
        const int v = variant > 3 ? 3 : variant;
        // A copy is taken because textures and wipe values are written into it below, and the
        // shared table must not change.
        std::memcpy(info.Stages, Stages().Cells[kind][v][mc][ma][use], sizeof info.Stages);
        info.StageCount = Stages().Counts[kind][v][mc][ma][use];
    }
    // Drops pixels with alpha 0. When it is switched off, the function and reference keep the
    // values taken from the device.
    const auto cutOut = [&](bool on) {
        info.AlphaTestEnable = on ? 1 : 0;
        if (on) {
            info.AlphaRef = 0;
            info.AlphaFunc = CMP_GREATER;
        }
    };
    if (variant == 0) {
        D3D9StateCache.BatchSuppressed = 0;
        MoveBatchToColumn(1);
        if (D3D9StateCache.TextureAlphaTest) {
            info.AlphaTestEnable = 1;
            info.AlphaRef = 16;
            info.AlphaFunc = CMP_GREATER;
        } else {
            // Dropping transparent pixels is right only where they would not change the target.
            // Row 4 multiplies by the source colour even at alpha 0, so it does not allow it. Row
            // 11 has the same factors but allows it, because its program turns transparent pixels
            // white.
            cutOut(blending && r.SkipTransparent);
        }
        SetStageTexture(info, 0, D3D9StateCache.Texture);
        return;
    }
    MoveBatchToColumn(2);
    if (variant == 1) {
        D3D9StateCache.BatchSuppressed = 0;
        cutOut(D3D9StateCache.TextureAlphaTest || blending || D3D9StateCache.TextureAlphaBlend);
        // The fade value is cut to one byte and becomes the alpha of the factor, so 64 gives
        // 0x40FFFFFF.
        info.TextureFactor = (static_cast<DWORD>(D3D9StateCache.BlendGraphFade & 0xFF) << 24) | 0xFFFFFFu;
        SetStageTexture(info, 0, D3D9StateCache.BlendTexture);
        SetStageTexture(info, 1, D3D9StateCache.Texture);
        // Stage 3 reads the image again in the cross-fade of kinds 3 and 6. The other kinds ignore
        // the texture there.
        SetStageTexture(info, 3, D3D9StateCache.Texture);
    } else if (variant == 2) {
        // At border 255 the soft ramp is zero for any threshold, so the batch is marked as
        // suppressed. The other branches have to set the mark back to 0.
        D3D9StateCache.BatchSuppressed = D3D9StateCache.BlendGraphBorder == 255 ? 1 : 0;
        SetStageTexture(info, 0, D3D9StateCache.BlendTexture);
        if (shaderPath) {
            SetStageTexture(info, 1, D3D9StateCache.Texture);
            PutBorderRegister();
        } else {
            SetStageTexture(info, D3D9StateCache.TextureAlphaBlend ? 2 : 1, D3D9StateCache.Texture);
            // Comes after the copy of the program, whose alpha operations it changes.
            BorderWipe(info);
        }
    } else {
        D3D9StateCache.BatchSuppressed = 0;
        cutOut(blending);
        SetStageTexture(info, 0, D3D9StateCache.Texture);
        SetStageTexture(info, 1, D3D9StateCache.BlendTexture);
    }
}
} // namespace

// With info null, the record comes from the cached inputs and the call returns -1 if nothing is
// marked as changed, or just binds textures if only those changed. With info given, the caller's
// record is always applied and the dirty marks are left alone, so the caller has to set them if
// the next ordinary draw should derive its own record.
int Graphics_D3D9_ApplyUserBlendSetup(const D3D9UserBlendInfo* info, int texturesOnly, int resolveHandles,
                                      int shaderPath) {
    if (!D3D9HasDevice()) return -1;
    // Shaders are used for drawing without a blend graph and for the soft border wipe. The
    // cross-fade, the multiplied alpha and the hard wipe go through the stages even where shaders
    // are usable.
    const bool shaders = GraphSys.ShadersUsable != 0 && shaderPath != 0 &&
                         (D3D9StateCache.BlendTexture == nullptr || BorderWipeOnShader());
    D3D9UserBlendInfo record{};
    int applied = 0;
    bool shadowMaps = false;
    if (info != nullptr) {
        record = *info;
        for (D3D9TextureStageEntry& e : record.Stages)
            e.Texture = resolveHandles ? static_cast<void*>(TextureOfHandle(e.Texture)) : e.Texture;
        // One stage more than the record uses, so that the disabled one behind it is written too:
        // 2 gives 3. At 15 there is no such addition, and larger counts are limited to 16.
        applied = record.StageCount + 1 < 16 ? record.StageCount + 1
                                             : (record.StageCount < 16 ? record.StageCount : 16);
        // Stage 0 of ApplyRecord sets this shader on the shader path, so the one already in use is
        // kept.
        WantedPixelShader = D3D9StateCache.PixelShader;
    } else {
        if (!D3D9ReapplyForced() && !D3D9StateCache.BlendDirty) {
            if (!D3D9StateCache.TextureDirty) return -1;
            RebindTextures();
            return 0;
        }
        // The marks are cleared before deriving, as the record below covers both kinds of change.
        D3D9StateCache.TextureDirty = 0;
        D3D9StateCache.BlendDirty = 0;
        D3D9StateCache.ShaderReselect = 1;
        for (D3D9TextureStageEntry& e : record.Stages) e = DisabledStage();
        DeriveRecord(record, shaders);
        // A different number of stages needs the sampler settings again. Their values have not
        // changed, so the setters would skip them; forcing is switched on for these two calls and
        // then put back to what it was.
        if (record.StageCount != D3D9StateCache.AppliedBlend.StageCount) {
            D3D9StateCache.AppliedBlend.StageCount = record.StageCount;
            const int wasForced = D3D9StateCache.ForceReapply;
            D3D9StateCache.ForceReapply = 1;
            Graphics_D3D9_StateCache_SetSamplingMode(D3D9StateCache.SamplingMode);
            Graphics_D3D9_StateCache_SetMaxAnisotropy(D3D9StateCache.MaxAnisotropyAll, -1);
            D3D9StateCache.ForceReapply = wasForced;
        }
        applied = record.StageCount < 16 ? record.StageCount + 1 : 16;
        // Applied after the derivation, so an explicit alpha test takes precedence over the one
        // chosen for transparency or a wipe.
        if (D3D9StateCache.AlphaTestMode != -1) {
            record.AlphaTestEnable = 1;
            record.AlphaFunc = D3D9StateCache.AlphaTestMode;
            record.AlphaRef = D3D9StateCache.AlphaTestRef;
        }
        const DRAWSTATE& draw = GraphSys.Draw;
        if (draw.ShadowMapsInUse > 0)
            for (int i = 0; i < 3; ++i) {
                IDirect3DBaseTexture9* texture = nullptr;
                if (draw.ShadowMaps[i] != 0 && FinishResAsyncLoad(draw.ShadowMaps[i]) == 0)
                    if (SHADOWMAPREC* map = LookupShadowMap(draw.ShadowMaps[i], 0))
                        texture = static_cast<IDirect3DBaseTexture9*>(map->PlatformObjects[0]);
                // A map that cannot be loaded or found is left out. The others keep their fixed
                // stages and do not move up.
                if (texture == nullptr) continue;
                const int stage = 8 + i;
                record.Stages[stage].Texture = texture;
                Graphics_D3D9_StateCache_SetTextureAddressUVW(static_cast<int>(TADDRESS_CLAMP),
                                                              static_cast<int>(TADDRESS_CLAMP),
                                                              static_cast<int>(TADDRESS_CLAMP), stage);
                for (int kindOfFilter = 16; kindOfFilter <= 18; ++kindOfFilter)
                    Graphics_D3D9_StateCache_SetSamplerFilter(stage, kindOfFilter, D3DTEXF_LINEAR);
                D3D9StateCache.SamplingMode = 3;
                // The count must reach past the map's stage or ApplyRecord would stop before it:
                // map 2 sits at stage 10 and needs a count of 11.
                if (applied < stage + 1) applied = stage + 1;
                shadowMaps = true;
            }
    }
    ApplyRecord(record, applied, shaders, texturesOnly, shadowMaps);
    // A pass that binds just textures does not change the path, so the remembered mode has to
    // stay.
    if (!texturesOnly) D3D9StateCache.PixelShaderMode = shaders ? 1 : 0;
    return 0;
}

// ---- The draw preparation ----

namespace {
void PutLighting(int on) {
    Graphics_D3D9_StateCache_SetLighting(on);
}

void ApplyLighting(int flags) {
    // Lighting is switched off without looking at the material. MaterialChanged stays set in that
    // case, and the material is sent with the next lit draw.
    if ((flags & DRAWFLAG_LIGHTING) == 0 || GraphTransforms.LightingOff) {
        if (D3D9StateCache.Lighting) PutLighting(0);
        return;
    }
    if (GraphTransforms.LightsChanged)
        ApplyLightSettings();
    else if (!D3D9StateCache.Lighting)
        PutLighting(1);
    // The flag is cleared here, so the material goes to the device once after each change and not
    // for each draw.
    if (GraphTransforms.MaterialChanged) {
        GraphTransforms.MaterialChanged = 0;
        D3DMATERIAL9 material{};
        std::memcpy(&material.Diffuse, GraphTransforms.MaterialDiffuse, sizeof material.Diffuse);
        std::memcpy(&material.Ambient, GraphTransforms.MaterialAmbient, sizeof material.Ambient);
        std::memcpy(&material.Specular, GraphTransforms.MaterialSpecular, sizeof material.Specular);
        std::memcpy(&material.Emissive, GraphTransforms.MaterialEmissive, sizeof material.Emissive);
        material.Power = GraphTransforms.MaterialPower;
        Graphics_D3D9_StateCache_SetMaterial(&material);
    }
    // A source of 0 means that the colour comes from the vertices, so the value is turned round
    // for the setter.
    Graphics_D3D9_StateCache_SetDiffuseFromVertex(GraphTransforms.DiffuseSource ? 0 : 1);
    Graphics_D3D9_StateCache_SetSpecularFromVertex(GraphTransforms.SpecularSource ? 0 : 1);
}

void ApplyDepth(int flags) {
    const DRAWSTATE& d = GraphSys.Draw;
    const bool three = (flags & DRAWFLAG_3D) != 0;
    // 2D and 3D drawing have separate depth settings, and the flag chooses the set.
    const int enable = three ? d.DepthEnable3D : d.DepthEnable2D;
    if (enable != 0) {
        Graphics_D3D9_StateCache_SetZEnable(enable);
        Graphics_D3D9_StateCache_SetZWriteEnable(three ? d.DepthWrite3D : d.DepthWrite2D);
        Graphics_D3D9_StateCache_SetZFunc(three ? d.DepthCompare3D : d.DepthCompare2D);
        Graphics_D3D9_StateCache_SetDepthBias(three ? d.DepthBias3D : d.DepthBias2D);
        return;
    }
    // With depth off, comparison and bias are left as they were. A 2D draw also switches depth
    // writing off, while a 3D draw keeps that setting.
    if (D3D9StateCache.ZEnable != 0) Graphics_D3D9_StateCache_SetZEnable(0);
    if (!three && D3D9StateCache.ZWriteEnable != 0) Graphics_D3D9_StateCache_SetZWriteEnable(0);
}

// The blend inputs of an ordinary draw, then the set-up when they or the shader path changed.
void ApplyBlendInputs(int flags) {
    const DRAWSTATE& d = GraphSys.Draw;
    int alphaBlend = 0, alphaTest = 0;
    const bool hasAlpha = (flags & DRAWFLAG_TEXTURE_ALPHA) != 0;
    const bool hasKey = (flags & DRAWFLAG_TEXTURE_COLOURKEY) != 0;
    // Transparency of the image counts only if the draw asks for it and the texture has alpha or a
    // colour key.
    if ((flags & DRAWFLAG_TEXTURED) && (flags & DRAWFLAG_TRANSPARENT) && (hasAlpha || hasKey)) {
        // In these cases a colour-keyed image is drawn with alpha blending instead of the alpha
        // test.
        if ((d.BlendMode != 0 && d.BlendMode != 8) ||
            ((flags & DRAWFLAG_PIXEL_ALIGNED) == 0 && d.SamplingMode == 1)) {
            alphaBlend = 1;
        } else {
            // Both can be 1 when an image has alpha and a key. DeriveRecord then lets blending
            // decide.
            alphaBlend = hasAlpha ? 1 : 0;
            alphaTest = hasKey ? 1 : 0;
        }
    }
    const bool tinted = d.TintRed != 0xFF || d.TintGreen != 0xFF || d.TintBlue != 0xFF;
    Graphics_D3D9_DrawInput_SetModulateColour(
        (flags & DRAWFLAG_VERTEX_COLOUR) || tinted || d.TextDrawing ? 1 : 0);
    // A blend mode other than 0 always brings the vertex alpha in, even if the vertices were not
    // flagged as having it.
    Graphics_D3D9_DrawInput_SetModulateAlpha((flags & DRAWFLAG_VERTEX_ALPHA) || d.BlendMode != 0 ? 1 : 0);
    Graphics_D3D9_DrawInput_SetBlendMode(d.BlendMode, d.UserBlendFactors, alphaTest, alphaBlend);
    Graphics_D3D9_DrawInput_SetAlphaTest(d.AlphaTestMode, d.AlphaTestRef);
    // A 3D draw with specular light goes through the texture stages; other draws prefer the
    // shader.
    const bool wantShader = (flags & DRAWFLAG_3D) == 0 || (flags & DRAWFLAG_SPECULAR) == 0;
    const bool mismatch =
        GraphSys.ShadersUsable != 0 && ((D3D9StateCache.PixelShaderMode == 0 && wantShader) ||
                                        (D3D9StateCache.PixelShaderMode == 1 && !wantShader));
    // The setters above only mark what changed. The set-up runs after the last of them, so several
    // changes cost one derivation.
    if (D3D9StateCache.BlendDirty || D3D9StateCache.TextureDirty || mismatch)
        Graphics_D3D9_ApplyUserBlendSetup(nullptr, 0, 1, wantShader ? 1 : 0);
}
} // namespace

int Graphics_D3D9_ApplyDrawState(int flags) {
    if (!D3D9HasDevice()) return -1;
    DRAWSTATE& d = GraphSys.Draw;
    // Cleared at the start because the calls below set it again when they change something.
    // Clearing it at the end would lose that information.
    D3D9StateCache.ShaderReselect = 0;
    GraphSys.DrawStateChanged = 0;
    if ((flags & DRAWFLAG_KEEP_SHADERS) == 0) {
        Graphics_D3D9_StateCache_ResetVertexShader(1);
        Graphics_D3D9_StateCache_ResetPixelShader(1);
    }
    // The batch's user-pointer draws leave stream 0 and the indices unset on the device.
    if (D3D9StateCache.BoundIndexBuffer != nullptr || D3D9ReapplyForced())
        D3D9StateCache.BoundIndexBuffer = nullptr;
    if (D3D9StateCache.StreamBuffer != nullptr || D3D9ReapplyForced()) {
        D3D9StateCache.StreamBuffer = nullptr;
        D3D9StateCache.StreamStride = 0;
    }
    ApplyLighting(flags);
    Graphics_D3D9_StateCache_SetSpecularEnable((flags & DRAWFLAG_SPECULAR) && !d.SpecularOff ? 1 : 0);
    ApplyDepth(flags);
    Graphics_D3D9_StateCache_SetFillMode(d.FillMode);
    Graphics_D3D9_StateCache_SetFogEnable((flags & DRAWFLAG_FOG) ? d.FogOn : 0);
    // A draw with the user's shaders brings its own blend record afterwards, so no blend inputs
    // are set here. The set-up runs only when the draw belongs on the other path than the one in
    // use.
    if (flags & DRAWFLAG_USER_SHADER) {
        if (GraphSys.ShadersUsable) {
            const bool litSpecular3D = (flags & DRAWFLAG_3D) && (flags & DRAWFLAG_SPECULAR);
            if (D3D9StateCache.PixelShaderMode == 0 && !litSpecular3D)
                Graphics_D3D9_ApplyUserBlendSetup(nullptr, 0, 1, 1);
            else if (D3D9StateCache.PixelShaderMode == 1 && litSpecular3D)
                Graphics_D3D9_ApplyUserBlendSetup(nullptr, 0, 1, 0);
        }
    } else {
        ApplyBlendInputs(flags);
    }
    Graphics_D3D9_StateCache_SetShadeMode(
        static_cast<int>((flags & DRAWFLAG_GOURAUD) ? SHADE_GOURAUD : SHADE_FLAT));
    Graphics_D3D9_StateCache_SetSamplingMode(d.SamplingMode);
    // Compared as the samplers take it: a value out of the device's range would flush every draw.
    if (Graphics_D3D9_AnisotropyInRange(d.MaxAnisotropy) != D3D9StateCache.MaxAnisotropyAll)
        Graphics_D3D9_StateCache_SetMaxAnisotropy(d.MaxAnisotropy, -1);
    // Without the flag culling is off. This branch goes to the device directly, so it has to flush
    // the queued drawing and update the cache by itself.
    if (flags & DRAWFLAG_CULLING) {
        Graphics_D3D9_StateCache_SetCullMode(d.CullMode);
    } else if (D3D9StateCache.CullMode != 0) {
        DrawPending();
        D3D9Dev_SetRenderState(RS_CULLMODE, CULL_NONE);
        // The cache marks no culling as 0, not with the device's own constant.
        D3D9StateCache.CullMode = 0;
        D3D9StateCache.ShaderReselect = 1;
    }
    // The graphics core's texture transform, once after each change of it.
    GRAPHTRANSFORMS& t = GraphTransforms;
    if (!t.TextureTransformApplied) {
        D3DMATRIX matrix;
        std::memcpy(matrix.m, t.TextureTransform.m, sizeof matrix.m);
        Graphics_D3D9_StateCache_SetTextureTransform(t.TextureTransformUse, &matrix, -1);
        t.TextureTransformApplied = 1;
        D3D9StateCache.ShaderReselect = 1;
    }
    // With the flag, the address modes of the draw settings apply to stages 0 to 7. Without it,
    // stages 0 to 3 go back to clamping, and a stage that already clamps is skipped.
    if (flags & DRAWFLAG_TEXTURE_ADDRESS) {
        for (int s = 0; s < 8; ++s) {
            Graphics_D3D9_StateCache_SetTextureAddressU(d.AddressU[s], s);
            Graphics_D3D9_StateCache_SetTextureAddressV(d.AddressV[s], s);
        }
    } else {
        for (int s = 0; s < 4; ++s)
            if (D3D9StateCache.AddressU[s] != static_cast<int>(TADDRESS_CLAMP) ||
                D3D9StateCache.AddressV[s] != static_cast<int>(TADDRESS_CLAMP))
                Graphics_D3D9_StateCache_SetTextureAddress(static_cast<int>(TADDRESS_CLAMP), s);
    }
    // Graphics_D3D9_ApplyDrawStateForUserShader compares this with its own flags to see whether
    // the state can be kept.
    D3D9StateCache.LastDrawFlags = flags;
    return 0;
}

// ---- Drawing with the user's shaders ----

namespace {
// The declaration of a user-shader draw: 0 and 1 the 48- and 88-byte format declarations (ids 10
// and 11), from 2 on the model declarations in [tangent][skinning][sets] order; null past them.
IDirect3DVertexDeclaration9* UserShaderDecl(int declIndex) {
    if (declIndex == 0 || declIndex == 1) return D3D9StateCache.VertexFormatDecls[10 + declIndex];
    // The three indices are packed into one number with 2 * 3 * 9 = 54 values. For declIndex 51
    // the model number is 49, which gives [1][2][4]: 49 / 27 = 1, (49 / 9) % 3 = 2 and 49 % 9 = 4.
    const int model = declIndex - 2;
    if (model < 0 || model >= 2 * 3 * 9) return nullptr;
    return D3D9StateCache.ModelVertexDecls[model / 27][(model / 9) % 3][model % 9];
}
} // namespace

int Graphics_D3D9_ApplyDrawStateForUserShader(int flags, int declIndex, int alternateFvf, int filterArea) {
    if (!D3D9HasDevice()) return -1;
    // The flags are added before the comparison below, because LastDrawFlags was stored with them
    // included. Keeping the shaders matters, as the user's own are bound at the end.
    flags |= DRAWFLAG_USER_SHADER | DRAWFLAG_SPECULAR | DRAWFLAG_TEXTURE_ADDRESS | DRAWFLAG_KEEP_SHADERS |
             DRAWFLAG_CULLING;
    // The user's textures replace the image texture: the next ordinary draw derives its set-up again.
    if (D3D9StateCache.Texture != nullptr) {
        DrawPending();
        D3D9StateCache.TextureDirty = 1;
        D3D9StateCache.BlendDirty = 1;
        D3D9StateCache.Texture = nullptr;
        D3D9StateCache.ShaderReselect = 1;
    }
    // The general state is applied again only if a setting, the shader choice or the flags changed
    // since the last draw.
    if (GraphSys.DrawStateChanged || D3D9StateCache.ShaderReselect || D3D9StateCache.LastDrawFlags != flags)
        Graphics_D3D9_ApplyDrawState(flags);
    // Base and filter areas, or base and extra areas.
    Graphics_D3D9_ShaderConst_SetAreaMask(&D3D9ShaderConstSet, filterArea ? 3u : 9u);
    Graphics_D3D9_StateCache_SetVertexDecl(nullptr);

    const DRAWSTATE& d = GraphSys.Draw;
    D3D9UserBlendInfo info{};
    // The alpha test is always on. Without a mode of the user's it drops pixels with alpha 0,
    // otherwise the user's comparison and reference are used.
    info.AlphaTestEnable = 1;
    info.AlphaRef = d.AlphaTestMode == -1 ? 0 : d.AlphaTestRef;
    info.AlphaFunc = d.AlphaTestMode == -1 ? CMP_GREATER : d.AlphaTestMode;
    // The same fallback and subtraction rule as in DeriveRecord, but mode 0 stays row 0 here,
    // since transparency is up to the user's shader.
    int row = d.BlendMode >= 0 && d.BlendMode <= 32 ? d.BlendMode : 0;
    if (row == 3 && D3D9StartupState.HasBlendOp) row = 16;
    PutBlendRow(info, row, d.UserBlendFactors);
    for (int i = 0; i < 16; ++i) {
        info.Stages[i] = DisabledStage();
        // Each stage reads the coordinate set of its own number, so texture slot i goes with set
        // i.
        info.Stages[i].TexCoordIndex = i;
        info.Stages[i].Texture =
            reinterpret_cast<void*>(static_cast<std::intptr_t>(GraphSys.ShaderTextures[i]));
        // The highest slot in use decides, and empty slots below it count as well: a texture in
        // slot 2 alone gives 3.
        if (GraphSys.ShaderTextures[i] != 0) info.StageCount = i + 1;
    }
    DrawPending();
    // Applies the blend states and binds the textures, whose fields hold handles and are resolved
    // on the way. Shader and stage operations stay untouched.
    Graphics_D3D9_ApplyUserBlendSetup(&info, 1, 1, 1);
    // The device now holds the user's blend and textures, which the cached inputs do not describe.
    // The marks make the next ordinary draw derive its record again.
    D3D9StateCache.BlendDirty = 1;
    D3D9StateCache.TextureDirty = 1;
    D3D9StateCache.ShaderReselect = 1;
    Graphics_D3D9_StateCache_ResetTexCoordIndex();

    // A negative index means drawing without a vertex shader, with one of two fixed vertex formats
    // chosen by alternateFvf.
    if (declIndex < 0) {
        Graphics_D3D9_StateCache_ResetVertexShader(1);
        Graphics_D3D9_StateCache_SetFVF(alternateFvf ? 0x2C4u : 0x2D2u);
    } else {
        IDirect3DVertexDeclaration9* declaration = UserShaderDecl(declIndex);
        // A declaration the cache does not have leaves nothing to draw with.
        if (declaration == nullptr) return -1;
        // The declaration goes in before the vertex shader that reads through it, and is skipped
        // if it is already set.
        if (declaration != D3D9StateCache.VertexDecl || D3D9ReapplyForced())
            Graphics_D3D9_StateCache_SetVertexDecl(declaration);
        Graphics_D3D9_ShaderHandle_BindVertex(GraphSys.UserVertexShader);
    }
    // The result of binding the pixel shader becomes the result of the whole preparation.
    return Graphics_D3D9_ShaderHandle_BindPixel(GraphSys.UserPixelShader);
}

} // namespace VaVor
