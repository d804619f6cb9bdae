// Text layout: LayoutAndPaintText lays out a text with a font (line feeds,
// spacing, kerning, vertical writing, scale and rotation) and measures it, or
// draws each glyph from the font's cache: as parts of the cache texture, or
// pixel by pixel into a software image.
#include "VaFont.h"

#include "VaBase.h"
#include "VaGraphics.h"
#include "VaMemory.h"
#include "VaSoftImageKernel.h"
#include "VaSoftShapes.h"
#include "Windows/VaGraphicsSoftwareTexels.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace VaVor {

namespace {

constexpr double HalfPi = 1.57079632679489661923;

// The colour with the tint applied: channel x tint channel / 255 unless the tint is
// white, the alpha bits cleared. A null format means 0x00RRGGBB (hardware colours);
// otherwise the value is a pixel of that format.
std::uint32_t TintedColour(std::uint32_t colour, const COLORFORMAT* format, const std::uint8_t tint[3]) {
    const bool white = tint[0] == 255 && tint[1] == 255 && tint[2] == 255;
    if (format == nullptr) {
        if (white) return colour & 0xFFFFFF;
        std::uint32_t out = 0;
        for (int i = 0; i < 3; ++i) {
            const std::uint32_t c = colour >> (16 - 8 * i) & 255;
            out |= (c * tint[i] / 255) << (16 - 8 * i);
        }
        return out;
    }
    if (format->ColorBitDepth == 8) return colour; // palette indices take no tint
    if (white) return colour & ~format->AlphaMask;
    int r = 0, g = 0, b = 0, a = 0;
    DecodePixelToRgba255(format, colour, &r, &g, &b, &a);
    return EncodeColorForFormat(format, r * tint[0] / 255, g * tint[1] / 255, b * tint[2] / 255, 0) &
           ~format->AlphaMask;
}

// The alpha bits of a pixel written into a software image: `alpha` in the format's alpha
// channel when the image keeps alpha (mask non-zero), else the value as it is.
struct AlphaMerge {
    std::uint32_t Mask;
    int Shift;
    std::uint32_t operator()(std::uint32_t value, int alpha) const {
        if (Mask == 0) return value;
        return (value & ~Mask) | ((static_cast<std::uint32_t>(alpha) << Shift) & Mask);
    }
};

// The pixel that a cache byte of an anti-aliased outlined glyph writes (body share in the low
// half, outline share in the high half; 0 writes nothing), for one format, text and edge colour.
// The values are worked out on first use and kept while the colours stay.
class EdgeBlendPixels {
public:
    const std::uint32_t* For(const COLORFORMAT* format, AlphaMerge merge, std::uint32_t text,
                             std::uint32_t edge) {
        if (format != format_ || text != text_ || edge != edge_ || merge.Mask != mask_) {
            format_ = format, text_ = text, edge_ = edge, mask_ = merge.Mask;
            std::memset(known_, 0, sizeof known_);
            tr_ = tg_ = tb_ = er_ = eg_ = eb_ = 0;
            int ignored = 0;
            if (format->ColorBitDepth != 8) {
                DecodePixelToRgba255(format, text, &tr_, &tg_, &tb_, &ignored);
                DecodePixelToRgba255(format, edge, &er_, &eg_, &eb_, &ignored);
            }
        }
        merge_ = merge;
        return pixels_;
    }
    std::uint32_t At(std::uint8_t byte) {
        if ((known_[byte >> 6] >> (byte & 63) & 1) == 0) {
            pixels_[byte] = Work(format_, merge_, byte, text_, edge_, tr_, tg_, tb_, er_, eg_, eb_);
            known_[byte >> 6] |= std::uint64_t{1} << (byte & 63);
        }
        return pixels_[byte];
    }
    // The pixel of one byte from the decoded channels of both colours.
    static std::uint32_t Work(const COLORFORMAT* format, AlphaMerge merge, std::uint8_t byte,
                              std::uint32_t text, std::uint32_t edge, int tr, int tg, int tb, int er, int eg,
                              int eb) {
        const int b = byte & 15, e = byte >> 4;
        if (b == 15) return merge(text, 255);
        if (b == 0) return merge(edge, 16 * e);
        const int alpha = 16 * b + e * (15 - b);
        const int f = 4096 * b / alpha;
        return merge(EncodeColorForFormat(format, er + (tr - er) * f / 256, eg + (tg - eg) * f / 256,
                                          eb + (tb - eb) * f / 256, 0),
                     alpha);
    }

private:
    const COLORFORMAT* format_ = nullptr;
    std::uint32_t text_ = 0, edge_ = 0, mask_ = 0;
    AlphaMerge merge_{0, 0};
    int tr_ = 0, tg_ = 0, tb_ = 0, er_ = 0, eg_ = 0, eb_ = 0;
    std::uint64_t known_[4] = {};
    std::uint32_t pixels_[256] = {};
};

EdgeBlendPixels EdgeBlendCache;

// The visible part of a glyph box, in glyph columns and rows.
struct GlyphSpan {
    int Column0, Column1, Row0, Row1;
    bool Empty() const { return Column0 >= Column1 || Row0 >= Row1; }
};

int ClampedDifference(long long a, long long b, int low, int high) {
    return static_cast<int>(std::clamp<long long>(a - b, low, high));
}

// Every visible glyph pixel through `pixel(line, column, &inked)`: the inked ones are stored,
// the others cleared to 0 unless the text is transparent. Bytes is the target's pixel size;
// `first` is the target pixel of the span's first column and row; a glyph row goes down the
// target's column (pitch apart) when Vertical, else along its row.
template <int Bytes, bool Vertical, class Pixel>
void WriteGlyphRows(const std::uint8_t* cell, int cellPitch, std::uint8_t* first, std::ptrdiff_t pitch,
                    const GlyphSpan& span, bool transparent, Pixel pixel) {
    const std::ptrdiff_t rowStep = Vertical ? -Bytes : pitch;
    const std::ptrdiff_t columnStep = Vertical ? pitch : Bytes;
    for (int gy = span.Row0; gy < span.Row1; ++gy) {
        const std::uint8_t* line = cell + static_cast<std::size_t>(gy) * cellPitch;
        std::uint8_t* const start = first + (gy - span.Row0) * rowStep;
        for (int gx = span.Column0; gx < span.Column1; ++gx) {
            std::uint8_t* const p = start + (gx - span.Column0) * columnStep;
            bool inked = false;
            const std::uint32_t value = pixel(line, gx, &inked);
            if constexpr (Bytes == 4) {
                std::uint32_t old;
                std::memcpy(&old, p, 4);
                const std::uint32_t out = inked ? value : (transparent ? old : 0u);
                std::memcpy(p, &out, 4);
            } else if constexpr (Bytes == 2) {
                if (!inked && transparent) continue;
                const auto v = static_cast<std::uint16_t>(inked ? value : 0u);
                std::memcpy(p, &v, 2);
            } else {
                if (!inked && transparent) continue;
                *p = static_cast<std::uint8_t>(inked ? value : 0u);
            }
        }
    }
}

// The rows of an anti-aliased glyph along the rows of 32-bit pixels: a pixel of coverage c
// becomes base | (16c << shift) & mask, one of coverage 0 stays (transparent) or becomes 0.
void WriteAntialiasedRows32(const std::uint8_t* cell, int cellPitch, std::uint8_t* first,
                            std::ptrdiff_t pitch, const GlyphSpan& span, bool transparent, std::uint32_t base,
                            std::uint32_t mask, int shift) {
    const int n = span.Column1 - span.Column0;
#if defined(__SSE2__)
    if (n >= 4) {
        // Four pixels a step; a row's last step overlaps the one before it, which it rewrites with the
        // same values.
        const __m128i zero = _mm_setzero_si128(), baseV = _mm_set1_epi32(static_cast<int>(base));
        const __m128i maskV = _mm_set1_epi32(static_cast<int>(mask)), shiftV = _mm_cvtsi32_si128(shift);
        const auto step = [&](const std::uint8_t* coverage, std::uint8_t* p) {
            std::int32_t four;
            std::memcpy(&four, coverage, 4);
            const __m128i c = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero), zero);
            const __m128i value =
                _mm_or_si128(baseV, _mm_and_si128(_mm_sll_epi32(_mm_slli_epi32(c, 4), shiftV), maskV));
            const __m128i blank = _mm_cmpeq_epi32(c, zero);
            __m128i out = _mm_andnot_si128(blank, value);
            if (transparent)
                out = _mm_or_si128(out, _mm_and_si128(blank, _mm_loadu_si128(reinterpret_cast<__m128i*>(p))));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), out);
        };
        for (int gy = span.Row0; gy < span.Row1; ++gy) {
            const std::uint8_t* coverage = cell + static_cast<std::size_t>(gy) * cellPitch + span.Column0;
            std::uint8_t* p = first + (gy - span.Row0) * pitch;
            for (int i = 0; i + 4 <= n; i += 4) step(coverage + i, p + 4 * i);
            if (n % 4 != 0) step(coverage + n - 4, p + 4 * (n - 4));
        }
        return;
    }
#endif
    for (int gy = span.Row0; gy < span.Row1; ++gy) {
        const std::uint8_t* coverage = cell + static_cast<std::size_t>(gy) * cellPitch + span.Column0;
        std::uint8_t* p = first + (gy - span.Row0) * pitch;
        for (int i = 0; i < n; ++i, p += 4) {
            const std::uint8_t c = coverage[i];
            if (c == 0 && transparent) continue;
            const std::uint32_t out = c != 0 ? base | ((16u * c << shift) & mask) : 0u;
            std::memcpy(p, &out, 4);
        }
    }
}

// One glyph cell into a software image, clipped. (x, y) is the glyph box's top-left; for
// vertical text x is its right column and the glyph turns clockwise.
template <int Bytes>
void WriteSoftGlyphAs(const FONTREC* font, const GLYPHSLOT* slot, MEMIMG* target, const GlyphSpan& span,
                      int x, int y, int vertical, std::uint32_t text, std::uint32_t edge, int transparent) {
    const COLORFORMAT* format = target->Store->ColorFormat;
    const AlphaMerge merge{target->Store->AlphaFlag ? format->AlphaMask : 0, format->AlphaShift};
    const std::ptrdiff_t pitch = target->Store->Pitch;
    // Glyph (gx, gy) lands on (x + gx, y + gy), or turned on (x - gy, y + gx).
    const int firstX = vertical ? x - span.Row0 : x + span.Column0;
    const int firstY = vertical ? y + span.Column0 : y + span.Row0;
    std::uint8_t* first = target->Pixels + static_cast<std::ptrdiff_t>(firstY) * pitch +
                          static_cast<std::ptrdiff_t>(firstX) * Bytes;
    const std::uint8_t* cell =
        font->SoftCache + static_cast<std::size_t>(slot->Row) * font->Params.CellSize * font->SoftCachePitch;
    const int cellPitch = font->SoftCachePitch;
    const auto run = [&](auto pixel) {
        if (vertical)
            WriteGlyphRows<Bytes, true>(cell, cellPitch, first, pitch, span, transparent != 0, pixel);
        else
            WriteGlyphRows<Bytes, false>(cell, cellPitch, first, pitch, span, transparent != 0, pixel);
    };
    switch (font->Type) {
    case DA_VIDOZOVA_NORMAL: {
        const std::uint32_t ink = merge(text, 255);
        run([ink](const std::uint8_t* line, int gx, bool* inked) {
            *inked = (line[gx >> 3] >> (7 - (gx & 7)) & 1) != 0;
            return ink;
        });
        break;
    }
    case DA_VIDOZOVA_EDGE: {
        const std::uint32_t body = merge(text, 255), outline = merge(edge, 255);
        run([body, outline](const std::uint8_t* line, int gx, bool* inked) {
            *inked = line[gx] != 0;
            return line[gx] == 1 ? body : outline;
        });
        break;
    }
    case DA_VIDOZOVA_ANTIALIASING:
    case DA_VIDOZOVA_ANTIALIASING_4X4:
    case DA_VIDOZOVA_ANTIALIASING_8X8:
    case DA_VIDOZOVA_ANTIALIASING_16X16: {
        const std::uint32_t base = merge.Mask != 0 ? text & ~merge.Mask : text;
        const std::uint32_t mask = merge.Mask;
        const int shift = merge.Shift;
        if constexpr (Bytes == 4) {
            if (!vertical) {
                WriteAntialiasedRows32(cell, cellPitch, first, pitch, span, transparent != 0, base, mask,
                                       shift);
                break;
            }
        }
        run([base, mask, shift](const std::uint8_t* line, int gx, bool* inked) {
            *inked = line[gx] != 0;
            return base | ((16u * line[gx] << shift) & mask);
        });
        break;
    }
    default: {
        if (format->BytesPerPixel >= 2) {
            EdgeBlendCache.For(format, merge, text, edge);
            run([](const std::uint8_t* line, int gx, bool* inked) {
                *inked = line[gx] != 0;
                return *inked ? EdgeBlendCache.At(line[gx]) : 0u;
            });
        } else {
            // Palette images look colours up in their palette: worked out pixel by pixel.
            int tr = 0, tg = 0, tb = 0, er = 0, eg = 0, eb = 0, ignored = 0;
            if (format->ColorBitDepth != 8) {
                DecodePixelToRgba255(format, text, &tr, &tg, &tb, &ignored);
                DecodePixelToRgba255(format, edge, &er, &eg, &eb, &ignored);
            }
            run([&](const std::uint8_t* line, int gx, bool* inked) {
                *inked = line[gx] != 0;
                return *inked ? EdgeBlendPixels::Work(format, merge, line[gx], text, edge, tr, tg, tb, er, eg,
                                                      eb)
                              : 0u;
            });
        }
        break;
    }
    }
}

void WriteSoftGlyph(const FONTREC* font, const GLYPHSLOT* slot, MEMIMG* target, const RECT& clip, int x,
                    int y, int vertical, std::uint32_t text, std::uint32_t edge, int transparent) {
    const int w = slot->Width, h = slot->Height;
    GlyphSpan span{};
    if (vertical) {
        // Column x - gy inside [left, right), row y + gx inside [top, bottom).
        span.Row0 = ClampedDifference(x + 1LL, clip.right, 0, h);
        span.Row1 = ClampedDifference(x + 1LL, clip.left, 0, h);
        span.Column0 = ClampedDifference(clip.top, y, 0, w);
        span.Column1 = ClampedDifference(clip.bottom, y, 0, w);
    } else {
        span.Column0 = ClampedDifference(clip.left, x, 0, w);
        span.Column1 = ClampedDifference(clip.right, x, 0, w);
        span.Row0 = ClampedDifference(clip.top, y, 0, h);
        span.Row1 = ClampedDifference(clip.bottom, y, 0, h);
    }
    if (span.Empty()) return;
    switch (target->Store->ColorFormat->BytesPerPixel) {
    case 4:
        WriteSoftGlyphAs<4>(font, slot, target, span, x, y, vertical, text, edge, transparent);
        break;
    case 2:
        WriteSoftGlyphAs<2>(font, slot, target, span, x, y, vertical, text, edge, transparent);
        break;
    default:
        WriteSoftGlyphAs<1>(font, slot, target, span, x, y, vertical, text, edge, transparent);
        break;
    }
}

// An image glyph (its graph's software image) into a software image at (x, y),
// tinted with the text colour, clipped; vertical text turns it clockwise with its
// right edge at x. Into the screen it takes the current blend mode; into the font
// work image it is copied.
void WriteSoftImageGlyph(const GLYPHSLOT* slot, MEMIMG* target, const RECT& clip, int x, int y, int vertical,
                         std::uint32_t text) {
    GRAPHREC* graph = LookupGraph(slot->Index, 0);
    if (graph == nullptr || !MemImgIsValid(&graph->SoftView)) return;
    const MEMIMG_DRAWSTATE saved = MemImgDrawState;
    MemImgSetDrawArea(&clip);
    int r = 255, g = 255, b = 255, a = 0;
    if (target->Store->ColorFormat->ColorBitDepth != 8)
        DecodePixelToRgba255(target->Store->ColorFormat, text, &r, &g, &b, &a);
    MemImgSetDrawBright(static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 |
                        static_cast<std::uint32_t>(b));
    if (target != GraphSys.TargetImage) MemImgSetBlendMode(0, 255);
    if (vertical) {
        const int w = graph->Width, h = graph->Height;
        const MEMIMG_POINT corners[4] = {{x, y}, {x, y + w}, {x - h, y}, {x - h, y + w}};
        MemImgBlitQuad(target, &graph->SoftView, corners, 1, nullptr);
    } else {
        MemImgBlit(target, &graph->SoftView, x, y, 1, nullptr);
    }
    MemImgSetBlendMode(saved.BlendMode, saved.BlendParam);
    MemImgSetDrawBright(saved.DrawBright);
    MemImgSetDrawArea(&saved.DrawArea);
}

void SetTint(std::uint32_t colour) {
    SetDrawTint(static_cast<int>(colour >> 16 & 255), static_cast<int>(colour >> 8 & 255),
                static_cast<int>(colour & 255));
}

// The layout of one call, as the texture glyph drawing needs it.
struct TEXTLAYOUT {
    FONTREC* Font;
    int IntegerPosition;
    int ScaleFlag;
    int RotationFlag;
    double PenX, PenY;
    double ScaleX, ScaleY;
    double CentreX, CentreY;
    double Sine, Cosine;
    int Vertical;
    std::uint32_t Text, Edge;
    // Rotated or scaled text turned or stretched as the software renderer turns or stretches the image
    // of the text: the turn (null when the glyphs are placed by their own corners or rectangles), and
    // its texel map over the pixels it covers (none when Covers is false).
    const TEXTTURN* Turn;
    SoftwareTexels::Part TurnPart;
    bool Covers;
};

// The four corners of a textured polygon, top-left first, moved by the half-pixel
// correction unless the back end needs none.
void CorrectHalfPixel(float* xy, int count) {
    if (ReadPixelCentreFlag()) return;
    for (int i = 0; i < 2 * count; ++i) xy[i] -= 0.5f;
}

// The blend graph is switched off for each glyph and selected again afterwards.
struct BlendGraphPause {
    int Graph = GraphSys.Draw.BlendGraph;
    int Border = GraphSys.Draw.BlendBorderParam;
    int Range = GraphSys.Draw.BlendBorderRange;
    BlendGraphPause() {
        if (Graph > 0) SelectBlendGraphWithBorder(-1, 0, 0);
    }
    ~BlendGraphPause() {
        if (Graph > 0) SelectBlendGraphWithBorder(Graph, Border, Range);
    }
};

// A glyph's widened cell of the cache texture (from (sourceX - 1, sourceY - 1)) drawn through a texel
// map of the software renderer: the cell stands at (cellX, cellY) of the map's texel space, and every
// pixel whose texel under the map lies in the cell within `within` (left, top, right, bottom of that
// space) shows it.
void PaintMappedCell(const TEXTLAYOUT& l, const SoftwareTexels::Part& part, int sourceX, int sourceY,
                     double cellX, double cellY, const double (&within)[4], float uShift) {
    const double x0 = within[0], y0 = within[1], x1 = within[2], y1 = within[3];
    if (x0 >= x1 || y0 >= y1) return;
    const FONTREC* font = l.Font;
    const auto u = [&](double x) {
        return static_cast<float>((sourceX - 1 + (x - cellX)) * font->TextureWidthInverse) + uShift;
    };
    const auto v = [&](double y) {
        return static_cast<float>((sourceY - 1 + (y - cellY)) * font->TextureHeightInverse);
    };
    GRAPHDRAWPIECE cell{};
    cell.Vertex[0] = GRAPHDRAWVERTEX{static_cast<float>(x0), static_cast<float>(y0), u(x0), v(y0)};
    cell.Vertex[1] = GRAPHDRAWVERTEX{static_cast<float>(x1), static_cast<float>(y0), u(x1), v(y0)};
    cell.Vertex[2] = GRAPHDRAWVERTEX{static_cast<float>(x0), static_cast<float>(y1), u(x0), v(y1)};
    cell.Vertex[3] = GRAPHDRAWVERTEX{static_cast<float>(x1), static_cast<float>(y1), u(x1), v(y1)};
    // The device's pixel centres: half a pixel right of and below the pixel's corner, or on it.
    GRAPHDRAWVERTEX quads[4 * SoftwareTexels::MaxPieceQuads];
    const int count = SoftwareTexels::PieceQuads(part, cell, ReadPixelCentreFlag() ? 0.5f : 0.0f, quads);
    if (count == 0) return;
    const POLYGONDRAWREC record{count, quads, font->CacheGraph, 1};
    PaintGraphQuadList(&record);
}

// A rotated or scaled glyph turned or stretched as the software renderer turns or stretches the image
// of the text: its widened cell stands where the software layout writes the glyph in that image (its
// local position (localX, localY) from the pen start, unscaled, less the margin), cut to the image,
// beyond which the software renderer shows no texel.
void PaintTurnedGlyphPart(const TEXTLAYOUT& l, int sourceX, int sourceY, int w, int h, double localX,
                          double localY, float uShift) {
    if (!l.Covers) return;
    const double left = std::round(localX / l.ScaleX) - 1, top = std::round(localY / l.ScaleY) - 1;
    const double within[4] = {std::max(left, 0.0), std::max(top, 0.0),
                              std::min(left + w, static_cast<double>(l.Turn->Width)),
                              std::min(top + h, static_cast<double>(l.Turn->Height))};
    PaintMappedCell(l, l.TurnPart, sourceX, sourceY, left, top, within, uShift);
}

// A vertical glyph whose right edge is at X and top at Y, turned clockwise as the software renderer
// writes it: its cell texel (gx, gy) on the pixel (X - 1 - gy, Y + gx), scaled by the text's scale.
void PaintVerticalGlyphPart(const TEXTLAYOUT& l, int sourceX, int sourceY, int w, int h, double X, double Y,
                            float uShift) {
    const double sx = l.ScaleX, sy = l.ScaleY;
    // The widened cell's texel (wx, wy) = (gx + 1, gy + 1) at the pixel corner (x, y).
    SoftwareTexels::Part part{};
    part.Map = SoftwareTexels::TexelMap{1.0 - Y / sy, 0.0, 1.0 / sy, X / sx, -1.0 / sx, 0.0, 1, 1};
    const double within[4] = {0.0, 0.0, static_cast<double>(w), static_cast<double>(h)};
    PaintMappedCell(l, part, sourceX, sourceY, 0.0, 0.0, within, uShift);
}

// One part of the cache texture (or an image glyph's graph) for a glyph at (X, Y):
// the glyph box's top-left, or for vertical text its right edge and top.
void PaintTextureGlyphPart(const TEXTLAYOUT& l, const GLYPHSLOT* slot, int graph, int sourceX, int sourceY,
                           double X, double Y, double localX, double localY, float uShift) {
    const double sx = l.ScaleX, sy = l.ScaleY;
    const int w = slot->Width + 2, h = slot->Height + 2;
    if (l.Turn != nullptr) {
        PaintTurnedGlyphPart(l, sourceX, sourceY, w, h, localX, localY, uShift);
        return;
    }
    if (l.RotationFlag) {
        // The widened glyph rectangle relative to the centre, scaled, rotated, moved to the pen start.
        const double left = localX - sx - l.CentreX * sx, top = localY - sy - l.CentreY * sy;
        const double corners[4][2] = {
            {left, top}, {left + w * sx, top}, {left, top + h * sy}, {left + w * sx, top + h * sy}};
        const FONTREC* font = l.Font;
        const float u0 = static_cast<float>(sourceX - 1) * font->TextureWidthInverse + uShift;
        const float u1 = static_cast<float>(sourceX - 1 + w) * font->TextureWidthInverse + uShift;
        const float v0 = static_cast<float>(sourceY - 1) * font->TextureHeightInverse;
        const float v1 = static_cast<float>(sourceY - 1 + h) * font->TextureHeightInverse;
        const float uv[4][2] = {{u0, v0}, {u1, v0}, {u0, v1}, {u1, v1}};
        GRAPHDRAWVERTEX vertices[4];
        float xy[8];
        for (int i = 0; i < 4; ++i) {
            xy[2 * i] = static_cast<float>(l.PenX + corners[i][0] * l.Cosine - corners[i][1] * l.Sine);
            xy[2 * i + 1] = static_cast<float>(l.PenY + corners[i][0] * l.Sine + corners[i][1] * l.Cosine);
        }
        CorrectHalfPixel(xy, 4);
        for (int i = 0; i < 4; ++i)
            vertices[i] = GRAPHDRAWVERTEX{xy[2 * i], xy[2 * i + 1], uv[i][0], uv[i][1]};
        const POLYGONDRAWREC record{1, vertices, font->CacheGraph, 1};
        PaintGraphQuadList(&record);
        return;
    }
    if (l.Vertical) {
        PaintVerticalGlyphPart(l, sourceX, sourceY, w, h, X, Y, uShift);
    } else if (l.ScaleFlag) {
        PaintGraphPartStretchedF(static_cast<float>(X - sx), static_cast<float>(Y - sy),
                                 static_cast<float>(X - sx + w * sx), static_cast<float>(Y - sy + h * sy),
                                 sourceX - 1, sourceY - 1, w, h, graph, 1);
    } else if (l.IntegerPosition) {
        PaintGraphPart(SaturateToInt(X), SaturateToInt(Y), sourceX, sourceY, slot->Width, slot->Height, graph,
                       1, 0, 0);
    } else {
        PaintGraphPartF(static_cast<float>(X - 1), static_cast<float>(Y - 1), sourceX - 1, sourceY - 1, w, h,
                        graph, 1, 0, 0);
    }
}

// An image glyph drawn as its own graph with the text colour.
void PaintImageGlyph(const TEXTLAYOUT& l, const GLYPHSLOT* slot, double X, double Y, double localX,
                     double localY) {
    const double sx = l.ScaleX, sy = l.ScaleY;
    SetTint(l.Text);
    if (l.RotationFlag || l.Vertical) {
        double xy[4][2];
        if (l.RotationFlag) {
            const double left = localX - l.CentreX * sx, top = localY - l.CentreY * sy;
            const double c[4][2] = {{left, top},
                                    {left + slot->Width * sx, top},
                                    {left + slot->Width * sx, top + slot->Height * sy},
                                    {left, top + slot->Height * sy}};
            for (int i = 0; i < 4; ++i) {
                xy[i][0] = l.PenX + c[i][0] * l.Cosine - c[i][1] * l.Sine;
                xy[i][1] = l.PenY + c[i][0] * l.Sine + c[i][1] * l.Cosine;
            }
        } else {
            const double c[4][2] = {{X, Y},
                                    {X, Y + slot->Width * sy},
                                    {X - slot->Height * sx, Y + slot->Width * sy},
                                    {X - slot->Height * sx, Y}};
            std::memcpy(xy, c, sizeof xy);
        }
        float f[8];
        for (int i = 0; i < 4; ++i)
            f[2 * i] = static_cast<float>(xy[i][0]), f[2 * i + 1] = static_cast<float>(xy[i][1]);
        // Every back end takes a quadrilateral's corners as the software renderer does.
        PaintGraphQuad(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], slot->Index, 1);
    } else if (l.ScaleFlag) {
        PaintGraphStretchedF(static_cast<float>(X), static_cast<float>(Y),
                             static_cast<float>(X + slot->Width * sx),
                             static_cast<float>(Y + slot->Height * sy), slot->Index, 1);
    } else if (l.IntegerPosition) {
        PaintGraph(SaturateToInt(X), SaturateToInt(Y), slot->Index, 1);
    } else {
        PaintGraphF(static_cast<float>(X), static_cast<float>(Y), slot->Index, 1);
    }
}

// One glyph from the cache texture: the outline from the edge half first, then the body.
void PaintTextureGlyph(const TEXTLAYOUT& l, const GLYPHSLOT* slot, double X, double Y, double localX,
                       double localY) {
    BlendGraphPause pause;
    if (slot->ImageGlyph) {
        PaintImageGlyph(l, slot, X, Y, localX, localY);
        return;
    }
    FONTREC* font = l.Font;
    const int cell = font->Params.CellSize;
    const int u = slot->Column * cell + 1, v = slot->Row * cell + 1;
    if (IsEdgeFontType(font->Type)) {
        SetTint(l.Edge);
        PaintTextureGlyphPart(l, slot, font->CacheEdgeGraph, u, v, X, Y, localX, localY, 0.5f);
        SetTint(l.Text);
    }
    PaintTextureGlyphPart(l, slot, font->CacheGraph, u, v, X, Y, localX, localY, 0.0f);
}

// The first kerning pair of the font's sorted table with this first code, or null.
const KERNPAIR* FirstKernPair(const FONTREC* font, std::uint32_t code, int* count) {
    *count = 0;
    if (font->Kerning == nullptr) return nullptr;
    const KERNPAIR* begin = font->Kerning;
    const KERNPAIR* end = begin + font->Params.KerningPairCount;
    const KERNPAIR* first = std::lower_bound(
        begin, end, code, [](const KERNPAIR& pair, std::uint32_t c) { return pair.First < c; });
    while (first + *count != end && first[*count].First == code) ++*count;
    return *count > 0 ? first : nullptr;
}

// Marks text drawing in the drawing state for the length of one call.
struct TextDrawingMark {
    TextDrawingMark() { GraphSys.Draw.TextDrawing = 1; }
    ~TextDrawingMark() { GraphSys.Draw.TextDrawing = 0; }
};

// Adds a character of a software layout to its ink: its glyph box when drawn, and its glyph and
// place while the glyphs are kept. (a, o) is the pen's advance along and across the lines.
void NoteInk(TEXTINK& ink, const TEXTLAYOUT& l, const FONTREC* font, const GLYPHSLOT* slot,
             std::uint32_t code, std::uint32_t selector, bool drawn, double a, double o) {
    int x = 0, y = 0;
    RECT box{0, 0, 0, 0};
    // Positions and boxes are held to the int range.
    const auto at = [](int p, int d) { return SaturateToInt(static_cast<double>(p) + d); };
    if (drawn && l.Vertical) {
        x = SaturateToInt(std::trunc(l.PenX - o + (font->Params.Height - slot->DrawY) * l.ScaleX) - 1);
        y = SaturateToInt(l.PenY + a + slot->DrawX * l.ScaleY);
        box = RECT{at(x, 1 - slot->Height), y, at(x, 1), at(y, slot->Width)};
    } else if (drawn) {
        x = SaturateToInt(l.PenX + a + slot->DrawX * l.ScaleX);
        y = SaturateToInt(l.PenY + o + slot->DrawY * l.ScaleY);
        box = RECT{x, y, at(x, slot->Width), at(y, slot->Height)};
    }
    if (drawn && slot->ImageGlyph) {
        ++ink.ImageGlyphs;
        box = RECT{INT_MIN, INT_MIN, INT_MAX, INT_MAX};
    } else if (drawn) {
        ++ink.Glyphs;
    }
    if (drawn) {
        RECT& u = ink.Box;
        if (u.left >= u.right || u.top >= u.bottom) {
            u = box;
        } else {
            u.left = std::min(u.left, box.left), u.top = std::min(u.top, box.top);
            u.right = std::max(u.right, box.right), u.bottom = std::max(u.bottom, box.bottom);
        }
    }
    // The box grows with every character; the places stop being kept at the first that cannot be.
    if (ink.Places < 0) return;
    if (slot == nullptr || slot->ImageGlyph || code > 0xFFFF || selector != 0 ||
        ink.Places >= TextInkPlaces) {
        ink.Places = -1;
        return;
    }
    ink.Place[ink.Places++] = TEXTINK::PLACE{slot, code, x, y, drawn};
}

} // namespace

namespace {

// A drawing layout would look every character up again: it finds the kept glyphs while the
// direct table still holds them.
bool KeptGlyphsCached(const TEXTINK& ink, const FONTREC* font) {
    if (ink.Places < 0 || font->TextureCache) return false;
    for (int i = 0; i < ink.Places; ++i) {
        const GLYPHTABLEENTRY& entry = font->Direct[ink.Place[i].Code];
        if (!entry.Used || entry.Slot != ink.Place[i].Slot) return false;
    }
    return true;
}

bool KeptGlyphBlendOn = true;

// The units a row of anti-aliased glyph coverage leaves in the alpha work image (the key 0 where
// the coverage is 0), blended into 32-bit pixels as the copy blit with white draw bright and
// transparency blends them: alpha 0 leaves the pixel, 255 stores the unit, any other weighs it;
// the pixels from i to n of a row.
ZDE_INLINE void BlendCoverageFrom(const MemImgKernel::BlendParams& params, const std::uint8_t* coverage,
                                  std::uint8_t* dest, int i, int n, std::uint32_t base, std::uint32_t mask,
                                  int shift) {
    using namespace MemImgKernel;
    using Source = AlphaSource<Format32>;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), baseV = _mm_set1_epi32(static_cast<int>(base));
    const __m128i maskV = _mm_set1_epi32(static_cast<int>(mask)), shiftV = _mm_cvtsi32_si128(shift);
    const __m128i low = _mm_set1_epi32(0x00FF00FF), high = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
    const __m128i full = _mm_set1_epi32(255), whole = _mm_set1_epi32(256);
    for (; i + 4 <= n; i += 4) {
        std::int32_t four;
        std::memcpy(&four, coverage + i, 4);
        if (four == 0) continue;
        const __m128i c = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero), zero);
        const __m128i unit = _mm_andnot_si128(
            _mm_cmpeq_epi32(c, zero),
            _mm_or_si128(baseV, _mm_and_si128(_mm_sll_epi32(_mm_slli_epi32(c, 4), shiftV), maskV)));
        const __m128i a = _mm_srli_epi32(unit, 24);
        std::uint8_t* p = dest + 4 * i;
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // d + (x - d) * a / 256 byte by byte: red and blue, then alpha and green, in 16-bit lanes.
        const __m128i w = _mm_or_si128(a, _mm_slli_epi32(a, 16));
        const __m128i iw0 = _mm_sub_epi32(whole, a);
        const __m128i iw = _mm_or_si128(iw0, _mm_slli_epi32(iw0, 16));
        const __m128i rb = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(d, low), iw),
                                                        _mm_mullo_epi16(_mm_and_si128(unit, low), w)),
                                          8);
        const __m128i ag =
            _mm_and_si128(_mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi32(d, 8), low), iw),
                                        _mm_mullo_epi16(_mm_and_si128(_mm_srli_epi32(unit, 8), low), w)),
                          high);
        const __m128i skip = _mm_cmpeq_epi32(a, zero), opaque = _mm_cmpeq_epi32(a, full);
        __m128i out = _mm_or_si128(rb, ag);
        out = _mm_or_si128(_mm_and_si128(opaque, unit), _mm_andnot_si128(opaque, out));
        out = _mm_or_si128(_mm_and_si128(skip, d), _mm_andnot_si128(skip, out));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), out);
    }
#endif
    for (; i < n; ++i) {
        const std::uint32_t c = coverage[i];
        const std::uint32_t unit = c != 0 ? base | ((16u * c << shift) & mask) : 0u;
        DrawUnit<Source, BlendCopy, false, true>(params, ClassifyUnit<Source, true, false>(params, unit),
                                                 unit, dest + 4 * i, 0);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// BlendCoverageRows with AVX2, eight pixels a step.
__attribute__((target("avx2"))) void BlendCoverageAvx2(const MemImgKernel::BlendParams& params,
                                                       const std::uint8_t* coverage,
                                                       std::ptrdiff_t coveragePitch, std::uint8_t* dest,
                                                       std::ptrdiff_t destPitch, int n, int rows,
                                                       std::uint32_t base, std::uint32_t mask, int shift) {
    const __m256i zero = _mm256_setzero_si256(), baseV = _mm256_set1_epi32(static_cast<int>(base));
    const __m256i maskV = _mm256_set1_epi32(static_cast<int>(mask));
    const __m128i shiftV = _mm_cvtsi32_si128(shift);
    const __m256i low = _mm256_set1_epi32(0x00FF00FF),
                  high = _mm256_set1_epi32(static_cast<int>(0xFF00FF00u));
    const __m256i full = _mm256_set1_epi32(255), whole = _mm256_set1_epi32(256);
    for (int row = 0; row < rows; ++row, coverage += coveragePitch, dest += destPitch) {
        int i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t eight;
            std::memcpy(&eight, coverage + i, 8);
            if (eight == 0) continue;
            const __m256i c =
                _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(coverage + i)));
            const __m256i unit = _mm256_andnot_si256(
                _mm256_cmpeq_epi32(c, zero),
                _mm256_or_si256(baseV,
                                _mm256_and_si256(_mm256_sll_epi32(_mm256_slli_epi32(c, 4), shiftV), maskV)));
            const __m256i a = _mm256_srli_epi32(unit, 24);
            std::uint8_t* p = dest + 4 * i;
            const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            const __m256i w = _mm256_or_si256(a, _mm256_slli_epi32(a, 16));
            const __m256i iw0 = _mm256_sub_epi32(whole, a);
            const __m256i iw = _mm256_or_si256(iw0, _mm256_slli_epi32(iw0, 16));
            const __m256i rb =
                _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(d, low), iw),
                                                   _mm256_mullo_epi16(_mm256_and_si256(unit, low), w)),
                                  8);
            const __m256i ag = _mm256_and_si256(
                _mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi32(d, 8), low), iw),
                                 _mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi32(unit, 8), low), w)),
                high);
            const __m256i skip = _mm256_cmpeq_epi32(a, zero), opaque = _mm256_cmpeq_epi32(a, full);
            __m256i out = _mm256_blendv_epi8(_mm256_or_si256(rb, ag), unit, opaque);
            out = _mm256_blendv_epi8(out, d, skip);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), out);
        }
        BlendCoverageFrom(params, coverage, dest, i, n, base, mask, shift);
    }
}

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

// Rows of coverage (coveragePitch apart) over rows of pixels (destPitch apart), n pixels each.
void BlendCoverageRows(const MemImgKernel::BlendParams& params, const std::uint8_t* coverage,
                       std::ptrdiff_t coveragePitch, std::uint8_t* dest, std::ptrdiff_t destPitch, int n,
                       int rows, std::uint32_t base, std::uint32_t mask, int shift) {
#if defined(__x86_64__) || defined(__i386__)
    if (HasAvx2()) {
        BlendCoverageAvx2(params, coverage, coveragePitch, dest, destPitch, n, rows, base, mask, shift);
        return;
    }
#endif
    for (int row = 0; row < rows; ++row)
        BlendCoverageFrom(params, coverage + row * coveragePitch, dest + row * destPitch, 0, n, base, mask,
                          shift);
}

} // namespace

void SetKeptGlyphBlend(int enabled) {
    KeptGlyphBlendOn = enabled != 0;
}

bool BlendKeptGlyphs(const TEXTINK& ink, FONTREC* font, std::uint32_t colour, const MEMIMG* work,
                     const RECT& fill, MEMIMG* target, int left, int top, const RECT& clip) {
    using namespace MemImgKernel;
    if (!KeptGlyphBlendOn || ink.Places < 0 || ink.Vertical || ink.ImageGlyphs != 0) return false;
    if (font->Type != DA_VIDOZOVA_ANTIALIASING && font->Type != DA_VIDOZOVA_ANTIALIASING_4X4 &&
        font->Type != DA_VIDOZOVA_ANTIALIASING_8X8 && font->Type != DA_VIDOZOVA_ANTIALIASING_16X16)
        return false;
    if (!CanDraw(target, work, nullptr)) return false;
    const MEMIMG_STORE* store = work->Store;
    if (store->ColorType != MemImgColorX8R8G8B8 || !store->AlphaFlag || store->PaletteFlag ||
        !store->UseTransparent || store->ColorFormat->BytesPerPixel != 4)
        return false;
    BlendParams params;
    int mode = 0;
    bool white = false;
    if (!PrepareBlend(store, &params, &mode, &white) || mode != BlendCopy || !white) return false;
    if (!KeptGlyphsCached(ink, font)) return false;
    // Each work pixel holds at most one glyph's unit when the boxes do not meet.
    RECT boxes[TextInkPlaces];
    const GLYPHSLOT* slots[TextInkPlaces];
    int count = 0;
    for (int i = 0; i < ink.Places; ++i) {
        const TEXTINK::PLACE& place = ink.Place[i];
        if (!place.Drawn) continue;
        RECT box{place.X, place.Y, place.X + place.Slot->Width, place.Y + place.Slot->Height};
        ClampRectInto(&box, &fill);
        if (box.left >= box.right || box.top >= box.bottom) continue;
        for (int j = 0; j < count; ++j)
            if (box.left < boxes[j].right && boxes[j].left < box.right && box.top < boxes[j].bottom &&
                boxes[j].top < box.bottom)
                return false;
        slots[count] = place.Slot;
        boxes[count++] = box;
    }
    const std::uint8_t tint[3] = {GraphSys.Draw.TintRed, GraphSys.Draw.TintGreen, GraphSys.Draw.TintBlue};
    const COLORFORMAT* format = store->ColorFormat;
    const std::uint32_t text = TintedColour(colour, format, tint);
    const std::uint32_t mask = format->AlphaMask, base = mask != 0 ? text & ~mask : text;
    RECT area = clip;
    const RECT bounds{0, 0, target->Width, target->Height};
    ClampRectInto(&area, &bounds);
    int glyph = 0;
    for (int i = 0; i < ink.Places && glyph < count; ++i) {
        const TEXTINK::PLACE& place = ink.Place[i];
        if (!place.Drawn || place.Slot != slots[glyph]) continue;
        const RECT& box = boxes[glyph++];
        RECT onTarget{left + box.left, top + box.top, left + box.right, top + box.bottom};
        ClampRectInto(&onTarget, &area);
        const int n = onTarget.right - onTarget.left;
        if (n <= 0 || onTarget.bottom <= onTarget.top) continue;
        const std::uint8_t* cell = font->SoftCache + static_cast<std::size_t>(place.Slot->Row) *
                                                         font->Params.CellSize * font->SoftCachePitch;
        const int gy = onTarget.top - top - place.Y, gx = onTarget.left - left - place.X;
        BlendCoverageRows(
            params, cell + static_cast<std::size_t>(gy) * font->SoftCachePitch + gx, font->SoftCachePitch,
            target->Pixels + static_cast<std::ptrdiff_t>(onTarget.top) * target->Store->Pitch +
                static_cast<std::ptrdiff_t>(onTarget.left) * 4,
            target->Store->Pitch, n, onTarget.bottom - onTarget.top, base, mask, format->AlphaShift);
    }
    return true;
}

bool PaintKeptGlyphs(const TEXTINK& ink, FONTREC* font, std::uint32_t colour, std::uint32_t edgeColour,
                     MEMIMG* target, const RECT& clip, int transparent) {
    if (!KeptGlyphsCached(ink, font)) return false;
    TextDrawingMark mark;
    const std::uint8_t tint[3] = {GraphSys.Draw.TintRed, GraphSys.Draw.TintGreen, GraphSys.Draw.TintBlue};
    const COLORFORMAT* format = target->Store->ColorFormat;
    const std::uint32_t text = TintedColour(colour, format, tint),
                        edge = TintedColour(edgeColour, format, tint);
    for (int i = 0; i < ink.Places; ++i) {
        const TEXTINK::PLACE& place = ink.Place[i];
        if (place.Drawn)
            WriteSoftGlyph(font, place.Slot, target, clip, place.X, place.Y, ink.Vertical, text, edge,
                           transparent);
    }
    return true;
}

int LayoutAndPaintText(int drawFlag, int x, int y, float fx, float fy, int integerPosition, int scaleFlag,
                       double sx, double sy, int rotationFlag, double cx, double cy, double angle,
                       const char16_t* text, std::uint32_t colour, MEMIMG* target, const RECT* clip,
                       int transparent, FONTREC* font, std::uint32_t edgeColour, int length, int vertical,
                       int* sizeOut, TEXTINK* ink, const TEXTTURN* textTurn) {
    static std::uint32_t fixedCodes[1024], fixedSelectors[1024];
    const bool software = target != nullptr || !font->TextureCache;
    if (!software && !PlatformDeviceExists()) return -1;
    TextDrawingMark mark;
    if (sizeOut != nullptr) sizeOut[0] = sizeOut[1] = 0;
    if (ink != nullptr)
        ink->Box = RECT{0, 0, 0, 0}, ink->Glyphs = ink->ImageGlyphs = 0, ink->Places = -1,
        ink->Vertical = vertical;
    if (software && (scaleFlag || rotationFlag)) return -1;
    if (software) integerPosition = 1;
    if (!scaleFlag) sx = sy = 1.0;
    // Every member set one by one (a measuring call runs for each character drawn).
    TEXTLAYOUT l;
    l.Font = font;
    l.IntegerPosition = integerPosition;
    l.ScaleFlag = scaleFlag;
    l.RotationFlag = rotationFlag;
    l.PenX = integerPosition ? x : fx;
    l.PenY = integerPosition ? y : fy;
    l.ScaleX = sx, l.ScaleY = sy;
    l.CentreX = cx, l.CentreY = cy;
    l.Vertical = vertical;
    l.Turn = (rotationFlag || scaleFlag) && !vertical ? textTurn : nullptr;
    l.Covers = false;
    if (l.Turn != nullptr && l.Turn->Stretched) {
        const RECT& r = l.Turn->Stretch;
        l.TurnPart =
            SoftwareTexels::StretchPart(r.left, r.top, r.right, r.bottom, l.Turn->Width, l.Turn->Height);
        const RECT& shown = l.Turn->Shown;
        l.TurnPart.Pixels.AddBox(shown);
        l.Covers = shown.left < shown.right && shown.top < shown.bottom;
    } else if (l.Turn != nullptr) {
        l.Covers = SoftwareTexels::TurnedPart(l.Turn->Width, l.Turn->Height, l.Turn->CentreX, l.Turn->CentreY,
                                              static_cast<float>(angle), static_cast<float>(sx),
                                              static_cast<float>(sy), l.TurnPart);
    }
    l.Sine = l.Cosine = 0.0;
    if (rotationFlag) {
        const double turn = vertical ? angle + HalfPi : angle;
        l.Sine = std::sin(turn), l.Cosine = std::cos(turn);
    }
    // The size adjustment moves the pen start up (across the line) by half of it; adjustY is that
    // move of horizontal and rotated glyphs from the pen start.
    double adjustY = 0.0;
    if (font->Params.SizeAdjust != 0) {
        const double shift = -(font->Params.SizeAdjust / 2) * sy;
        if (rotationFlag)
            adjustY = shift;
        else if (vertical)
            l.PenX += shift;
        else
            l.PenY += shift, adjustY = shift;
    }
    const std::uint8_t tint[3] = {GraphSys.Draw.TintRed, GraphSys.Draw.TintGreen, GraphSys.Draw.TintBlue};
    const COLORFORMAT* format = software && target != nullptr ? target->Store->ColorFormat : nullptr;
    // Only drawing uses the colours.
    l.Text = drawFlag ? TintedColour(colour, format, tint) : 0;
    l.Edge = drawFlag ? TintedColour(edgeColour, format, tint) : 0;
    if (text == nullptr || text[0] == 0) return 0;
    if (length < 0)
        for (length = 0; text[length] != 0; ++length) {
        }
    std::uint32_t *codes = fixedCodes, *selectors = fixedSelectors, *heap = nullptr;
    if (length > 1024) {
        heap = static_cast<std::uint32_t*>(VA_MEMALLOC(static_cast<std::size_t>(length) * 8));
        if (heap == nullptr) return -1;
        codes = heap, selectors = heap + length;
    }
    int count = 0;
    if (PrefillGlyphCache(font, text, length, codes, selectors, &count) != 0) {
        if (heap != nullptr) MemFree(heap);
        return -1;
    }
    const double lineStep = (font->Params.Height - font->Params.SizeAdjust) * (vertical ? sx : sy);
    const double advanceScale = vertical ? sy : sx;
    const RECT whole{0, 0, target != nullptr ? target->Width : 0, target != nullptr ? target->Height : 0};
    const RECT& clipRect = clip != nullptr ? *clip : whole;
    const bool changesTint = !software && drawFlag;
    if (changesTint && !IsEdgeFontType(font->Type)) SetTint(l.Text);
    if (ink != nullptr && !rotationFlag) ink->Places = 0;
    double a = 0.0, o = 0.0, extent = 0.0;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t code = codes[i];
        if (code == 10) {
            a = 0.0;
            o += lineStep;
            continue;
        }
        const GLYPHSLOT* slot = LookupGlyph(font, code, selectors[i], nullptr, nullptr, nullptr, 1, 0);
        const bool drawn =
            slot != nullptr && code != 0x20 && code != 0x3000 && (slot->Width != 0 || slot->Height != 0);
        if (ink != nullptr) NoteInk(*ink, l, font, slot, code, selectors[i], drawn, a, o);
        if (drawn && drawFlag) {
            if (rotationFlag) {
                const double localX = a + slot->DrawX * sx, localY = o + slot->DrawY * sy + adjustY;
                PaintTextureGlyph(l, slot, 0.0, 0.0, localX, localY);
            } else if (vertical) {
                const double right = l.PenX - o + (font->Params.Height - slot->DrawY) * sx;
                const double top = l.PenY + a + slot->DrawX * sy;
                if (!software)
                    PaintTextureGlyph(l, slot, right, top, 0.0, 0.0);
                else if (slot->ImageGlyph)
                    WriteSoftImageGlyph(slot, target, clipRect, SaturateToInt(right), SaturateToInt(top), 1,
                                        l.Text);
                else
                    WriteSoftGlyph(font, slot, target, clipRect, SaturateToInt(std::trunc(right) - 1),
                                   SaturateToInt(top), 1, l.Text, l.Edge, transparent);
            } else {
                const double X = l.PenX + a + slot->DrawX * sx, Y = l.PenY + o + slot->DrawY * sy;
                if (!software)
                    PaintTextureGlyph(l, slot, X, Y, a + slot->DrawX * sx, o + slot->DrawY * sy + adjustY);
                else if (slot->ImageGlyph)
                    WriteSoftImageGlyph(slot, target, clipRect, SaturateToInt(X), SaturateToInt(Y), 0,
                                        l.Text);
                else
                    WriteSoftGlyph(font, slot, target, clipRect, SaturateToInt(X), SaturateToInt(Y), 0,
                                   l.Text, l.Edge, transparent);
            }
        }
        a += ((slot != nullptr ? slot->Advance : 0) + font->Spacing) * advanceScale;
        if (font->Params.KerningPairCount > 0 && i + 1 < count) {
            const std::uint32_t next = codes[i + 1];
            int pairs = 0;
            const KERNPAIR* pair = nullptr;
            if (slot != nullptr)
                pair = slot->Kerning, pairs = slot->KerningCount;
            else
                pair = FirstKernPair(font, code, &pairs);
            for (int k = 0; k < pairs; ++k)
                if (pair[k].Second == next) {
                    a += pair[k].Amount * advanceScale;
                    break;
                }
        }
        extent = std::max(extent, a);
    }
    if (sizeOut != nullptr) {
        const int along = SaturateToInt(extent), across = SaturateToInt(lineStep + o);
        sizeOut[0] = vertical ? across : along;
        sizeOut[1] = vertical ? along : across;
    }
    if (changesTint) SetDrawTint(tint[0], tint[1], tint[2]);
    if (heap != nullptr) MemFree(heap);
    return SaturateToInt(extent);
}

} // namespace VaVor
