// The Direct3D 9 transfer pools: system-memory textures and surfaces through which data reach
// textures that the processor cannot lock, lent by exact shape and format, given back after each
// transfer, evicted least-used first when a pool is full, and trimmed once idle for two seconds.
// The tables are main-thread data: a loading thread has its borrowing and giving back run there.
#include "Windows/VaGraphicsD3D9.h"

#include "VaASyncLoad.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "Windows/VaGraphicsApiMainThread.h"
#include "Windows/VaGraphicsApiWrappers.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWinAPI.h"
#include "graphics/platform/GraphicsBackEndBodies.h"

namespace VaVor {

using namespace Win32;

// Lends system-memory Direct3D objects by index: an Acquire call returns a slot number, the caller
// works with that slot's object, and the matching GiveBack call takes the number back. Both pools
// run through the same templates, Borrow, GiveBack, Trim and RemoveEntries, and small overloads
// pick the texture or surface work. An entry is empty, lent or idle, and only idle entries are
// reused, evicted or trimmed. Count must equal the number of entries with Valid set, because the
// walks stop once they have seen that many.
SYSMEMTEXTUREPOOL SysMemTexturePool;
SYSMEMSURFACEPOOL SysMemSurfacePool;

namespace {

// The overload pairs from here to ReleaseNotLent let one template serve both pools: the entry or
// pool type alone decides which field is read, cleared or created.
IUnknown* ObjectOf(const SYSMEM_TEXTURE_ENTRY& entry) {
    return entry.Texture;
}
IUnknown* ObjectOf(const SYSMEM_SURFACE_ENTRY& entry) {
    return entry.Surface;
}
void ClearObject(SYSMEM_TEXTURE_ENTRY& entry) {
    entry.Texture = nullptr;
}
void ClearObject(SYSMEM_SURFACE_ENTRY& entry) {
    entry.Surface = nullptr;
}
// The entry must already hold its key, since the create call reads size and format from it. On
// failure the object pointer ends up null and the result is -1.
int CreateObject(SYSMEM_TEXTURE_ENTRY& entry) {
    return Graphics_D3D9_CreateSysMemTexture(&entry);
}
int CreateObject(SYSMEM_SURFACE_ENTRY& entry) {
    return Graphics_D3D9_CreateSysMemSurface(&entry);
}
// The unnamed parameter only selects the overload. The argument 1 spares lent entries, whose
// objects a transfer may still be using.
int ReleaseNotLent(SYSMEMTEXTUREPOOL&) {
    return Graphics_D3D9_ReleaseSysMemTexturePool(1);
}
int ReleaseNotLent(SYSMEMSURFACEPOOL&) {
    return Graphics_D3D9_ReleaseSysMemSurfacePool(1);
}

// Drops the pool's reference and nulls the pointer, so a second pass over the entry releases
// nothing twice. Valid, Lent and the key stay as they are, which lets
// Graphics_D3D9_ReleasePoolObjects keep entries without objects.
template <class Entry> void ReleaseEntryObject(Entry& entry) {
    if (IUnknown* object = ObjectOf(entry)) ComObject_Release(object);
    ClearObject(entry);
}

// The keys hold 16-bit sizes: a size they cannot hold would match another shape.
bool ValidShape(int width, int height) {
    // For example, 65600 cut to 16 bits is 64, so the entry would be stored and created 64 wide.
    return width >= 1 && width <= 0x7FFF && height >= 1 && height <= 0x7FFF;
}

// Calls visit(index, entry) for each valid entry; the walk stops once every valid entry was seen.
template <class Pool, class Visit> void ForEachValid(Pool& pool, Visit visit) {
    const int count = pool.Count;
    for (int i = 0, seen = 0; i < SysMemPoolSize && seen < count; ++i) {
        if (!pool.Entries[i].Valid) continue;
        ++seen;
        visit(i, pool.Entries[i]);
    }
}

// Removes the valid entries that pass the test (object released, entry cleared) and lowers the count.
template <class Pool, class Test> int RemoveEntries(Pool& pool, Test remove) {
    int removed = 0;
    ForEachValid(pool, [&](int, auto& entry) {
        if (!remove(entry)) return;
        ReleaseEntryObject(entry);
        entry.Valid = 0;
        entry.Lent = 0;
        entry.UseCount = 0;
        ++removed;
    });
    // Lowered in one step after the walk, so that Count and the Valid flags agree again on return.
    pool.Count -= removed;
    return 0;
}

// The borrowing shared by both pools; matches(entry) compares the key, store(entry) writes it.
template <class Pool, class Matches, class Store> int Borrow(Pool& pool, Matches matches, Store store) {
    int seen = 0, lentMatches = 0, freeSlot = -1, walked = 0;
    for (; walked < SysMemPoolSize && seen < pool.Count; ++walked) {
        auto& entry = pool.Entries[walked];
        if (!entry.Valid) {
            if (freeSlot < 0) freeSlot = walked;
            continue;
        }
        ++seen;
        if (!matches(entry)) continue;
        if (!entry.Lent) {
            // An entry whose object went with the last device gets a new one from its key.
            if (ObjectOf(entry) == nullptr && CreateObject(entry) != 0) return -1;
            ++entry.UseCount;
            entry.Lent = 1;
            return walked;
        }
        // So many copies of one key may be out at once. At the limit the borrower gets -1 instead
        // of a further copy.
        if (++lentMatches >= SysMemPoolSameKeyLimit) return -1;
    }
    // No idle entry has this key, so a slot must be found for a new object.
    int slot;
    if (pool.Count >= SysMemPoolSize) {
        // Full: evict the least used entry that is not lent (of equal counts the last one).
        slot = -1;
        for (int i = 0; i < SysMemPoolSize; ++i) {
            const auto& entry = pool.Entries[i];
            if (entry.Valid && !entry.Lent && (slot < 0 || entry.UseCount <= pool.Entries[slot].UseCount))
                slot = i;
        }
        // Every entry is lent, and a lent object must not be released under its borrower.
        if (slot < 0) return -1;
        auto& victim = pool.Entries[slot];
        ReleaseEntryObject(victim);
        victim.Valid = 0;
        victim.Lent = 0;
        victim.UseCount = 0;
        // The slot counts as empty until creation succeeds; if that fails, the pool is just one
        // entry smaller.
        --pool.Count;
    } else {
        // With entries 0, 1 and 3 valid, the walk meets the gap and slot 2 is taken. With 0, 1 and
        // 2 valid it stops at walked = 3 without a gap, and slot 3 is taken.
        slot = freeSlot >= 0 ? freeSlot : walked;
    }
    auto& entry = pool.Entries[slot];
    // The key is written before CreateObject reads it. Valid is still 0 here, so neither
    // ReleaseNotLent nor the failure listing touches this slot.
    store(entry);
    entry.UseCount = 1;
    if (CreateObject(entry) != 0) {
        // Idle entries are given up to free memory before the one further try. RemoveEntries
        // clears entries in place, so the reference to this one stays good.
        ReleaseNotLent(pool);
        if (CreateObject(entry) != 0) return -1; // the slot stays invalid
    }
    // Valid and Count change together, and only once the object exists.
    entry.Valid = 1;
    entry.Lent = 1;
    ++pool.Count;
    return slot;
}

// An index out of range, an empty slot or an entry already given back is passed over, and the
// result is 0 in each case. The object stays in the entry for the next borrower.
template <class Pool> int GiveBack(Pool& pool, int index) {
    if (index < 0 || index >= SysMemPoolSize) return 0;
    auto& entry = pool.Entries[index];
    if (entry.Valid && entry.Lent) {
        entry.Lent = 0;
        // Idle time starts here. A repeated give-back does not reach this line and so cannot
        // restart it.
        entry.ReleaseTime = static_cast<std::uint32_t>(GetMsTick());
    }
    return 0;
}

template <class Pool> int Trim(Pool& pool) {
    // Trimming is not handed over to the main thread as borrowing is: elsewhere it gives up before
    // reading the table.
    if (!IsMainThread()) return -1;
    const auto now = static_cast<std::uint32_t>(GetMsTick());
    // The tick wraps at 2^31: the difference is taken in that range.
    return RemoveEntries(pool, [now](const auto& entry) {
        // An entry given back at tick 0x7FFFFFF0 and checked at 0x10 has a raw difference of
        // 0x80000020; the mask leaves 0x20, which is 32 ms. Unmasked, it would seem idle for over
        // 24 days and go at once.
        return !entry.Lent && ((now - entry.ReleaseTime) & 0x7FFFFFFFu) >= SysMemPoolIdleMs;
    });
}

// Tries to borrow until an entry comes back, the program ends or the wait limit passes. A borrower
// that holds entries itself, or a pool lent out whole, would otherwise wait for ever.
template <class Try> int BorrowWaiting(Try attempt) {
    const int start = GetMsTick();
    for (;;) {
        // The first attempt comes before any check, so an idle entry is returned without delay. A
        // result of -1 does not tell a busy pool from a failed creation, so both are tried again.
        const int index = attempt();
        if (index >= 0) return index;
        if (PumpMessagesCore() != 0) return -1;
        if (((GetMsTick() - start) & 0x7FFFFFFF) >= SysMemPoolWaitLimitMs) return -1;
        // If Sleep cannot be had, the loop goes on without the pause.
        if (auto sleep = VA_WINAPI(Sleep)) sleep(1);
    }
}

// Each failure writes one line. The first failure of a plain texture writes it again, followed by
// the whole table; cube failures neither print the table nor use up that one listing.
void LogTextureFailure(const SYSMEM_TEXTURE_ENTRY* entry, HRESULT code) {
    const auto total = static_cast<int>(MemGetTotal());
    const char16_t* format =
        entry->Cube
            ? u"メモリキューブマップテクスチャの作成に失敗しました  エラーコード:0x%08x SizeX:%d SizeY:%d "
              u"Format:%d 総メモリ確保数:%d 総確保メモリサイズ:%dByte(%dKByte)\n"
            : u"メモリテクスチャの作成に失敗しました  エラーコード:0x%08x SizeX:%d SizeY:%d Format:%d "
              u"総メモリ確保数:%d 総確保メモリサイズ:%dByte(%dKByte)\n";
    const auto line = [&] {
        LogPrintfUTF16(format, static_cast<unsigned int>(code), entry->Width, entry->Height,
                       static_cast<int>(entry->Format), MemGetCount(), total, total / 1024);
    };
    line();
    static bool listed = false;
    if (entry->Cube || listed) return;
    listed = true;
    line();
    LogPrintfUTF16(u"非管理テクスチャへのデータ転送用システムメモリ配置テクスチャの数：%d\n",
                   SysMemTexturePool.Count);
    ForEachValid(SysMemTexturePool, [](int i, const SYSMEM_TEXTURE_ENTRY& e) {
        LogPrintfUTF16(
            u"No%d. UseFlag:%d UseCount:%d CubeMap:%d SizeX:%d SizeY:%d MipMapCount:%d Format:%d\n", i,
            e.Lent, static_cast<int>(e.UseCount), e.Cube, e.Width, e.Height, e.Levels,
            static_cast<int>(e.Format));
    });
}

void LogSurfaceFailure(const SYSMEM_SURFACE_ENTRY* entry, HRESULT code) {
    const auto total = static_cast<int>(MemGetTotal());
    const auto line = [&](const char16_t* format) {
        LogPrintfUTF16(format, static_cast<unsigned int>(code), entry->Width, entry->Height,
                       static_cast<int>(entry->Format), MemGetCount(), total, total / 1024);
    };
    line(u"メモリサーフェスの作成に失敗しました PosNo.1  エラーコード:0x%08x SizeX:%d SizeY:%d Format:%d "
         u"総メモリ確保数:%d 総確保メモリサイズ:%dByte(%dKByte)\n");
    // The table is printed once per run. PosNo.1 marks the line written for each failure, PosNo.2
    // the one that heads the table.
    static bool listed = false;
    if (listed) return;
    listed = true;
    line(u"メモリサーフェスの作成に失敗しました PosNo.2  エラーコード:0x%08x SizeX:%d SizeY:%d Format:%d "
         u"総メモリ確保数:%d 総確保メモリサイズ:%dByte(%dKByte)\n");
    LogPrintfUTF16(u"非管理テクスチャへのデータ転送用システムメモリ配置サーフェスの数：%d\n",
                   SysMemSurfacePool.Count);
    ForEachValid(SysMemSurfacePool, [](int i, const SYSMEM_SURFACE_ENTRY& e) {
        LogPrintfUTF16(u"No%d. UseFlag:%d UseCount:%d SizeX:%d SizeY:%d Format:%d\n", i, e.Lent,
                       static_cast<int>(e.UseCount), e.Width, e.Height, static_cast<int>(e.Format));
    });
}

} // namespace

// Builds the object from the entry's key. Cube faces are square, so only Width is passed for them,
// though Height still counts when keys are compared. A failure leaves the pointer null and is
// logged here, so callers need not log it.
int Graphics_D3D9_CreateSysMemTexture(SYSMEM_TEXTURE_ENTRY* entry) {
    HRESULT code;
    if (entry->Cube) {
        IDirect3DCubeTexture9* texture = nullptr;
        code = D3D9Dev_CreateCubeTexture(static_cast<UINT>(entry->Width), entry->Levels, D3DUSAGE_DYNAMIC,
                                         entry->Format, D3DPOOL_SYSTEMMEM, &texture, nullptr);
        entry->Texture = code == D3D_OK ? texture : nullptr;
    } else {
        IDirect3DTexture9* texture = nullptr;
        code = D3D9Dev_CreateTexture(static_cast<UINT>(entry->Width), static_cast<UINT>(entry->Height),
                                     entry->Levels, D3DUSAGE_DYNAMIC, entry->Format, D3DPOOL_SYSTEMMEM,
                                     &texture, nullptr);
        entry->Texture = code == D3D_OK ? texture : nullptr;
    }
    if (code == D3D_OK) return 0;
    LogTextureFailure(entry, code);
    return -1;
}

int Graphics_D3D9_CreateSysMemSurface(SYSMEM_SURFACE_ENTRY* entry) {
    IDirect3DSurface9* surface = nullptr;
    const HRESULT code =
        D3D9Dev_CreateOffscreenPlainSurface(static_cast<UINT>(entry->Width), static_cast<UINT>(entry->Height),
                                            entry->Format, D3DPOOL_SYSTEMMEM, &surface, nullptr);
    entry->Surface = code == D3D_OK ? surface : nullptr;
    if (code == D3D_OK) return 0;
    LogSurfaceFailure(entry, code);
    return -1;
}

int Graphics_D3D9_AcquirePoolTexture(int cube, int width, int height, int levels, D3DFORMAT format,
                                     int loaderThread) {
    // Levels are kept in 8 bits, where 256 would become 0. The check runs before the call is
    // handed over, so a bad shape never reaches the table.
    if (!ValidShape(width, height) || levels < 1 || levels > 255) return -1;
    return RunGraphicsCall(loaderThread, [=] {
        return Borrow(
            SysMemTexturePool,
            [=](const SYSMEM_TEXTURE_ENTRY& e) {
                // The cube argument is a flag: any nonzero value matches an entry stored with 1.
                return e.Cube == (cube ? 1 : 0) && e.Width == width && e.Height == height &&
                       e.Levels == levels && e.Format == format;
            },
            [=](SYSMEM_TEXTURE_ENTRY& e) {
                e.Cube = cube ? 1 : 0;
                e.Width = static_cast<std::int16_t>(width);
                e.Height = static_cast<std::int16_t>(height);
                e.Levels = static_cast<std::uint8_t>(levels);
                e.Format = format;
            });
    });
}

int Graphics_D3D9_AcquirePoolSurface(int width, int height, D3DFORMAT format, int loaderThread) {
    if (!ValidShape(width, height)) return -1;
    return RunGraphicsCall(loaderThread, [=] {
        return Borrow(
            SysMemSurfacePool,
            [=](const SYSMEM_SURFACE_ENTRY& e) {
                return e.Width == width && e.Height == height && e.Format == format;
            },
            [=](SYSMEM_SURFACE_ENTRY& e) {
                e.Width = static_cast<std::int16_t>(width);
                e.Height = static_cast<std::int16_t>(height);
                e.Format = format;
            });
    });
}

int Graphics_D3D9_AcquirePoolTextureForPiece(const GRAPHTEX* image, const GRAPHTEXPIECE* piece,
                                             int loaderThread) {
    // The size comes from the piece and the rest of the key from its image, so pieces with equal
    // texture sizes can share entries.
    return Graphics_D3D9_AcquirePoolTexture(image->Desc.Byte[TexCubeMap], piece->TextureWidth,
                                            piece->TextureHeight, image->MipCount,
                                            Graphics_D3D9_GraphTextureFormat(image), loaderThread);
}

// Each attempt is handed to the main thread by itself, so the waiting between attempts stays on
// the calling thread.
int Graphics_D3D9_AcquirePoolTextureWaiting(int cube, int width, int height, int levels, D3DFORMAT format,
                                            int loaderThread) {
    return BorrowWaiting(
        [&] { return Graphics_D3D9_AcquirePoolTexture(cube, width, height, levels, format, loaderThread); });
}

int Graphics_D3D9_AcquirePoolSurfaceWaiting(int width, int height, D3DFORMAT format, int loaderThread) {
    return BorrowWaiting(
        [&] { return Graphics_D3D9_AcquirePoolSurface(width, height, format, loaderThread); });
}

// Needed once for each successful borrow: an entry never given back stays lent, is not reused, and
// counts towards the limit for its key.
int Graphics_D3D9_GiveBackPoolTexture(int index, int loaderThread) {
    return RunGraphicsCall(loaderThread, [=] { return GiveBack(SysMemTexturePool, index); });
}

int Graphics_D3D9_GiveBackPoolSurface(int index, int loaderThread) {
    return RunGraphicsCall(loaderThread, [=] { return GiveBack(SysMemSurfacePool, index); });
}

// With 0, lent entries go too: the borrower's object is released and its index names an empty
// slot, so no transfer may be under way.
int Graphics_D3D9_ReleaseSysMemTexturePool(int onlyNotLent) {
    return RemoveEntries(SysMemTexturePool,
                         [=](const SYSMEM_TEXTURE_ENTRY& e) { return !(onlyNotLent && e.Lent); });
}

int Graphics_D3D9_ReleaseSysMemSurfacePool(int onlyNotLent) {
    return RemoveEntries(SysMemSurfacePool,
                         [=](const SYSMEM_SURFACE_ENTRY& e) { return !(onlyNotLent && e.Lent); });
}

int Graphics_D3D9_TrimSysMemSurfacePool() {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_TrimSysMemSurfacePool);
    return Trim(SysMemSurfacePool);
}

int Graphics_D3D9_TrimSysMemTexturePool() {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_TrimSysMemTexturePool);
    return Trim(SysMemTexturePool);
}

// Releases the objects but keeps keys, Lent flags and Count, so indices already handed out still
// name their entries. Borrow creates a missing object again from the key when the entry is next
// lent.
int Graphics_D3D9_ReleasePoolObjects() {
    ForEachValid(SysMemTexturePool, [](int, SYSMEM_TEXTURE_ENTRY& entry) { ReleaseEntryObject(entry); });
    ForEachValid(SysMemSurfacePool, [](int, SYSMEM_SURFACE_ENTRY& entry) { ReleaseEntryObject(entry); });
    return 0;
}

int Graphics_D3D9_FreeTransferPools() {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_FreeTransferPools);
    Graphics_D3D9_ReleaseSysMemTexturePool(0);
    Graphics_D3D9_ReleaseSysMemSurfacePool(0);
    return 0;
}

} // namespace VaVor
