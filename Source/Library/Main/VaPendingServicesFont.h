// Operations of the graphics core that the font system calls, until the
// graphics core is built: the glyph cache texture, the built-in font's glyph
// graphs and the hardware text path draw through graphs; software text writes
// into the draw target's software image. They answer as a system without a
// device, without graphs and without a software screen; the graphics core
// takes each over and its line here goes away.
#pragma once

#include "VaImage.h"
#include "VaSoftImage.h"

namespace VaVor {

int PlatformDeviceExists();
int ReadMaxTextureSize();
std::uint32_t ReadTransparentColour();
int SetTransparentColour(int red, int green, int blue);
int IsNewGraphDeletable();
int SetNewGraphDeletable(int flag);
int MakeDivGraphFromMemoryImage(const void* image, int size, int count, int across, int down, int width,
                                int height, int* handles, int ignored, int mirror, const void* alphaImage,
                                int alphaSize);
int SetGraphNoticeVariable(int graph, int* variable);
// The blank graph of a glyph cache texture: CreateBlankGraph with the settings of a plain texture
// (colourBits with an alpha channel, or 16 bits with alpha test).
int CreatePlainTextureGraph(int width, int height, int colourBits, int alphaFlag, int loaderThread);
int CutSubGraphEx(int floatFlag, int x, float xf, int y, float yf, int width, float widthF, int height,
                  float heightF, int sourceGraph, int loaderThread);
int CutSubGraph(int x, int y, int width, int height, int sourceGraph);
// The real size of a graph's texture.
int ReadGraphTextureSize(int graph, int* width, int* height);
const COLORFORMAT* GetTexColorFormatFor(int alphaFlag, int colourKeyFlag, int is32Bit, int renderTarget);
int TransferImageRectIntoGraph(const BASEIMAGE* image, const BASEIMAGE* alphaImage, const RECT* rect, int x,
                               int y, int graph, int useTransparent, int loaderThread);
int PaintGraph(int x, int y, int graph, int transparent);
int PaintGraphF(float x, float y, int graph, int transparent);
int PaintGraphPart(int x, int y, int sourceX, int sourceY, int width, int height, int graph, int transparent,
                   int turnX, int turnY);
int PaintGraphPartF(float x, float y, int sourceX, int sourceY, int width, int height, int graph,
                    int transparent, int turnX, int turnY);
int PaintGraphPartStretchedF(float x1, float y1, float x2, float y2, int sourceX, int sourceY, int width,
                             int height, int graph, int transparent);
int PaintGraphStretchedF(float x1, float y1, float x2, float y2, int graph, int transparent);
int PaintGraphQuad(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int graph,
                   int transparent);
int ReadDrawArea(RECT* area);
// The image that software drawing writes to (the screen's or the target graph's), or null.
MEMIMG* ReadSoftwareTargetImage();
// The screen-size work image of the font system, with or without alpha, or null.
MEMIMG* ReadFontWorkImage(int alphaFlag);

// Graphics core operations that other pending stand-ins already answer.
int MeasureGraph(int graph, int* width, int* height);
int DiscardGraph(int handle);
int IsHardwareRendering();
int SetHardwareRendering(int flag);
int ReadScreenSize(int* width, int* height);
int ReadScreenColorBits();
int SetDrawTint(int red, int green, int blue);

} // namespace VaVor
