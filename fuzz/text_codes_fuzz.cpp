// Fuzz target: the text control codes of game texts. The first byte chooses the expansion's
// options (value codes only, wrapping between a prefix and a suffix with codes of their own, the
// first line's "@n", test play), the rest is the text. It is scanned for its codes, expanded
// (values of variables, databases and pictures; display codes into markers; the codes that values
// bring in, expanded again), and the markers are turned back into escape text and counted; old
// two-byte markers in the input are brought to the current form. The game state is built once: a
// variable store with strings that hold codes, small databases, two pictures and a map with two
// events; error reports are dropped.
#include "data/CommonEventData.h"
#include "data/MapData.h"
#include "frame/PlayerStartup.h"
#include "presentation/Pictures.h"
#include "presentation/TextCodes.h"
#include "world/MapState.h"
#include "world/SystemState.h"

#include "../tests/engine/data/TestDatabases.h"
#include "data_fuzz_support.h"

#include <string>
#include <vector>

namespace {

using namespace VariableStoreTest;

void BuildGameState() {
    g_DataReports.Report = DropDataError;
    g_CommonEvents.assign(4, CommonEventData{});
    for (std::size_t i = 0; i < g_CommonEvents.size(); ++i) g_CommonEvents[i].Number = static_cast<std::int32_t>(i);
    for (Game_Database* database : {&g_UserDatabase, &g_ChangeableDatabase}) {
        *database = Game_Database();
        database->Kind = database == &g_UserDatabase ? DbKindUser : DbKindChangeable;
        database->Types.clear();
        database->Defs.clear();
        for (int t = 0; t < 3; ++t) AddDbType(*database, 10, kTestItems);
    }
    g_UserDatabase.Defs[1].Name = "Items";
    g_UserDatabase.Defs[1].DataNames[2] = "Potion";
    g_UserDatabase.WriteDbString(1, 2, 1, "\\c[2]Sword\\udb[1:2:1]");
    BuildSystemDatabase(24);
    g_SystemDatabase.Defs[2].Name = "Sounds";

    g_CurrentMap = Game_MapState();
    g_CurrentMap.MapNumber = 2;
    SizeMapLayers(g_CurrentMap.Map, 20, 15);
    for (std::int32_t id : {0, 3}) {
        MapEventDef def;
        def.Id = id;
        g_CurrentMap.Map.Events.push_back(def);
        Game_Event event;
        event.Id = id;
        g_CurrentMap.Events.push_back(event);
    }
    g_SystemState = Game_SystemState();
    g_SystemState.TextBeforeMessage = "pre";
    g_ScreenWidth = 640;

    g_VariableStore.InitVariableStore();
    g_VariableStore.StoreVariableInt(2000003, -12);
    g_VariableStore.StoreVariableString(3000001, nullptr, "str\\font[1]");
    g_VariableStore.StoreVariableString(3000002, nullptr, "\\v[3]\\s[2]\\r[a,b]");
    g_VariableStore.StoreVariableString(3000003, nullptr, "\\cdb[0:1:1]\\sdb[2:0:1]\\self[5]\\cself[7]");
    g_VariableStore.StoreVariableInt(15000104, 44);
    g_VariableStore.StoreVariableString(15000107, nullptr, "cs\\sys[0]\\sysS[1]");

    g_PictureList.Entries.clear();
    for (int number : {5, 6}) {
        Game_PictureEntry picture;
        picture.Number = number;
        picture.IsStringPicture = number == 5;
        picture.TextContext.sourceText = "shown\x01\x02\x14text\\pic[6]";
        picture.SourceName = "Picture/a.png";
        g_PictureList.Entries.push_back(picture);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool built = [] {
        BuildGameState();
        return true;
    }();
    (void)built;
    if (size == 0) return 0;
    const std::uint8_t options = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const bool valueOnly = (options & 1) != 0;
    g_TestPlay = (options & 8) != 0 ? 1 : 0;

    std::vector<std::int32_t> kinds, positions;
    TokenizeTextCodes(text, kinds, positions, valueOnly);
    // As the runner of map event 3 on map 2 inside common event 1 expands a message.
    const std::string expanded = ExpandTextCodes(text, 3, 1, 2, valueOnly, (options & 2) != 0, "\\c[1]\\s[1]",
                                                 (options & 16) != 0 ? nullptr : "\\>", (options & 4) != 0);
    kinds.clear();
    positions.clear();
    TokenizeTextCodes(expanded, kinds, positions, false);
    MarkersToEscapeText(expanded);
    ToOneLineEscapeText(expanded);
    BackslashMarkersToText(expanded);
    CountTextWidth(expanded);
    CountTextWidth(text);
    MarkersToEscapeText(UpgradeTextMarkers(text));
    return 0;
}
