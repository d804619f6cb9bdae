// The glyph cache of a font: sizing of the texture or software cache, the
// slots with their direct table and list, ring replacement, lookup, the
// pre-filling of a whole text, and the upload of changed cells.
#include "VaFont.h"

#include "VaArchive_Codec.h"
#include "VaChar.h"
#include "VaGraphics.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <algorithm>
#include <cstring>

namespace VaVor {

namespace {

// Cells larger than this are refused: no font the player makes comes near it.
constexpr int MaxCellSize = 2048;

// These are the supplementary variation selectors of Unicode. Selectors of the basic plane
// (0xFE00-0xFE0F) fall outside the range, so the prefill scan treats them as characters of their
// own.
bool IsSelector(std::uint32_t code) {
    return code >= 0xE0100 && code <= 0xE01EF;
}

} // namespace

// Finds a power-of-two cache size by doubling from 8 x 8, width first, so the width is equal to or
// twice the height until a limit is met. With a requested count it stops at the first size holding
// that many cells: cell 16 and count 100 end at 256 x 128, which is 16 * 8 = 128 slots. Without
// one it goes on until the area reaches 85% of the screen and at least 10 cells fit. The cell must
// be positive, since it divides.
int ComputeGlyphTextureSize(int cell, int edgeFlag, int maxTexture, int screenWidth, int screenHeight,
                            int glyphCount, int* width, int* height, int* slots) {
    const int heightLimit = std::min(maxTexture, 8192);
    // An edge font keeps glyphs and outlines side by side in one texture of twice this width, so
    // one half may take up no more than half the maximum.
    const int widthLimit = std::min(edgeFlag ? maxTexture / 2 : maxTexture, 8192);
    const long long areaTarget = static_cast<long long>(screenWidth) * screenHeight * 85 / 100;
    int w = 8, h = 8;
    long long n = static_cast<long long>(w / cell) * (h / cell);
    if (n >= GlyphSlotMax) {
        n = GlyphSlotMax;
    } else {
        while (glyphCount > 0 ? n < glyphCount : (static_cast<long long>(w) * h < areaTarget || n < 10)) {
            if (w < widthLimit) {
                // The height catches up only while it is behind the width; once it has reached its
                // limit, the width grows alone.
                if (h < heightLimit && h < w)
                    h *= 2;
                else
                    w *= 2;
            } else if (h < heightLimit) {
                h *= 2;
            } else {
                // Both sides are at their limits, so the slot count can end below the requested
                // count.
                break;
            }
            n = static_cast<long long>(w / cell) * (h / cell);
            if (n > GlyphSlotMax - 1) {
                n = GlyphSlotMax;
                break;
            }
        }
    }
    *width = w, *height = h, *slots = static_cast<int>(n);
    return 0;
}

// Without a requested count the cache is budgeted at 327680 pixels, with a floor of 20 slots: cell
// 32 gives 327680 / 1024 = 320 slots, while cell 256 would give 5 and is raised to 20.
int ComputeSoftGlyphCacheSlots(int cell, int glyphCount) {
    const int count = glyphCount > 0 ? glyphCount : std::max(20, 327680 / (cell * cell));
    return std::min(count, GlyphSlotMax);
}

// Turns the font's measured size into square cells and builds either the texture cache or the
// software cache, then the work buffer and the platform side. CellSize and Height are overwritten
// with the rounded values, so a second call on an edge font would add the edge again. Buffers that
// are already attached to the font when a later step returns -1 are not released here.
int AllocateGlyphCache(const FONTCREATEOPTIONS* options, FONTREC* font, int loaderThread) {
    FONTPARAMS& params = font->Params;
    int width = params.CellSize, height = params.Height;
    if (IsEdgeFontType(font->Type)) width += 2 * font->EdgeSize, height += 2 * font->EdgeSize;
    // Width goes up to a multiple of 8 and height to an even number, and the larger becomes the
    // side of the cell: 13 x 17 without an edge becomes 16 x 18, so the cell is 18.
    width = (width + 7) / 8 * 8;
    height = (height + 1) / 2 * 2;
    const int cell = std::max(width, height);
    // The upper bound also keeps the 16-bit CellSize and the products of cell by cell below within
    // range.
    if (cell <= 0 || cell > MaxCellSize) {
        LogWriteUTF16(u"フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle");
        return -1;
    }
    params.CellSize = static_cast<std::uint16_t>(cell);
    params.Height = static_cast<std::uint16_t>(height);
    const int glyphCount = options->Values[FontOptionGlyphCacheCount];
    font->TextureCache = 0;
    if (IsHardwareRendering()) {
        font->TextureCache = 1;
        font->TextureColorBits = IsAntialiasFontType(font->Type) ? 32 : 16;
        font->Dirty = 0;
        font->DirtyRect = RECT{0, 0, 0, 0};
        int screenWidth = 0, screenHeight = 0;
        ReadScreenSize(&screenWidth, &screenHeight);
        int w = 0, h = 0, n = 0;
        ComputeGlyphTextureSize(cell, IsEdgeFontType(font->Type), GraphSys.MaxTextureSize, screenWidth,
                                screenHeight, glyphCount, &w, &h, &n);
        font->SlotCount = n;
        // Slots are numbered down the columns, so this count is what turns a slot number into a
        // column and a row.
        font->CellsPerColumn = h / cell;
        font->CacheWidth = w, font->CacheHeight = h;
        const COLORFORMAT* format = GetTexColorFormatFor(IsAntialiasFontType(font->Type) ? 1 : 0,
                                                         IsAntialiasFontType(font->Type) ? 0 : 1,
                                                         font->TextureColorBits == 32 ? 1 : 0, 0);
        // The right half of the image holds the outlines, at the same cell positions as the glyphs
        // in the left half.
        const int imageWidth = IsEdgeFontType(font->Type) ? 2 * w : w;
        if (format == nullptr || AllocBaseImageWithFormat(imageWidth, h, format, &font->CacheImage) != 0) {
            LogWriteUTF16(u"文字キャッシュ基本イメージ用のメモリの確保に失敗しました\n");
            return -1;
        }
        FillBaseImageColor(&font->CacheImage, 255, 255, 255, 0);
        // CreateGlyphCacheTexture returns at once with success unless this flag is set, so it must
        // be raised before the first creation.
        font->TextureRebuild = 1;
        if (CreateGlyphCacheTexture(font, loaderThread) != 0) {
            LogWriteUTF16(u"テクスチャ文字キャッシュの作成に失敗しました\n");
            // A texture that cannot be made is not fatal: clearing the flag leads into the
            // software branch below, which replaces the slot count and cache size chosen for the
            // texture.
            font->TextureCache = 0;
            FreeBaseImage(&font->CacheImage);
        }
    }
    // Reached without hardware rendering as well as after a failed texture, hence a fresh test of
    // the flag and not an else.
    if (!font->TextureCache) {
        font->SoftCacheBits = font->Type == DA_VIDOZOVA_NORMAL ? 1 : 8;
        font->SlotCount = ComputeSoftGlyphCacheSlots(cell, glyphCount);
        font->CacheWidth = cell;
        font->CacheHeight = font->SlotCount * cell;
        // The software cache is a single column, so a slot's row equals its index and its column
        // is 0.
        font->CellsPerColumn = font->SlotCount;
        // Bits are rounded up to whole bytes per row: a cell of 18 takes 3 bytes at 1 bit per
        // pixel and 18 bytes at 8 bits.
        font->SoftCachePitch = (font->SoftCacheBits * cell + 7) / 8;
        font->SoftCache = static_cast<std::uint8_t*>(VA_MEMALLOC_ZERO(
            static_cast<std::size_t>(font->SoftCachePitch) * static_cast<std::size_t>(font->CacheHeight)));
        if (font->SoftCache == nullptr) {
            LogWriteUTF16(u"フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle");
            return -1;
        }
    }
    font->WorkBufferSize = (cell + 4) * (cell + 4);
    font->WorkBuffer =
        static_cast<std::uint8_t*>(VA_MEMALLOC(static_cast<std::size_t>(font->WorkBufferSize)));
    if (font->WorkBuffer == nullptr) {
        LogWriteUTF16(u"フォントの作業用バッファの作成に失敗しました\n");
        return -1;
    }
    if (SetupPlatformGlyphCache(options, font, loaderThread) != 0) return -1;
    ResetGlyphSlots(font);
    return 0;
}

// Does its work only while TextureRebuild is set, so it can be called repeatedly at little cost. A
// rebuild discards the old graphs, makes blank ones and forgets the cached glyphs.
int CreateGlyphCacheTexture(FONTREC* font, int loaderThread) {
    if (!font->TextureRebuild) return 0;
    // Cleared before the attempt, so a failed creation is not retried by the next call until
    // something raises the flag again.
    font->TextureRebuild = 0;
    const int edge = IsEdgeFontType(font->Type);
    const int hardware = IsHardwareRendering();
    const int deletable = IsNewGraphDeletable();
    // These two settings are global and apply to graphs made from here on. They are restored
    // before the failure check further down, so that an error return does not leave them changed.
    SetHardwareRendering(1);
    SetNewGraphDeletable(0);
    // The edge graph is cut out of the cache graph, so it goes first; -1 marks that no graph is
    // held.
    if (font->CacheEdgeGraph >= 0) DiscardGraph(font->CacheEdgeGraph), font->CacheEdgeGraph = -1;
    if (font->CacheGraph >= 0) DiscardGraph(font->CacheGraph), font->CacheGraph = -1;
    const int w = font->CacheWidth, h = font->CacheHeight;
    // A plain texture: the colour bits with an alpha channel for anti-aliased types, else 16 bits
    // with alpha test.
    GRAPHSETUPOPTIONS settings{};
    if (IsAntialiasFontType(font->Type))
        InitPlainGraphSetupOptions(&settings, font->TextureColorBits, 1, 0);
    else
        InitPlainGraphSetupOptions(&settings, 16, 0, 1);
    font->CacheGraph = CreateBlankGraph(&settings, edge ? 2 * w : w, h, 0, 0, 0, 0, loaderThread);
    // The edge half with its float rectangle as well: the part draws of scaled text cut glyph cells
    // out of it, which needs a float size to cut from.
    if (font->CacheGraph >= 0 && edge)
        font->CacheEdgeGraph = CutSubGraphEx(0, w, static_cast<float>(w), 0, 0.0f, w, static_cast<float>(w),
                                             h, static_cast<float>(h), font->CacheGraph, loaderThread);
    SetHardwareRendering(hardware);
    SetNewGraphDeletable(deletable);
    if (font->CacheGraph < 0 || (edge && font->CacheEdgeGraph < 0)) return -1;
    // The graph layer is given the address of the very flag that guards this function, so raising
    // it through that address makes the next call rebuild the texture.
    SetGraphNoticeVariable(font->CacheGraph, &font->TextureRebuild);
    MeasureGraphTexture(font->CacheGraph, &font->TextureWidth, &font->TextureHeight);
    font->TextureWidthInverse = font->TextureWidth > 0 ? 1.0f / font->TextureWidth : 0.0f;
    font->TextureHeightInverse = font->TextureHeight > 0 ? 1.0f / font->TextureHeight : 0.0f;
    // The new texture is blank. Slots kept from the old one would still be found by lookup and
    // would point at empty cells.
    ResetGlyphSlots(font);
    return 0;
}

void ResetGlyphSlots(FONTREC* font) {
    // An entry of the direct table is set only while a slot holds it: the entries are cleared
    // through the slots, so that the megabyte of table a font leaves unused (all of it in a new
    // font, which starts zero-filled) is never written. Likewise only the slots numbered before and
    // those numbered now are cleared, so that the slots beyond the count stay unwritten pages.
    const int cleared = std::clamp(std::max(font->SlotsWritten, font->SlotCount + 1), 1, GlyphSlotMax + 1);
    // Must run before the memset below, which wipes the TableEntry pointers needed to find the
    // table entries.
    for (int i = 0; i < cleared; ++i)
        if (font->Slots[i].TableEntry != nullptr) *font->Slots[i].TableEntry = GLYPHTABLEENTRY{};
    std::memset(font->Slots, 0, sizeof(GLYPHSLOT) * static_cast<std::size_t>(cleared));
    std::memset(font->List, 0, sizeof(font->List));
    font->ListCount = 0;
    // Keeps the divisions below valid when no cell count has been set.
    const int perColumn = std::max(1, font->CellsPerColumn);
    for (int i = 0; i < font->SlotCount; ++i) {
        font->Slots[i].Index = i;
        // With 8 cells per column, slot 19 lies in column 2, row 3.
        font->Slots[i].Column = i / perColumn;
        font->Slots[i].Row = i % perColumn;
    }
    // The entry after the last slot is marked with index -1, so Slots needs room for one more than
    // SlotCount; SlotsWritten counts this entry too.
    font->Slots[font->SlotCount].Index = -1;
    font->SlotsWritten = font->SlotCount + 1;
    font->NextSlot = 0;
}

// Takes a slot out of whichever index holds it: a set TableEntry means the direct table, a null
// one means the list. The code and the cell's pixels stay as they are, but lookup no longer finds
// them.
void UnregisterGlyphSlot(FONTREC* font, GLYPHSLOT* slot) {
    if (!slot->Used) return;
    if (slot->TableEntry != nullptr) {
        slot->TableEntry->Used = 0;
        slot->TableEntry->Slot = nullptr;
        slot->TableEntry = nullptr;
    } else {
        for (int i = 0; i < font->ListCount; ++i)
            if (font->List[i] == slot) {
                // Closing the gap keeps the list in order of registration, which RegisterGlyphSlot
                // relies on to evict the oldest entry at position 0. Removing position 1 of 5
                // moves 3 pointers.
                std::memmove(&font->List[i], &font->List[i + 1],
                             sizeof(GLYPHSLOT*) * (font->ListCount - i - 1));
                --font->ListCount;
                break;
            }
    }
    slot->Used = 0;
}

// Makes a filled slot findable. Code and Selector must be set beforehand, since they choose the
// index: plain codes up to 0xFFFF go to the direct table, higher codes and those with a selector
// to the list. LookupGlyph splits by the same test, and the two must stay in step.
void RegisterGlyphSlot(FONTREC* font, GLYPHSLOT* slot) {
    if (slot->Code <= 0xFFFF && slot->Selector == 0) {
        GLYPHTABLEENTRY* entry = &font->Direct[slot->Code];
        entry->Used = 1;
        entry->Slot = slot;
        slot->TableEntry = entry;
    } else {
        if (font->ListCount >= GlyphListMax) {
            // The oldest listed glyph leaves (unless it is this very slot).
            GLYPHSLOT* oldest = font->List[0];
            std::memmove(&font->List[0], &font->List[1], sizeof(GLYPHSLOT*) * (GlyphListMax - 1));
            --font->ListCount;
            // Clearing Used makes a later UnregisterGlyphSlot on the evicted slot return at once,
            // as the list no longer holds it.
            if (oldest != slot) oldest->Used = 0;
        }
        font->List[font->ListCount++] = slot;
        slot->TableEntry = nullptr;
    }
    slot->Used = 1;
    slot->ImageGlyph = 0;
}

// Grows one rectangle around the changed cells, to be uploaded by FlushGlyphCacheTexture. With
// cell 16, (0,16)-(16,32) joined with (32,0)-(48,16) becomes (0,0)-(48,32), unchanged cells
// between them included. The software cache has no texture to update.
void MarkGlyphCellDirty(FONTREC* font, const GLYPHSLOT* slot) {
    if (!font->TextureCache) return;
    const int c = font->Params.CellSize;
    const RECT cell{slot->Column * c, slot->Row * c, slot->Column * c + c, slot->Row * c + c};
    // The first cell replaces the rectangle, as the old one dates from an upload already done and
    // would only enlarge this one.
    if (!font->Dirty) {
        font->DirtyRect = cell;
        font->Dirty = 1;
        return;
    }
    font->DirtyRect.left = std::min(font->DirtyRect.left, cell.left);
    font->DirtyRect.top = std::min(font->DirtyRect.top, cell.top);
    font->DirtyRect.right = std::max(font->DirtyRect.right, cell.right);
    font->DirtyRect.bottom = std::max(font->DirtyRect.bottom, cell.bottom);
}

// Searches the image glyphs if asked to, then the table or list, and rasterises on a miss. The
// result is null when the glyph cannot be made. A returned cache slot is reused once the ring
// comes round to it, so the pointer should not be kept across further rasterising.
GLYPHSLOT* LookupGlyph(FONTREC* font, std::uint32_t code, std::uint32_t selector, FONTREC** fontOut,
                       int* shiftX, int* shiftY, int imageGlyphs, int) {
    if (fontOut != nullptr) *fontOut = font;
    if (shiftX != nullptr) *shiftX = 0;
    if (shiftY != nullptr) *shiftY = 0;
    if (imageGlyphs)
        for (int i = 0; i < font->ImageGlyphCountUsed; ++i)
            if (font->ImageGlyphSlots[i].Code == code && font->ImageGlyphSlots[i].Selector == selector)
                return &font->ImageGlyphSlots[i];
    if (code <= 0xFFFF && selector == 0) {
        // Used alone is not enough: PrefillGlyphCache sets it for a while on entries that have no
        // slot yet.
        if (font->Direct[code].Used && font->Direct[code].Slot != nullptr) return font->Direct[code].Slot;
    } else {
        for (int i = 0; i < font->ListCount; ++i)
            if (font->List[i]->Code == code && font->List[i]->Selector == selector) return font->List[i];
    }
    return RasteriseGlyphBatch(1, &code, &selector, font, 1);
}

// Reads one character and reports 2 or 4 bytes. The second unit is touched only after a lead
// surrogate, so a caller working with a length must make sure that one more unit exists.
std::uint32_t ReadUtf16Char(const char16_t* text, int format, int* byteCount) {
    const auto unit = [&](int i) -> std::uint32_t {
        const std::uint16_t u = text[i];
        // Any other format is taken as the opposite byte order; the cast drops the bits shifted
        // above 16.
        return format == CHAR_FORMAT_UTF16LE ? u : static_cast<std::uint16_t>(u >> 8 | u << 8);
    };
    const std::uint32_t first = unit(0);
    // A lead surrogate is only a pair when a trail surrogate follows it.
    if (first >= 0xD800 && first <= 0xDBFF) {
        const std::uint32_t second = unit(1);
        if (second >= 0xDC00 && second <= 0xDFFF) {
            *byteCount = 4;
            // 0xD83D 0xDE00 gives 0x3D << 10 | 0x200 = 0xF600, plus 0x10000 = 0x1F600.
            return (((first & 0x3FF) << 10) | (second & 0x3FF)) + 0x10000;
        }
    }
    *byteCount = 2;
    return first;
}

// Splits the text into characters with their selectors, gathers those not yet cached without
// duplicates, and rasterises them in one batch. A negative length means zero-terminated text.
// Arrays passed by the caller receive the characters in text order, repeats included, and need
// room for one entry per UTF-16 unit in the worst case.
int PrefillGlyphCache(FONTREC* font, const char16_t* text, int length, std::uint32_t* codes,
                      std::uint32_t* selectors, int* characterCount) {
    // Shared by all calls, so two calls must not overlap in time.
    static std::uint32_t fixedCodes[1024], fixedSelectors[1024], fixedBatch[1024], fixedBatchSelectors[1024];
    if (length < 0)
        for (length = 0; text[length] != 0; ++length) {
        }
    std::uint32_t* heap = nullptr;
    std::uint32_t *workCodes = fixedCodes, *workSelectors = fixedSelectors;
    std::uint32_t *batch = fixedBatch, *batchSelectors = fixedBatchSelectors;
    if (length > 1024) {
        heap = static_cast<std::uint32_t*>(VA_MEMALLOC(static_cast<std::size_t>(length) * 24));
        if (heap == nullptr) return -1;
        // Four arrays of length entries lie one after another in the block; a text yields at most
        // one character per unit, so none can run into the next.
        workCodes = heap, workSelectors = heap + length, batch = heap + 2 * length,
        batchSelectors = heap + 3 * length;
    }
    if (codes != nullptr) workCodes = codes;
    if (selectors != nullptr) workSelectors = selectors;
    int count = 0;
    for (int position = 0; position < length;) {
        // A surrogate pair must fit inside the length to be read as one.
        int bytes = 0;
        std::uint32_t code = text[position];
        if (position + 1 < length)
            code = ReadUtf16Char(text + position, WideCharFormat, &bytes);
        else
            bytes = 2;
        position += bytes / 2;
        std::uint32_t selector = 0;
        if (position < length) {
            int selectorBytes = 0;
            const std::uint32_t next = position + 1 < length
                                           ? ReadUtf16Char(text + position, WideCharFormat, &selectorBytes)
                                           : text[position];
            // A selector joins the character before it, so the pair counts as one entry. A
            // selector at the very start of the text has nothing to join and is read as a
            // character.
            if (IsSelector(next)) selector = next, position += selectorBytes / 2;
        }
        workCodes[count] = code;
        workSelectors[count] = selector;
        ++count;
    }
    int batchCount = 0;
    // A batch larger than the cache would send the ring round and overwrite glyphs of the same
    // batch.
    for (int i = 0; i < count && batchCount < font->SlotCount; ++i) {
        const std::uint32_t code = workCodes[i], selector = workSelectors[i];
        bool skip = false;
        for (int g = 0; g < font->ImageGlyphCountUsed && !skip; ++g)
            skip = font->ImageGlyphSlots[g].Code == code && font->ImageGlyphSlots[g].Selector == selector;
        if (skip) continue;
        if (code <= 0xFFFF && selector == 0) {
            // The in-batch mark lives in the table's used flag until the scan ends.
            if (font->Direct[code].Used) continue;
            // For the text AAB the first A sets the mark, the second is skipped by it, and the
            // batch becomes A, B.
            font->Direct[code].Used = 1;
        } else {
            // Listed glyphs have no flag to mark, so both the list and the batch so far are
            // searched.
            for (int l = 0; l < font->ListCount && !skip; ++l)
                skip = font->List[l]->Code == code && font->List[l]->Selector == selector;
            for (int b = 0; b < batchCount && !skip; ++b)
                skip = batch[b] == code && batchSelectors[b] == selector;
            if (skip) continue;
        }
        batch[batchCount] = code;
        batchSelectors[batchCount] = selector;
        ++batchCount;
    }
    for (int b = 0; b < batchCount; ++b)
        if (batch[b] <= 0xFFFF && batchSelectors[b] == 0 && font->Direct[batch[b]].Slot == nullptr)
            font->Direct[batch[b]].Used = 0;
    // The result is ignored on purpose of the flow: a glyph that fails here is still missing from
    // the index, and LookupGlyph tries it again when it is needed.
    if (batchCount > 0) RasteriseGlyphBatch(batchCount, batch, batchSelectors, font, 1);
    if (characterCount != nullptr) *characterCount = count;
    if (heap != nullptr) MemFree(heap);
    return 0;
}

// Rasterises glyphs into successive ring slots and uploads the changes together. The returned slot
// belongs to the last glyph of the batch and is null if that one failed, even when earlier ones
// succeeded; LookupGlyph therefore passes a count of 1.
GLYPHSLOT* RasteriseGlyphBatch(int count, const std::uint32_t* codes, const std::uint32_t* selectors,
                               FONTREC* font, int markDirty) {
    // The cells would have to be uploaded to a texture, which needs a device.
    if (font->TextureCache && !PlatformDeviceExists()) return nullptr;
    if (!font->ImageFontFlag && BeginGlyphRaster(font) != 0) return nullptr;
    GLYPHSLOT* last = nullptr;
    for (int i = 0; i < count; ++i) {
        GLYPHSLOT* slot = &font->Slots[font->NextSlot];
        const std::uint32_t code = codes[i], selector = selectors[i];
        last = nullptr;
        int result = -1;
        if (font->ImageFontFlag) {
            const FONTFILEGLYPH* glyph = nullptr;
            // Image fonts are looked up by code alone, so a request with a selector finds no
            // glyph.
            if (selector == 0) {
                if (code < 0x10000) {
                    glyph = font->ImageDirect[code];
                } else {
                    for (int a = 0; a < font->ImageAboveCount && glyph == nullptr; ++a)
                        if (font->ImageAbove[a]->Code == code) glyph = font->ImageAbove[a];
                }
            }
            if (glyph == nullptr) continue;
            const std::uint8_t* bits = font->ImageBits + glyph->BitsOffset;
            if (glyph->Compressed) {
                if (DecodeArchiveLz(bits, font->ImageBitsSize - glyph->BitsOffset, font->DecodeBuffer,
                                    font->DecodeBufferSize) < 0)
                    continue;
                // The buffer is reused by the next compressed glyph, so the conversion has to
                // consume it within this pass.
                bits = font->DecodeBuffer;
            }
            result = ConvertGlyphToCache(font, slot, code, selector, 0, font->ImageSourceKind, bits,
                                         glyph->Width, glyph->Height, static_cast<int>(glyph->Pitch),
                                         glyph->OriginX, glyph->OriginY, glyph->Advance, markDirty);
        } else {
            result = RasterisePlatformGlyph(font, slot, code, selector, markDirty);
        }
        // NextSlot stays put on failure, so the next glyph of the batch gets the same slot.
        if (result != 0) continue;
        last = slot;
        if (++font->NextSlot >= font->SlotCount) font->NextSlot = 0;
    }
    // Done once after the loop, so a batch costs one upload of the joined rectangle and not one
    // per glyph.
    FlushGlyphCacheTexture(font);
    if (!font->ImageFontFlag && EndGlyphRaster(font) != 0) return nullptr;
    return last;
}

int FlushGlyphCacheTexture(FONTREC* font) {
    if (!font->TextureCache || !font->Dirty) return 0;
    font->Dirty = 0;
    const RECT rect = font->DirtyRect;
    TransferImageRectIntoGraph(&font->CacheImage, nullptr, &rect, rect.left, rect.top, font->CacheGraph, 0,
                               0);
    if (IsEdgeFontType(font->Type)) {
        // The same cells in the outline half: with a cache width of 256, columns 0-48 are uploaded
        // again as 256-304.
        const int w = font->CacheWidth;
        const RECT outline{rect.left + w, rect.top, rect.right + w, rect.bottom};
        TransferImageRectIntoGraph(&font->CacheImage, nullptr, &outline, outline.left, outline.top,
                                   font->CacheGraph, 0, 0);
    }
    return 0;
}

} // namespace VaVor
