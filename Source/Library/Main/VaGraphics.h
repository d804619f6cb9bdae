// The graphics core: graph handles and their shared images, graph creation
// settings and texture formats, loading images into graphs, the 2D drawing
// operations with their common draw path, the graphics system's state and the
// drawing state, draw targets and the draw area, start-up and shutdown, screen
// modes and present, the software drawing path, transforms and lights, shader
// and buffer handles, soft images, captures to files and movie graphs.
#pragma once

#include "VaCommon.h"
#include "VaHandle.h"
#include "VaImage.h"
#include "VaImageDecode.h"
#include "VaMath.h"
#include "VaSoftImage.h"

#include <functional>

namespace VaVor {

// ---- Graph creation settings and texture formats ----

// The 32 graph creation settings, in order.
struct GRAPHSETUPOPTIONS {
    std::uint32_t TransparentColor;    // 1
    std::int32_t ColorBitDepth;        // 2: 0 automatic, 16 or 32
    std::int32_t FloatChannels;        // 3
    std::int32_t ChannelCount;         // 4
    std::int32_t ChannelBits;          // 5
    std::int32_t ColorKeyAlpha;        // 6
    std::int32_t AlphaChannel;         // 7
    std::int32_t CubeMap;              // 8
    std::int32_t BlendGraph;           // 9
    std::int32_t Managed;              // 10
    std::int32_t BackEndOption;        // 11
    std::int32_t NativeFormatOverride; // 12
    std::int32_t RenderTarget;         // 13
    std::int32_t RenderTargetAlpha;    // 14
    std::int32_t RenderTargetFloat;    // 15
    std::int32_t DepthBuffer;          // 16
    std::int32_t RenderTargetMipCount; // 17
    std::int32_t RenderTargetChannels; // 18
    std::int32_t DepthBits;            // 19
    std::int32_t MultiSampleCount;     // 20
    std::int32_t MultiSampleQuality;   // 21
    std::int32_t MipCount;             // 22: 0 one level, -1 the full chain
    std::int32_t MaxTextureSize;       // 23: 0 the device's maximum
    std::int32_t MovieFlag;            // 24: not read by graph creation
    std::int32_t NoAlphaImage;         // 25
    std::int32_t NoPaletteTexture;     // 26
    std::int32_t KeepAlways;           // 27
    std::int32_t KeepUntilTermination; // 28
    std::int32_t RequestedHandle;      // 29
    std::int32_t* DivHandles;          // 30: private copy, or null
    std::int32_t DivHandleCount;       // 31
    std::int32_t ExactSingleTexture;   // 32
};

// The format description of a graph's image (19 bytes, see FillTexFormatDesc).
struct TEXFORMATDESC {
    std::uint8_t Byte[19];
};
enum TexFormatDescByte {
    TexHardware = 0,
    TexCubeMap = 1,
    TexAlpha = 2,
    TexRenderTarget = 3,
    TexSystemMemory = 4,
    TexManaged = 5,
    TexBackEndOption = 6,
    TexNativeOverride = 7,
    TexBlockKind = 8,
    TexMipCount = 9,
    TexColorKey = 10,
    TexFloat = 11,
    TexColorBits = 12,
    TexChannelCount = 13,
    TexChannelBits = 14,
    TexBlendGraph = 15,
    TexPalette = 16,
    TexMultiSampleCount = 17,
    TexMultiSampleQuality = 18,
};

// Texture format ids: 0-48 for hardware images, 51-54 for software images.
using TexFormatId = std::int32_t;
constexpr TexFormatId TexFormatSoft16 = 51;
constexpr TexFormatId TexFormatSoft16Alpha = 52;
constexpr TexFormatId TexFormatSoft32 = 53;
constexpr TexFormatId TexFormatSoft32Alpha = 54;
constexpr int MaxTexturePieces = 256;

// The parameters of one image-to-graph load.
struct GRAPHLOADOPTIONS {
    IMAGE_LOAD_PARAMS LoadParams;
    std::int32_t MovieDefaults[3];
    GRAPHSETUPOPTIONS Setup;
    std::int32_t KeyingOff;
    std::int32_t ConvertToAlpha;
    std::int32_t TopLeftTransparent;
    std::int32_t NoBackup;
};

// ---- Graph records ----

struct GRAPHTEXPIECE {
    void* PlatformSlot; // nine pointer-sized slots the back end fills
    std::int32_t X, Y;
    std::int32_t UsedWidth, UsedHeight;
    std::int32_t TextureWidth, TextureHeight;
};
constexpr int PlatformSlotBytes = 9 * static_cast<int>(sizeof(void*));

struct GRAPHDRAWVERTEX {
    float X, Y, U, V;
};

struct GRAPHDRAWPIECE {
    std::int32_t DestX, DestY;
    float DestXF, DestYF;
    std::int32_t SourceX, SourceY;
    float SourceXF, SourceYF;
    std::int32_t Width, Height;
    float WidthF, HeightF;
    GRAPHDRAWVERTEX Vertex[4]; // top-left, top-right, bottom-left, bottom-right
    std::uint8_t DiagonalSide[4];
    GRAPHTEXPIECE* Piece;
};

// The image shared by a graph and every graph derived from it.
struct GRAPHTEX {
    std::int32_t RefCount;
    TexFormatId FormatId;
    TEXFORMATDESC Desc;
    std::uint32_t TransparentColor;
    std::int32_t Width, Height;
    std::int32_t DepthBuffer;
    std::int32_t DepthSizeCode;
    std::int32_t Restored;
    std::int32_t ExactSingleTexture;
    std::int32_t MovieHandle;
    // 1 when the creation settings asked for a render target. Software images carry the
    // render-target byte whatever was asked; only these may become draw targets.
    std::int32_t CreatedAsTarget;
    // Hardware image: the piece table follows the record, then one platform slot per piece.
    std::int32_t MipCount;
    std::int32_t PieceCount;
    GRAPHTEXPIECE* Pieces;
    // Software image.
    MEMIMG SoftImage;
};

// Where an image came from, kept to make it again after a device loss.
struct GRAPHSOURCE {
    std::int32_t Unused;
    char16_t* FileName;
    BASEIMAGE* Image;
    BASEIMAGE* AlphaImage;
    void* MemoryImage;
    std::int32_t MemorySize;
    void* AlphaMemoryImage;
    std::int32_t AlphaMemorySize;
    std::int32_t Mirror;
    std::int32_t DecodeOption;
    std::int32_t KeyingOff;
    std::int32_t RefCount;
};

// The record of one graph handle; hardware graphs needing more than four draw
// pieces get a larger record.
struct GRAPHREC {
    RESHANDLE_HEADER Header;
    std::int32_t* NoticeVariable;
    GRAPHSOURCE* Source;
    std::int32_t SourceX, SourceY;
    float SourceXF, SourceYF;
    GRAPHTEX* Image;
    std::int32_t OffsetX, OffsetY;
    float OffsetXF, OffsetYF;
    std::int32_t Width, Height;
    float WidthF, HeightF;
    std::int32_t KeepAlways;
    std::int32_t KeepUntilTermination;
    std::int32_t DropOnRebuild;
    MEMIMG SoftView; // software image: a view onto the image's MEMIMG
    std::int32_t DrawPieceCount;
    GRAPHDRAWPIECE DrawPieces[4];
};

// The draw pieces of a record (more than four when the record was enlarged).
inline GRAPHDRAWPIECE* GraphDrawPieces(GRAPHREC* graph) {
    return reinterpret_cast<GRAPHDRAWPIECE*>(reinterpret_cast<unsigned char*>(graph) +
                                             offsetof(GRAPHREC, DrawPieces));
}
inline bool IsHardwareImage(const GRAPHTEX* image) {
    return image->Desc.Byte[TexHardware] != 0;
}

// ---- Drawing state and system state ----

// The software screens and the drawing state, in one process-wide record.
struct DRAWSTATE {
    std::int32_t DepthEnable2D, DepthWrite2D, DepthCompare2D;
    std::int32_t DepthEnable3D, DepthWrite3D, DepthCompare3D;
    std::int32_t FillMode;
    std::int32_t CullMode;
    std::int32_t AddressU[16], AddressV[16], AddressW[16];
    std::int32_t FogOn;
    std::int32_t FogMode;
    std::uint32_t FogColour;
    float FogStart, FogEnd;
    float Depth2D;
    std::int32_t SamplingMode;
    std::int32_t MaxAnisotropy;
    std::int32_t ModelField;
    std::int32_t AlphaTarget;
    std::int32_t BlendMode;
    std::int32_t BlendParam;
    std::int32_t UserBlendFactors[7];
    std::int32_t BlendGraph;
    std::int32_t BlendBorderParam, BlendBorderRange;
    std::int32_t AlphaTestMode;
    std::int32_t AlphaTestRef;
    // The shadow maps that drawing uses: the handles of the three slots, how many slots are in use,
    // and whether the draw target is itself a shadow map.
    std::int32_t ShadowMaps[3];
    std::int32_t ShadowMapsInUse;
    std::int32_t ShadowMapDrawing;
    std::uint8_t TintRed, TintGreen, TintBlue;
    float ColourOffsetF[3];
    std::int32_t ColourOffset[3];
    // 1 while a text operation lays out its glyphs (the Direct3D 9 back end reads it).
    std::int32_t TextDrawing;
    // Settings that only the hardware back ends carry into their device state; nothing in the
    // graphics core sets them yet, so they keep their defaults (0: no bias, specular allowed,
    // destination alpha blended, texture colour used).
    std::int32_t DepthBias2D, DepthBias3D;
    std::int32_t SpecularOff;
    std::int32_t KeepDestAlpha;
    std::int32_t IgnoreTextureColour;
    // Where a blend graph lies: its offset, and 1 when it is fixed on the screen (any other value: it
    // moves with the drawn graph). Only the hardware back ends read them; nothing sets them yet.
    std::int32_t BlendGraphOffsetX, BlendGraphOffsetY;
    std::int32_t BlendGraphPlacement;
};

struct DRAWTARGETSLOT {
    std::int32_t Id;
    std::int32_t Surface;
    std::int32_t MipLevel;
};

struct DISPLAYMODEREC {
    std::int32_t Width, Height, ColorBits, RefreshRate;
};

struct DISPLAYINFO {
    std::int32_t Primary;
    void* Monitor;
    std::int32_t DpiX, DpiY;
    RECT MonitorRect;
    std::int32_t Width, Height;
    std::int32_t DesktopWidth, DesktopHeight;
    std::int32_t ColorBits;
    std::int32_t RefreshRate;
    char16_t DeviceName[128];
    std::int32_t ModeCount;
    DISPLAYMODEREC* Modes;
};

struct LIGHTREC;
struct DRAWSETTINGSNAPSHOT;
using GraphRestoreHook = void (*)();

struct GRAPHSYS {
    // Life cycle.
    std::int32_t Initialized;
    std::int32_t Terminating;
    GraphRestoreHook RestoreHook;
    // Rendering choice and device capabilities.
    std::int32_t SoftwareRequested;
    std::int32_t HardwareReady;
    std::int32_t ReverseSubtract;
    std::int32_t RenderTargetSlots;
    std::int32_t ShadersUsable;
    std::int32_t PixelCentre;
    std::int32_t MaxTextureSize;
    std::int32_t PowerOfTwoOnly;
    std::int32_t SquareOnly;
    std::int32_t NonPowerOfTwo;                     // sizes that are not powers of two are accepted
    std::int32_t MaxTextureWidth, MaxTextureHeight; // of the device
    std::int32_t VertexColourBgra;                  // vertex colours are packed in B8G8R8A8 order
    std::int32_t NoHalfPixelShift;                  // rotated drawing needs no half-pixel shift
    // Screen.
    std::int32_t ScreenWidth, ScreenHeight;
    std::int32_t QueryWidth, QueryHeight;
    std::int32_t ColorBits;
    std::int32_t RefreshRate;
    std::int32_t LowResEmulation;
    std::int32_t FitModeRequested, FitMode;
    std::int32_t FullScreenScale[2];
    DISPLAYMODEREC FullScreenMode;
    RECT FitRect;
    RECT DisplayOrigin;
    std::int32_t PreviousWidth, PreviousHeight;
    std::int32_t DisplaySelected, DisplayIndex, DefaultDisplay;
    DISPLAYINFO* Displays;
    std::int32_t DisplayCount;
    // Background colour.
    std::int32_t BackRed, BackGreen, BackBlue, BackAlpha;
    std::int32_t BackgroundSet;
    // Present.
    std::int32_t VSyncOff;
    std::int32_t Presenting;
    // Draw calls the hardware back ends have made (one per batch or copy drawn).
    std::uint32_t DrawCalls;
    std::int32_t ModeChanging;
    std::int32_t PixelAccess;
    // Software drawing.
    MEMIMG ScreenImage;
    MEMIMG AuxImage;
    MEMIMG FontWorkImage;
    MEMIMG FontWorkAlphaImage;
    MEMIMG* TargetImage;
    const MEMIMG* BlendImage;
    // Draw targets and the draw area.
    DRAWTARGETSLOT Targets[8];
    RECT RequestedArea;
    RECT DrawArea;
    float DrawAreaF[4];
    std::int32_t TargetWidth, TargetHeight;
    std::int32_t DrawAreaEmpty;
    // Graph-creation settings kept between creations.
    std::uint32_t TransparentColor;
    std::int32_t CreateColorBits;
    std::int32_t ColorKeyAlpha;
    std::int32_t BlendGraphSetting;
    std::int32_t KeepUntilTerminationSetting;
    std::int32_t NoAlphaImageSetting;
    std::int32_t NoPaletteTextureSetting;
    std::int32_t KeyingOffSetting;
    std::int32_t* DivHandleList;
    std::int32_t DivHandleCount;
    // Draw work buffers.
    void* WorkBuffer[3];
    std::int32_t WorkBufferSize[3];
    // Vertex colour buffer of PaintVertexList2D.
    void* VertexColourBuffer;
    std::int32_t VertexColourBufferSize;
    // Drawing state.
    DRAWSTATE Draw;
    std::int32_t DrawStateChanged;
    // Cached utility graphs.
    std::int32_t SsaoNoiseGraph;
    std::int32_t PlainWhiteGraph;
    // Shader bindings.
    std::int32_t ShaderTextures[16];
    std::int32_t UserVertexShader, UserSecondShader, UserPixelShader;
};

extern GRAPHSYS GraphSys;

// Draws go to the hardware back end (not the software renderer).
inline bool HardwareGraphics() {
    return GraphSys.HardwareReady != 0;
}

// Transform, camera, projection, light and material state.
struct GRAPHTRANSFORMS {
    MAT4D Projection2D;
    MAT4F Projection2DF;
    std::int32_t Mode2D;
    MAT4D World, View, Projection;
    MAT4F WorldF, ViewF, ProjectionF;
    std::int32_t WorldApplied, ViewApplied, ProjectionApplied, AllApplied;
    MAT4D Viewport, ViewportInverse;
    MAT4F ViewportF, ViewportInverseF;
    MAT4D ScreenShift;
    MAT4F ScreenShiftF;
    MAT4D WorldView, ViewProjectionShift, Combined, ViewRotation;
    MAT4F CombinedF, ViewRotationF;
    std::int32_t CombinedValid;
    MAT4D CombinedInverse;
    MAT4F CombinedInverseF;
    std::int32_t CombinedInverseValid;
    std::int32_t TextureTransformUse, TextureTransformStage;
    MAT4F TextureTransform;
    // Cleared when the texture transform changes (or a model draw sets its own): the next ordinary
    // hardware draw applies it again.
    std::int32_t TextureTransformApplied;
    std::int32_t ProjectionKind;
    double FieldOfView, OrthoSize, NearZ, FarZ, ProjectionScale;
    MAT4D CustomProjection;
    double CameraCentreX, CameraCentreY;
    VEC3D FrustumCorners[8];
    PLANED FrustumPlanes[6];
    // Lights and material.
    std::int32_t LightingOff;
    std::int32_t LightsChanged, ResendAllLights;
    float MaterialDiffuse[4], MaterialAmbient[4], MaterialSpecular[4], MaterialEmissive[4];
    float MaterialPower;
    std::int32_t MaterialChanged;
    // Four values that follow the material for the shaders, and where the diffuse and specular
    // colours come from (0 the vertex, else the material); not set by the graphics core yet.
    float MaterialExtra[4];
    std::int32_t DiffuseSource, SpecularSource;
};
extern GRAPHTRANSFORMS GraphTransforms;

// ---- Ids ----
constexpr int DrawTargetBackScreen = -2;
constexpr int DrawTargetFrontScreen = -4;
constexpr int NoGraphVertexTexture = -5;

// ---- Graph handles ----
GRAPHREC* LookupGraph(int handle, int loaderThread);
int IsGraphHandleValid(int handle);
int CreateBlankGraph(GRAPHSETUPOPTIONS* settings, int width, int height, int ignored, int paletteFlag,
                     int paletteBits, int asyncFlag, int loaderThread);
int CreateEmptyGraph(int width, int height, int ignored);
int CreateRenderTargetGraph(int width, int height, int alphaFlag);
int CutSubGraph(int x, int y, int width, int height, int sourceGraph);
int CutSubGraphEx(int floatFlag, int x, float xf, int y, float yf, int width, float wf, int height, float hf,
                  int sourceGraph, int loaderThread);
int DeriveGraph(int newHandle, int floatFlag, int x, float xf, int y, float yf, int w, float wf, int h,
                float hf, int sourceGraph, int loaderThread);
int BuildGraphDrawPieces(int handle, int floatFlag, int loaderThread);
int SetGraphSource(int noBackup, int graph, const char16_t* fileName, const void* memoryImage, int memorySize,
                   const void* alphaMemoryImage, int alphaSize, const BASEIMAGE* image,
                   const BASEIMAGE* alphaImage, int mirror, int decodeOption, int keyingOff, int shareFrom,
                   int loaderThread);
int SetGraphSourceFile(int graph, const char16_t* fileName, int mirror, int decodeOption, int keyingOff,
                       int shareFrom, int loaderThread);
int DiscardGraph(int handle);
int DeleteAllGraphs(int keepFlag = 0);
int DropRebuildGraphs();
// The native textures of every graph released (after its pending loads), movie surfaces marked lost.
int ReleaseAllGraphPlatformTextures();
// After the device is gone for good (a failed rebuild): every graph image made on the device becomes
// an empty software image of its size, and every graph a view onto its image. 0, or -1 when an image
// could not be made (that graph draws nothing).
int MakeAllGraphImagesSoftware();
int ReleaseGraphRecord(RESHANDLE_HEADER* record);
int DumpGraphRecord(RESHANDLE_HEADER* record);
// The release of a source record (one reference).
void ReleaseGraphSource(GRAPHSOURCE* source);
// Queues a packed request (its worker set) and records it in each handle, under the
// handle kind's lock so that no worker ends a load before it was counted; -1, with the
// request freed, when it cannot be queued.
struct ASYNC_REQUEST;
int QueueHandleRequest(ASYNC_REQUEST* request, int kind, const int* handles, int count);

// ---- Creation settings and texture formats ----
int CaptureGraphSetupOptions(GRAPHSETUPOPTIONS* settings);
int InitPlainGraphSetupOptions(GRAPHSETUPOPTIONS* settings, int bitDepth, int alphaFlag, int colorKeyFlag);
int InitWorkTextureSetupOptions(GRAPHSETUPOPTIONS* settings, int bitDepth, int alphaFlag);
int InitGraphLoadOptions(GRAPHLOADOPTIONS* options);
int FillTexFormatDesc(TEXFORMATDESC* desc, const GRAPHSETUPOPTIONS* settings, int width, int height,
                      int alphaFlag, int paletteFlag, int paletteBits, int blockKind, int mipCount);
// The software part of a format description: what FillTexFormatDesc gives without hardware, for
// colorBits (16 or 32) and the palette flag; the alpha, render-target and blend-graph bytes stay.
void FinishSoftwareTexFormatDesc(TEXFORMATDESC* desc, int colorBits, int paletteFlag);
// The software image (MEMIMG) of a graph image as its software description says; -1, logged, when it
// cannot be made.
int SetUpSoftwareGraphImage(GRAPHTEX* image);
TexFormatId ChooseTexFormatId(const TEXFORMATDESC* desc);
const COLORFORMAT* GetTexFormatColorFormat(int id);
const COLORFORMAT* GetTexColorFormatFor(int alphaFlag, int colorKeyFlag, int use32, int renderTarget);
int ReadTransparentColour(int* red, int* green, int* blue);
int ListTexturePieceSizes(int size, int* out, int preferOne, int forcePowerOfTwo, int maximum, int blockFlag);
int CreateGraphImageRecord(const GRAPHSETUPOPTIONS* settings, int graph, int width, int height, int ignored,
                           int alphaFlag, int paletteFlag, int paletteBits, int blockKind, int mipCount,
                           int loaderThread);
int CreateGraphTextureForImage(GRAPHSETUPOPTIONS* settings, int graph, const BASEIMAGE* image,
                               const BASEIMAGE* alphaImage, int ignored, int loaderThread);
int ComputeMipLevelSize(int width, int height, int level, int* outWidth, int* outHeight);
int TestGraphTextureOption(int graph);

// ---- Loading ----
int LoadGraphFromFileW(const char16_t* fileName, int ignored, int mirror, int movieOption);
int LoadGraphFromFile(const char* fileName, int ignored, int mirror, int movieOption);
int LoadImageFileToGraph(const char* fileName, int flag);
int LoadBlendGraphFile(const char* fileName);
int ReloadGraphFromFileW(const char16_t* fileName, int graph, int mirror);
int ReloadGraphFromFile(const char* fileName, int graph, int mirror);
int MakeGraphFromMemoryImage(const void* image, int size, const void* alphaImage, int alphaSize, int ignored,
                             int mirror);
int ReloadGraphFromMemoryImage(const void* image, int size, int graph, const void* alphaImage, int alphaSize,
                               int ignored, int mirror);
int LoadGraphFromBaseImage(const BASEIMAGE* image, const BASEIMAGE* alphaImage, int ignored, int mirror);
int MakeGraphFromSoftImage(int softImage);
// Base-image and memory-image requests with the caller's options (taking over their handle list):
// a handle, or 0 for a reload; -1 on failure.
int MakeGraphFromBaseImageWithOptions(GRAPHLOADOPTIONS* options, int reload, int graph,
                                      const BASEIMAGE* image, const BASEIMAGE* alphaImage, int ignored,
                                      int mirror, int asyncFlag, int loaderThread);
int MakeGraphFromGraphLoadOptions(GRAPHLOADOPTIONS* options, int reload, int graph, const void* image,
                                  int size, const void* alphaImage, int alphaSize, int ignored, int mirror,
                                  int asyncFlag);
int MakeGraphFromBaseImage(const BASEIMAGE* image, const BASEIMAGE* alphaImage, int ignored,
                           int loaderThread);
int MakeDivGraphFromMemoryImage(const void* image, int size, int count, int across, int down, int cellWidth,
                                int cellHeight, int* handles, int ignored, int mirror, const void* alphaImage,
                                int alphaSize);
int LoadDivGraphFromFile(const char* fileName, int count, int across, int down, int cellWidth, int cellHeight,
                         int* handles);
int UploadImageToGraph(const RECT* sourceRect, int x, int y, int graph, const BASEIMAGE* image,
                       const BASEIMAGE* alphaImage, int blendPattern, int useTransparent, int wholeImage,
                       int loaderThread);
int TransferImageToGraphAt(const BASEIMAGE* image, const BASEIMAGE* alphaImage, int x, int y, int graph,
                           int useTransparent, int loaderThread);
int TransferImageRectIntoGraph(const BASEIMAGE* image, const BASEIMAGE* alphaImage, const RECT* rect, int x,
                               int y, int graph, int useTransparent, int loaderThread);
int TransferImageIntoGraph(const BASEIMAGE* image, const BASEIMAGE* alphaImage, int x, int y, int graph);
int BlitImageRectToGraph(const BASEIMAGE* image, const BASEIMAGE* alphaImage, const RECT* rect, int x, int y,
                         int graph);
int FillGraph(int graph, int red, int green, int blue, int alpha);
int FillGraphRect(int graph, int x, int y, int width, int height, int red, int green, int blue, int alpha);
int ClipToGraphPiece(const GRAPHTEXPIECE* piece, int originX, int originY, int width, int height, int x,
                     int y, RECT* pieceRect, RECT* sourceRect, int blockFlag);

// ---- Restoring ----
void ReloadAllGraphsFromSources();
int GetSsaoNoiseGraph();
int GetPlainWhiteGraph();
int CopyGraphRectToGraph(int source, int face, int mip, int left, int top, int right, int bottom, int x,
                         int y, int dest);

// ---- 2D drawing ----
int PaintGraph(int x, int y, int graph, int trans);
int PaintGraphF(float x, float y, int graph, int trans);
int PaintGraphStretched(int x1, int y1, int x2, int y2, int graph, int trans);
int PaintGraphStretchedF(float x1, float y1, float x2, float y2, int graph, int trans);
int PaintGraphTurned(int x, int y, int graph, int trans, int turnX, int turnY);
int PaintGraphTurnedF(float x, float y, int graph, int trans, int turnX, int turnY);
int PaintGraphPart(int x, int y, int sourceX, int sourceY, int width, int height, int graph, int trans,
                   int turnX, int turnY);
int PaintGraphPartF(float x, float y, int sourceX, int sourceY, int width, int height, int graph, int trans,
                    int turnX, int turnY);
int PaintGraphPartStretched(int x1, int y1, int x2, int y2, int sourceX, int sourceY, int width, int height,
                            int graph, int trans);
int PaintGraphPartStretchedF(float x1, float y1, float x2, float y2, int sourceX, int sourceY, int width,
                             int height, int graph, int trans);
int PaintGraphRotated(float x, float y, double scale, double angle, int graph, int trans, int turnX,
                      int turnY);
int PaintGraphRotatedFast(float x, float y, float scale, float angle, int graph, int trans, int turnX,
                          int turnY);
int PaintGraphRotatedEx(int x, int y, int cx, int cy, double scaleX, double scaleY, double angle, int graph,
                        int trans, int turnX, int turnY);
int PaintGraphRotatedExFast(float x, float y, float cx, float cy, float scaleX, float scaleY, float angle,
                            int graph, int trans, int turnX, int turnY);
int PaintGraphQuad(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int graph,
                   int trans);
int PaintGraphQuadCore(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                       int graph, int trans, int flag);
int PaintGraphTiled(int x1, int y1, int x2, int y2, double scrollX, double scrollY, double scale,
                    double angle, int graph, int trans);
int PaintGraphWithBlendGraph(int x, int y, int graph, int trans, int blendGraph, int border, int range);
int PaintBaseImage(int x, int y, const BASEIMAGE* image);
int PaintBox(int x1, int y1, int x2, int y2, unsigned int colour, int fillFlag);
int PaintFilledBox(int x1, int y1, int x2, int y2, unsigned int colour);
int PaintBoxOutline(int x1, int y1, int x2, int y2, unsigned int colour);
int PaintLine(int x1, int y1, int x2, int y2, unsigned int colour, int thickness = 1);
int PaintThickLine(int x1, int y1, int x2, int y2, unsigned int colour, int thickness);
int PaintCircle(int x, int y, int radius, unsigned int colour, int fillFlag, int thickness = 1);
int PaintOval(int x, int y, int rx, int ry, unsigned int colour, int fillFlag, int thickness = 1);
int PaintTriangle(int x1, int y1, int x2, int y2, int x3, int y3, unsigned int colour, int fillFlag);
// A 2D vertex of PaintVertexList2D.
struct VERTEX2D {
    float X, Y, Z, Rhw;
    std::uint8_t Blue, Green, Red, Alpha;
    float U, V;
};
int PaintVertexList2D(const VERTEX2D* vertices, int count, int primitiveType, int graph, int trans);
int WipeDrawTarget(const RECT* rect);
int WipeWholeDrawTarget();
int ProjectPointToScreen(const VEC3D* world, VEC3D* screen);
int UnprojectScreenPoint(const VEC3D* screen, VEC3D* world);

// ---- Drawing state and system settings ----
int ChooseBlendMode(int mode, int param);
int SetDrawTint(int red, int green, int blue);
// After drawing fell back to software: the software renderer takes the settings only the device held
// (the tint, the blend graph's image).
int HandDrawSettingsToSoftware();
int SetDrawColourOffset(int red, int green, int blue);
int SetAlphaTestMode(int mode, int reference);
int SetSamplingMode(int mode);
int SetSamplerAddressModes(int u, int v, int stage);
int SelectBlendGraph(int graph, int type, const int* params);
int SelectBlendGraphWithBorder(int graph, int border, int range);
int SetTransparentColour(int red, int green, int blue);
int SetNewGraphDeletable(int flag);
int IsNewGraphDeletable();
int SetAlphaImageFileUse(int flag);
int SetPaletteTextureUse(int flag);
int SetImageTransferOption(int flag);
int SetGraphNoticeVariable(int graph, std::int32_t* variable);
int SetGraphDropOnRebuild(int graph, int flag);
int SetHardwareRendering(int flag);
int SetRestoreHook(GraphRestoreHook hook);
int SetBackgroundColour(int red, int green, int blue, int alpha = 0);
int ReadBlendMode(int* mode, int* param);
int ReadDrawColourOffset(int* red, int* green, int* blue);
int ReadScreenColourBits();
int ReadScreenColorBits();
int ReadScreenMode(int* width, int* height, int* bits);
int ReadScreenSize(int* width, int* height);
int MeasureGraph(int graph, int* width, int* height);
int MeasureGraphTexture(int graph, int* width, int* height);
int CountGraphHandles();
int IsHardwareRendering();
int HasRestoreHook();
int ReadPixelCentreFlag();
int ReadShaderModelLevel();
int WideStrLength(const char16_t* text);
int ResetDrawSettings();
// The inactive-window wait that graph creation, loading and drawing begin with.
void WaitForActiveWindow();

// ---- Draw targets ----
int SelectDrawTarget(int target);
int ReadDrawTarget();
int SetClipArea(int left, int top, int right, int bottom);
int ReadDrawArea(RECT* rect);
int ReadDrawTargetPixels(const RECT* rect, BASEIMAGE* image, int target, int surface, int mip, int flag1,
                         int flag2);
int EndDrawTargetPixelAccess();
int ReadPixelColour(int x, int y);
int CopyDrawTargetToGraph(int x1, int y1, int x2, int y2, int graph);
int CopyDrawTargetToBaseImage(int x1, int y1, int x2, int y2, BASEIMAGE* image);
int CopyDrawTargetToBaseImageAt(int x1, int y1, int x2, int y2, BASEIMAGE* image, int destX, int destY);
int RebindDrawTarget();
// The MEMIMG that software drawing of the current draw target writes to when no
// mask takes the drawing: the target graph's view, or the screen.
MEMIMG* CurrentTargetOwnImage();

// ---- Start-up and shutdown ----
int InitGraphicsSystem();
int TerminateGraphicsSystem();
int CreateSoftwareScreens();
int ReleaseSoftwareScreens();

// ---- Screen mode, fit and present ----
int SetScreenMode(int width, int height, int bits, int refreshRate);
int ChangeScreenMode(int width, int height, int bits, int force1, int refreshRate, int force2);
int SetLowResEmulation(int flag);
int SetScreenSizeValues(int width, int height);
int SetFullScreenFitMode(int mode);
int SetFullScreenScaleMode(int first, int second);
int ReadFullScreenFitMode();
int UsesFullScreenFit();
// Chooses the full-screen display mode; the chosen size goes to the outputs when given.
int ChooseFullScreenMode(int* width = nullptr, int* height = nullptr);
int ComputeFullScreenFitRect();
int MapDisplayToScreenPos(int x, int y, int* outX, int* outY);
int MapScreenToDisplayPos(int x, int y, int* outX, int* outY);
int SelectDisplay(int index);
int CountDisplays();
int CountDisplayModes(int displayIndex);
DISPLAYMODEREC* ReadDisplayModeAt(DISPLAYMODEREC* out, int modeIndex, int displayIndex);
int ReadRefreshRate();
int PresentFrame();
int PresentForWindowPaint();
int PresentFrameCore();
int SetPresentVSync(int flag);
int IsPresentVSync();
const COLORFORMAT* GetCommonColorData(int type);
// The window layer's view of the screen mode.
int ReadEmulation320x240();
int IsScreenModeChanging(int* previousWidth, int* previousHeight);
int IsGraphicsHardwareReady();
int IsGraphicsBusy();
int IsSoftwareRenderingForced();
int ReadRequestedRefreshRate();
int ReadDisplayInUse();
// The record of a display (the display in use for an index below 0), the list built when absent;
// null when the list cannot be built or the index is beyond it.
const DISPLAYINFO* ReadDisplayInfo(int displayIndex);

// ---- Software drawing path ----
int SoftPaintGraph(int x, int y, GRAPHREC* graph, int trans);
int SoftPaintGraphStretched(int x1, int y1, int x2, int y2, GRAPHREC* graph, int trans);
int SoftPaintGraphRotated(float x, float y, double scale, double angle, GRAPHREC* graph, int trans, int turnX,
                          int turnY);
int SoftPaintGraphRotatedF(float x, float y, float scale, float angle, GRAPHREC* graph, int trans, int turnX,
                           int turnY);
int SoftPaintGraphQuad(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, GRAPHREC* graph,
                       int trans);
int SoftPaintGraphQuadF(const float* corners, GRAPHREC* graph, int trans);
int SoftPaintGraphTiled(int x1, int y1, int x2, int y2, double scrollX, double scrollY, double scale,
                        double angle, GRAPHREC* graph, int trans);
// The tiles of a tiled draw, as both paths lay them: w x h tiles at the scale, turned by the angle
// (in single precision), scrolled by (scrollX, scrollY) within a tile and laid about the centre of
// the ordered rectangle, an odd number of them along each side, as many as cover it in any turn. For
// each tile that may reach the visible box, row by row, draw(x, y, wX, wY, hX, hY) gets its corner
// and its steps along the tile's width and height. Rows and columns that cannot reach the box are
// passed over (a huge rectangle takes no longer); the corners of the others are summed step by step
// from the first tile, those after a long run passed over taken by one product.
void VisitTiles(const RECT& rect, const RECT& visible, int w, int h, double scrollX, double scrollY, double scale,
                double angle,
                const std::function<void(double x, double y, double wX, double wY, double hX, double hY)>& draw);
int SoftPaintFilledBox(int x1, int y1, int x2, int y2, unsigned int colour);
int SoftPaintBoxOutline(int x1, int y1, int x2, int y2, unsigned int colour);
int SoftPaintLine(int x1, int y1, int x2, int y2, unsigned int colour);
int SoftPaintTriangle(int x1, int y1, int x2, int y2, int x3, int y3, unsigned int colour, int fillFlag);
int SoftPaintQuadrangle(const int* points, unsigned int colour, int fillFlag);
int SoftPaintCircle(int x, int y, int radius, unsigned int colour, int fillFlag, int a, int b);
int SoftPaintThickCircle(int x, int y, int radius, unsigned int colour, int thickness);
int SoftPaintOval(int x, int y, int rx, int ry, unsigned int colour, int fillFlag, int a, int b);
int SoftPaintThickOval(int x, int y, int rx, int ry, unsigned int colour, int thickness);
// One row of the span table of thick outlines.
struct RINGSPAN {
    std::int16_t OuterLeft, OuterRight, InnerLeft, InnerRight, Flags;
};
int ComputeCircleRingSpans(int cx, int cy, int radius, int thickness, RINGSPAN* spans);
int ComputeOvalRingSpans(int cx, int cy, int rx, int ry, int thickness, RINGSPAN* spans);
// A polygon draw record.
struct POLYGONDRAWREC {
    std::int32_t Count;
    const GRAPHDRAWVERTEX* Vertices;
    std::int32_t Graph;
    std::int32_t Trans;
};
int PaintGraphQuadList(const POLYGONDRAWREC* record);
int BeginSubtractEmulation(const RECT* rect);
int EndSubtractEmulation(const RECT* rect);

// ---- Transforms, camera and lights ----
int StoreWorldMatrixD(const MAT4D* matrix);
int StoreViewMatrixD(const MAT4D* matrix);
int StoreWorldMatrixF(const MAT4F* matrix);
int StoreViewMatrixF(const MAT4F* matrix);
int StoreScreenShiftMatrixD(const MAT4D* matrix);
int StoreProjectionMatrixD(const MAT4D* matrix);
int UseCustomProjectionD(const MAT4D* matrix);
int RebuildProjection();
int Apply2DProjection();
int RefreshDeviceTransforms(int skipWorld);
int ApplyWorldMatrixDirect(const MAT4F* matrix);
int SetTextureTransform(int useFlag, const MAT4F* matrix, int stage);
int PlaceCamera(const VEC3F* position, const VEC3F* target, const VEC3F* up);
int PlaceCameraD(const VEC3D* position, const VEC3D* target, const VEC3D* up);
int SetCameraScreenCentreD(double x, double y);
int ResetViewForTarget();
int UpdateCombinedTransforms();
int IsBoxOutsideView(const VEC3F* points);
int CreateDirectionalLight(const VEC3F* direction);
int DeleteLight(int handle);
int DeleteAllLights();
int DeleteDefaultLight();
int CountLights();
// The number of lights that the last light application put on the device.
int CountEnabledLights();
int SetLightingEnabled(int flag);
int ApplyLightSettings();
int SetFogOn(int flag);
int ReapplyFogSwitch();
int SetDepthTestFor3D(int flag);
int ResetTransformsAndLights();
struct DRAWSETTINGSNAPSHOT {
    std::int32_t Hardware;
    std::int32_t Zero;
    std::int32_t BackRed, BackGreen, BackBlue, BackAlpha;
    std::int32_t BlendMode, BlendParam;
    std::int32_t SamplingMode;
    std::int32_t VSync;
    std::int32_t DrawTarget;
    MAT4D View;
    std::int32_t ProjectionKind;
    double FieldOfView, OrthoSize, NearZ, FarZ, ProjectionScale;
    MAT4D CustomProjection;
    MAT4D Projection;
    MAT4D ScreenShift;
    MAT4D World;
    std::int32_t AddressU[16], AddressV[16];
    std::int32_t MaxAnisotropy;
    std::int32_t CullMode;
    RECT DrawArea;
};
int SaveDrawSettings(DRAWSETTINGSNAPSHOT* snapshot);
int RestoreDrawSettings(const DRAWSETTINGSNAPSHOT* snapshot);
void TableSinCos(float angle, float* sine, float* cosine);
int EnsureDrawWorkBuffer(int index, int bytes);
int FreeDrawWorkBuffers();

// ---- Shader, buffer and shadow-map handles ----
struct SHADERREC {
    RESHANDLE_HEADER Header;
    std::int32_t Type;
    void* Code; // the back end's private copy of the code, kept to make the shader again
    std::int32_t CodeSize;
    void* PlatformData; // the back end's part of the record, in the storage after it
};
struct GPUBUFFERREC {
    RESHANDLE_HEADER Header;
    std::int32_t ElementSize;
    std::int32_t ElementCount;
    void* Data;
    void* PlatformBuffer;
};
struct CONSTBUFFERREC {
    RESHANDLE_HEADER Header;
    void* PlatformData;
};
struct SHADOWMAPREC {
    RESHANDLE_HEADER Header;
    std::int32_t Width, Height;
    std::int32_t FloatFlag;        // float depth values
    std::int32_t BitDepth;         // 16 or 32
    float DepthParams[2];          // 0.002 and 0.0007 at creation; handed to the shaders as they are
    float LightViewProjection[16]; // row-major
    float LightDirection[3];
    MAT4F LightView, LightProjection;
    std::int32_t* NoticeVariable;
    // Chosen by the back end: the colour TexFormatId and the depth-format index (0 16, 1 24, 2 32 bits).
    std::int32_t ColourFormat, DepthFormatIndex;
    // The back end's objects (Direct3D 11: colour texture, its shader view, its target view, depth
    // texture, its depth view).
    void* PlatformObjects[5];
};
int CreateShaderFromMemory(int type, const void* code, int size, int option, int asyncFlag, int worker);
int CreateShaderFromMemoryType1(const void* code, int size);
SHADERREC* LookupShader(int handle, int noWait);
SHADOWMAPREC* LookupShadowMap(int handle, int noWait);
int SelectUserPixelShader(int shader);
int SelectUserVertexShader(int shader);
int BindShaderTexture(int slot, int handle);
int SetShaderRenderTarget(int slot, int target, int surface, int mip);
int UpdateVertexBufferRange(int first, const void* data, int count, int handle);
int UpdateIndexBufferRange(int first, const void* data, int count, int handle);
int InitGpuBufferRecord(RESHANDLE_HEADER* record);
int ReleaseGpuBufferRecord(RESHANDLE_HEADER* record);
int RegisterShaderHandleKinds();

// ---- Soft images ----
struct SOFTIMAGEREC {
    RESHANDLE_HEADER Header;
    BASEIMAGE Image;
};
int InitSoftImages();
int TerminateSoftImages();
int ResetSoftImages();
int MakeSoftImage(int width, int height);
int DiscardSoftImage(int handle);
int CopyDrawTargetToSoftImage(int x1, int y1, int x2, int y2, int handle);
// The image of a soft image (its pending load completed), or null.
BASEIMAGE* LookupSoftImage(int handle);

// ---- Captures ----
int SaveScreenRectToFile(int x1, int y1, int x2, int y2, const char* fileName, int format, int jpegQuality,
                         int jpegSampling, int pngLevel);
int SaveScreenRectAsJpeg(int x1, int y1, int x2, int y2, const char* fileName, int quality, int sampling);
int SaveGraphRectToFile(int graph, int x1, int y1, int x2, int y2, const char* fileName, int format,
                        int jpegQuality, int jpegSampling, int pngLevel);
int SaveGraphRectAsPng(int graph, int x1, int y1, int x2, int y2, const char* fileName, int pngLevel);

// ---- Movie graphs ----
// The frame callback of every movie graph: puts the movie's new frame into the graph.
struct MOVIE_RECORD;
void UploadMovieFrame(MOVIE_RECORD* movie, int graph);
int StartGraphMovie(int graph, int playType, int resumeOnly);
int PauseGraphMovie(int graph, int keepState);
int SeekGraphMovie(int graph, int timeMs);
int SetGraphMovieVolume(int volume, int graph);
int SetGraphMovieSpeed(int graph, double rate);
int IsGraphMoviePlaying(int graph);
int ReadGraphMovieLength(int graph);
std::int64_t ReadGraphMovieFrameTime(int graph);
int ReadGraphMoviePosition(int graph);
// 1 when a movie stands behind the graph, 0 for an ordinary graph, -1 for an invalid handle.
int IsMovieGraph(int graph);

} // namespace VaVor
