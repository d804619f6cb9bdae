// Valid files of every reader with random bytes changed: each read either succeeds or fails
// cleanly, never reading or writing outside its buffers (the sanitizers watch). Files are
// plain with no seed, so that no checksum ends the run.

#include "data/BasicGameInfo.h"
#include "data/CommonEventData.h"
#include "data/MapData.h"
#include "data/TilesetRecord.h"

#include "DataRecordTestSupport.h"

#include <functional>
#include <random>

using namespace DataRecordTest;

namespace {

void Mutate(const std::vector<std::uint8_t>& good, unsigned seed,
            const std::function<void(std::vector<std::uint8_t>)>& parse) {
    std::mt19937 random(seed);
    for (int round = 0; round < 400; ++round) {
        std::vector<std::uint8_t> bytes = good;
        int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i) {
            std::size_t at = DatFileHeaderSize + random() % (bytes.size() - DatFileHeaderSize);
            // Bias towards the values that break counts and lengths.
            static const std::uint8_t values[] = {0x00, 0x7F, 0x80, 0xFF, 0x01};
            bytes[at] = random() % 2 ? values[random() % 5] : static_cast<std::uint8_t>(random());
        }
        parse(std::move(bytes));
    }
}

} // namespace

using DataRecordMutation = DataFileTest;

TEST_F(DataRecordMutation, EveryReaderSurvivesChangedBytes) {
    // A changed language byte of "Game.dat" may select a message language outside the table:
    // the messages are dropped unchecked here.
    g_DataMessageBox = [](const std::u16string&, const std::u16string&, std::uint32_t) { return 1; };
    g_DataReports.Report = [](int, const std::string&, const std::string&, const std::string&) {};
    DatWriteOptions options;
    options.Utf8 = false;

    CommonEventList events(2);
    events[0].Name = kJapaneseName;
    events[0].Commands.resize(3);
    events[0].Commands[1].Texts = {kJapaneseText};
    events[0].Commands[2].Routes.resize(1);
    events[0].Commands[2].Routes[0].Commands.resize(2);
    std::vector<std::uint8_t> commonFile;
    ASSERT_TRUE(BuildCommonEventFile(events, options, {}, commonFile));
    Mutate(commonFile, 1, [](std::vector<std::uint8_t> bytes) {
        CommonEventList list(2);
        ParseCommonEventFile(std::move(bytes), "CommonEvent.dat", list);
    });

    MapData map;
    map.Width = 3;
    map.Height = 2;
    for (auto& layer : map.Layers) layer.assign(3, std::vector<std::int32_t>(2, 5));
    map.Events.resize(2);
    map.Events[0].Pages[0].Commands.resize(2);
    map.Events[1].Pages.resize(2);
    std::vector<std::uint8_t> mapFile;
    ASSERT_TRUE(BuildMapFile(map, options, {}, mapFile));
    Mutate(mapFile, 2, [](std::vector<std::uint8_t> bytes) {
        MapData read;
        ParseMapFile(std::move(bytes), "m.mps", "m.mps", read);
    });

    TilesetList tilesets(2);
    tilesets[1].Name = kJapaneseName;
    for (int version = 1; version <= 4; ++version) {
        std::vector<std::uint8_t> tilesetFile;
        ASSERT_TRUE(BuildTilesetFile(tilesets, options, version, tilesetFile));
        Mutate(tilesetFile, 3 + static_cast<unsigned>(version), [](std::vector<std::uint8_t> bytes) {
            TilesetList list;
            ParseTilesetFile(std::move(bytes), "TileSetData.dat", list);
        });
    }

    BasicGameInfo info;
    info.Texts[TextGameTitle] = kJapaneseName;
    std::vector<std::uint8_t> gameFile;
    ASSERT_TRUE(BuildGameDatFile(info, options, {}, gameFile));
    Mutate(gameFile, 9, [](std::vector<std::uint8_t> bytes) {
        BasicGameInfo read;
        ParseGameDat(std::move(bytes), read, true);
    });
}
