/*
 * Finds a message row by binary search through the sorted key index, so the rows themselves can
 * stay in table order.
 */
#include "translation/MessageTable.h"

#include <algorithm>

const Game_MessageRow* FindMessageRow(std::u16string_view key) {
    const std::span<const Game_MessageRow> rows = GetMessageTable();
    const std::span<const std::uint16_t> order = GetMessageKeyOrder();
    const auto it =
        std::lower_bound(order.begin(), order.end(), key,
                         [&](std::uint16_t index, std::u16string_view k) { return rows[index].key < k; });
    // The search stops at the first key not less than the wanted one, so equality must still be
    // checked, after ruling out the end.
    if (it == order.end() || rows[*it].key != key) return nullptr;
    return &rows[*it];
}
