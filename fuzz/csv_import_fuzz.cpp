// Fuzz target: the database CSV import. The first byte chooses the type read into (one with
// integer and string items, one with many items, one without items, or none that exists),
// the first row (from -1) and the row limit; the rest is the CSV text, counted, then stored.
// What was stored is exported again and read back.
#include "data/DatabaseCsv.h"

#include "data_fuzz_support.h"

#include <algorithm>
#include <string_view>

namespace {

Game_Database MakeDatabase() {
    Game_Database database;
    database.Kind = DbKindUser;
    database.Types.resize(3);
    database.Types[0].ItemIds = {1000, 2000, 1001};
    database.Types[1].ItemIds.clear();
    for (int i = 0; i < 40; ++i) database.Types[1].ItemIds.push_back(i % 3 == 2 ? 2000 + i / 3 : 1000 + i);
    database.Types[2].ItemIds.clear();
    ResizeDbTypeData(database, 0, 5);
    ResizeDbTypeData(database, 1, 2);
    ResizeDbTypeData(database, 2, 3);
    // A row as a damaged file may leave it: fewer cells than items.
    database.Types[0].Rows[1].Ints.clear();
    database.Types[0].Rows[1].Strings.clear();
    return database;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const Game_Database fresh = (FuzzGameFolder(), MakeDatabase());
    Game_Database database = fresh;
    const std::int32_t type = data[0] & 3;
    const std::int32_t firstRow = std::int32_t((data[0] >> 2) & 7) - 1;
    const std::int32_t rowLimit = (data[0] >> 5) * 2;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    ParseDbCsvText(database, text, type, firstRow, rowLimit, false);
    const std::int32_t rows = ParseDbCsvText(database, text, type, firstRow, rowLimit, true);
    const std::string again = BuildDbCsvText(database, type, firstRow, std::min(rows, 8));
    ParseDbCsvText(database, again, type, firstRow, rowLimit, true);
    return 0;
}
