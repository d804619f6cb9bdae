// Fuzz target: database file pairs, the changeable database in save data and the CSV import.
// The input is split in two at a point its first byte chooses: the ".dat" file, then the
// ".project" file.
#include "data/DatabaseCsv.h"
#include "data/DatabaseFiles.h"

#include "data_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t split = 1 + (size - 1) * data[0] / 255;
    std::vector<std::uint8_t> dat = PrepareDataFuzzInput(data + 1, split - 1);
    std::vector<std::uint8_t> project(data + split, data + size);

    Game_Database database;
    database.Kind = data[0] % 3;
    ParseDatabaseFiles(database, dat, project, "BasicData/DataBase", "DataBase.dat");
    if (database.GetDbTypeCount() > 0) {
        database.ReadDbInt(0, 0, 0);
        database.ReadDbString(0, 0, 0);
        database.GetDbDataName(0, 0, 0);
    }

    // The same bytes as the save data's section, with the game's project file.
    // Read as a current save with UTF-8 texts: the save stream's code-page path is the save
    // reader's to fuzz.
    g_SaveDataStream.BeginRead(std::vector<std::uint8_t>(data + 1, data + split));
    g_SaveDataStream.Utf8Flag = 1;
    g_SaveDataStream.SaveVersion = 140;
    Game_Database saved;
    ReadChangeableDbFromSave(saved, project);

    // And as a CSV file read into a small type.
    Game_Database csv;
    csv.Types.resize(1);
    csv.Types[0].ItemIds = {1000, 2000, 1001};
    ResizeDbTypeData(csv, 0, 4);
    std::string_view text(reinterpret_cast<const char*>(data), size);
    ParseDbCsvText(csv, text, 0, 1, 8, false);
    ParseDbCsvText(csv, text, 0, 1, 8, true);
    return 0;
}
