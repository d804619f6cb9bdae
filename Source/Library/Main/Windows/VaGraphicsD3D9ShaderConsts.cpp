// The Direct3D 9 shader-constant registers: four use areas (the back end, the graph filters, model
// drawing and a spare one) store values for the same registers; each register is owned by the
// highest enabled area that marked or stored it, the device gets only what changes, and a copy of
// what it holds is kept so that a new device can be refilled.
#include "Windows/VaGraphicsD3D9.h"

#include "Windows/VaGraphicsApiWrappers.h"

#include <cstring>

namespace VaVor {

using namespace Win32;

D3D9SHADERCONSTSET D3D9ShaderConstSet;

namespace {

constexpr int RegisterCounts[D3D9_CONST_KIND_COUNT] = {256, 16, 16, 224, 16, 16};
constexpr int ElementSizes[D3D9_CONST_KIND_COUNT] = {16, 16, 4, 16, 16, 4};

bool ValidKind(int kind) {
    return kind >= 0 && kind < D3D9_CONST_KIND_COUNT;
}

bool ValidRange(int kind, int first, int count) {
    return ValidKind(kind) && first >= 0 && count >= 0 && first + count <= RegisterCounts[kind];
}

void SendToDevice(int kind, int first, const void* values, int count) {
    const auto start = static_cast<UINT>(first);
    const auto n = static_cast<UINT>(count);
    switch (kind) {
    case D3D9_CONST_VS_FLOAT:
        D3D9Dev_SetVertexShaderConstantF(start, static_cast<const float*>(values), n);
        break;
    case D3D9_CONST_VS_INT:
        D3D9Dev_SetVertexShaderConstantI(start, static_cast<const int*>(values), n);
        break;
    case D3D9_CONST_VS_BOOL:
        D3D9Dev_SetVertexShaderConstantB(start, static_cast<const BOOL*>(values), n);
        break;
    case D3D9_CONST_PS_FLOAT:
        D3D9Dev_SetPixelShaderConstantF(start, static_cast<const float*>(values), n);
        break;
    case D3D9_CONST_PS_INT:
        D3D9Dev_SetPixelShaderConstantI(start, static_cast<const int*>(values), n);
        break;
    case D3D9_CONST_PS_BOOL:
        D3D9Dev_SetPixelShaderConstantB(start, static_cast<const BOOL*>(values), n);
        break;
    default:
        break;
    }
}

// The values of registers [first, first + count) taken from each register's owner (zero without one).
void GatherFromOwners(const D3D9SHADERCONSTSET* set, int kind, int first, int count, std::uint8_t* out) {
    const int size = ElementSizes[kind];
    for (int r = first; r < first + count; ++r) {
        std::uint8_t* target = out + (r - first) * size;
        const std::uint8_t owner = set->Owner[kind][r];
        if (owner == D3D9ConstNoOwner)
            std::memset(target, 0, static_cast<std::size_t>(size));
        else
            std::memcpy(target, set->Areas[kind][owner].Values + r * size, static_cast<std::size_t>(size));
    }
}

} // namespace

int Graphics_D3D9_ShaderConst_Init(D3D9SHADERCONSTSET* set) {
    std::memset(set, 0, sizeof *set);
    std::memset(set->Owner, D3D9ConstNoOwner, sizeof set->Owner);
    for (int kind = 0; kind < D3D9_CONST_KIND_COUNT; ++kind)
        for (int area = 0; area < D3D9_USEAREA_COUNT; ++area) {
            set->Areas[kind][area].RegisterCount = RegisterCounts[kind];
            set->Areas[kind][area].ElementSize = ElementSizes[kind];
        }
    return 0;
}

int Graphics_D3D9_ShaderConst_UpdateRanges(D3D9SHADERCONSTAREA* area, int add, int first, int count) {
    if (count <= 0 || first < 0 || first + count > D3D9ConstRegisterMax) return 0;
    const int end = first + count;
    // The new list is built apart and copied back: at most 128 ranges exist, so one extra range
    // from a split always fits.
    std::uint16_t out[D3D9ConstRegisterMax][2];
    int n = 0;
    auto push = [&](int a, int b) {
        out[n][0] = static_cast<std::uint16_t>(a);
        out[n][1] = static_cast<std::uint16_t>(b);
        ++n;
    };
    if (add) {
        int mergedFirst = first, mergedEnd = end;
        bool placed = false;
        for (int i = 0; i < area->RangeCount; ++i) {
            const int a = area->Ranges[i][0], b = area->Ranges[i][1];
            if (b < mergedFirst) {
                push(a, b); // wholly before, not touching
            } else if (a > mergedEnd) {
                if (!placed) push(mergedFirst, mergedEnd), placed = true;
                push(a, b);
            } else { // overlaps or touches: joins the merged range
                if (a < mergedFirst) mergedFirst = a;
                if (b > mergedEnd) mergedEnd = b;
            }
        }
        if (!placed) push(mergedFirst, mergedEnd);
    } else {
        for (int i = 0; i < area->RangeCount; ++i) {
            const int a = area->Ranges[i][0], b = area->Ranges[i][1];
            if (b <= first || a >= end) {
                push(a, b);
                continue;
            }
            if (a < first) push(a, first);
            if (b > end) push(end, b);
        }
    }
    std::memcpy(area->Ranges, out, sizeof(out[0]) * static_cast<std::size_t>(n));
    area->RangeCount = n;
    return 0;
}

int Graphics_D3D9_ShaderConst_Upload(D3D9SHADERCONSTSET* set, int kind, int first, const void* values,
                                     int count) {
    if (!D3D9Dev_IsCreated()) return -1;
    if (!ValidRange(kind, first, count) || count == 0) return 0;
    std::uint8_t gathered[4096];
    if (values == nullptr) {
        GatherFromOwners(set, kind, first, count, gathered);
        values = gathered;
    }
    if (GraphSys.ShadersUsable) SendToDevice(kind, first, values, count);
    const int size = ElementSizes[kind];
    std::memmove(set->DeviceCopy[kind].Values + first * size, values, static_cast<std::size_t>(count * size));
    return 0;
}

int Graphics_D3D9_ShaderConst_UploadAll(D3D9SHADERCONSTSET* set) {
    if (!D3D9Dev_IsCreated()) return -1;
    // Each file whole from register 0, as the device copy holds it (Upload copies it onto itself).
    for (int kind = 0; kind < D3D9_CONST_KIND_COUNT; ++kind)
        Graphics_D3D9_ShaderConst_Upload(set, kind, 0, set->DeviceCopy[kind].Values, RegisterCounts[kind]);
    return 0;
}

int Graphics_D3D9_ShaderConst_Set(D3D9SHADERCONSTSET* set, int kind, int area, int first, const void* values,
                                  int count, int mark) {
    // Registers outside the kind's file would write past the area's values.
    if (!ValidRange(kind, first, count) || area < 0 || area >= D3D9_USEAREA_COUNT || values == nullptr)
        return -1;
    D3D9SHADERCONSTAREA& record = set->Areas[kind][area];
    if (mark) Graphics_D3D9_ShaderConst_UpdateRanges(&record, 1, first, count);
    const int size = ElementSizes[kind];
    std::memmove(record.Values + first * size, values, static_cast<std::size_t>(count * size));
    const bool enabled = set->AreaEnabled[area] != 0;
    bool hidden = false;
    for (int r = first; r < first + count; ++r) {
        set->Used[kind][area][r] = 1;
        if (!enabled) continue;
        std::uint8_t& owner = set->Owner[kind][r];
        if (owner == D3D9ConstNoOwner || owner <= area)
            owner = static_cast<std::uint8_t>(area);
        else
            hidden = true;
    }
    if (enabled) Graphics_D3D9_ShaderConst_Upload(set, kind, first, hidden ? nullptr : values, count);
    return 0;
}

int Graphics_D3D9_ShaderConst_Unset(D3D9SHADERCONSTSET* set, int kind, int area, int first, int count) {
    if (!ValidRange(kind, first, count) || area < 0 || area >= D3D9_USEAREA_COUNT) return -1;
    Graphics_D3D9_ShaderConst_UpdateRanges(&set->Areas[kind][area], 0, first, count);
    bool changed = false;
    for (int r = first; r < first + count; ++r) {
        set->Used[kind][area][r] = 0;
        std::uint8_t& owner = set->Owner[kind][r];
        if (owner != area) continue;
        owner = D3D9ConstNoOwner;
        for (int n = area; n >= 0; --n)
            if (set->Used[kind][n][r]) {
                owner = static_cast<std::uint8_t>(n);
                changed = true;
                break;
            }
    }
    if (changed) Graphics_D3D9_ShaderConst_Upload(set, kind, first, nullptr, count);
    return 0;
}

int Graphics_D3D9_ShaderConst_SetAreaMask(D3D9SHADERCONSTSET* set, std::uint32_t mask) {
    if (!D3D9Dev_IsCreated()) return -1;
    if (mask == set->AreaMask) return 0;
    set->AreaMask = mask;
    for (int n = 0; n < D3D9_USEAREA_COUNT; ++n) set->AreaEnabled[n] = (mask >> n) & 1u ? 1 : 0;

    // The new owners: the highest enabled area whose marked ranges hold the register.
    std::uint8_t owners[D3D9_CONST_KIND_COUNT][D3D9ConstRegisterMax];
    std::memset(owners, D3D9ConstNoOwner, sizeof owners);
    for (int n = 0; n < D3D9_USEAREA_COUNT; ++n) {
        if (!set->AreaEnabled[n]) continue;
        for (int kind = 0; kind < D3D9_CONST_KIND_COUNT; ++kind) {
            const D3D9SHADERCONSTAREA& a = set->Areas[kind][n];
            for (int i = 0; i < a.RangeCount; ++i)
                for (int r = a.Ranges[i][0]; r < a.Ranges[i][1]; ++r)
                    owners[kind][r] = static_cast<std::uint8_t>(n);
        }
    }
    // Runs of registers that get a new owner; found against the old table, sent after the swap.
    struct RUN {
        int First, Count;
    };
    RUN runs[D3D9_CONST_KIND_COUNT][D3D9ConstRegisterMax / 2 + 1];
    int runCount[D3D9_CONST_KIND_COUNT] = {};
    for (int kind = 0; kind < D3D9_CONST_KIND_COUNT; ++kind) {
        int start = -1;
        for (int r = 0; r <= RegisterCounts[kind]; ++r) {
            const bool changes = r < RegisterCounts[kind] && owners[kind][r] != D3D9ConstNoOwner &&
                                 owners[kind][r] != set->Owner[kind][r];
            if (changes && start < 0) start = r;
            if (!changes && start >= 0) {
                runs[kind][runCount[kind]++] = RUN{start, r - start};
                start = -1;
            }
        }
    }
    std::memcpy(set->Owner, owners, sizeof owners);
    std::uint8_t gathered[4096];
    for (int kind = 0; kind < D3D9_CONST_KIND_COUNT; ++kind)
        for (int i = 0; i < runCount[kind]; ++i) {
            const RUN& run = runs[kind][i];
            GatherFromOwners(set, kind, run.First, run.Count, gathered);
            // The areas' values reach the device whatever the shaders-usable flag says.
            SendToDevice(kind, run.First, gathered, run.Count);
            std::memcpy(set->DeviceCopy[kind].Values + run.First * ElementSizes[kind], gathered,
                        static_cast<std::size_t>(run.Count * ElementSizes[kind]));
        }
    return 0;
}

} // namespace VaVor
