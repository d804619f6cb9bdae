// Live2D support over the stand-in core library: its start and end, the core's
// loader with the log line of each missing entry point, the shader pack, the
// handles of kind 20; and the framework's utility classes.
#include "VaLive2DCubism4.h"

#include "LogTestSupport.h"
#include "VaArchiveTestSupport.h"
#include "VaLive2DFramework.h"
#include "VaMemory.h"
#include "graphics/platform/GraphicsPlatform.h"
#include "platform/live2d/Live2DCore.h"
#include "platform/win32/Win32.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace VaVor;
using VaVorTest::ScopedLogDirectory;

// The log lines of the 36 entry points, as they are written when one is missing.
const struct {
    // Handed to WithholdEntries as it stands, so it has to match the name under which the core
    // gives out the entry point.
    const char* Name;
    // The whole text after the time stamp. The tabs belong to it, since Lines cuts only the stamp
    // and the line end.
    const char* Line;
} MissingEntryLines[] = {
    {"csmGetVersion", "Error : Live2D API _csmGetVersion@0\t\t\t\t\tを取得できませんでした"},
    {"csmGetLatestMocVersion", "Error : Live2D API _csmGetLatestMocVersion@0\t\t\tを取得できませんでした"},
    {"csmGetMocVersion", "Error : Live2D API _csmGetMocVersion@8\t\t\t\tを取得できませんでした"},
    {"csmGetLogFunction", "Error : Live2D API _csmGetLogFunction@0\t\t\t\tを取得できませんでした"},
    {"csmSetLogFunction", "Error : Live2D API _csmSetLogFunction@4\t\t\t\tを取得できませんでした"},
    {"csmReviveMocInPlace", "Error : Live2D API _csmReviveMocInPlace@8\t\t\t\tを取得できませんでした"},
    {"csmGetSizeofModel", "Error : Live2D API _csmGetSizeofModel@4\t\t\t\tを取得できませんでした"},
    {"csmInitializeModelInPlace",
     "Error : Live2D API _csmInitializeModelInPlace@12\t\tを取得できませんでした"},
    {"csmUpdateModel", "Error : Live2D API _csmUpdateModel@4\t\t\t\t\tを取得できませんでした"},
    {"csmReadCanvasInfo", "Error : Live2D API _csmReadCanvasInfo@16\t\t\t\tを取得できませんでした"},
    {"csmGetParameterCount", "Error : Live2D API _csmGetParameterCount@4\t\t\tを取得できませんでした"},
    {"csmGetParameterIds", "Error : Live2D API _csmGetParameterIds@4\t\t\t\tを取得できませんでした"},
    {"csmGetParameterMinimumValues",
     "Error : Live2D API _csmGetParameterMinimumValues@4\tを取得できませんでした"},
    {"csmGetParameterMaximumValues",
     "Error : Live2D API _csmGetParameterMaximumValues@4\tを取得できませんでした"},
    {"csmGetParameterDefaultValues",
     "Error : Live2D API _csmGetParameterDefaultValues@4\tを取得できませんでした"},
    {"csmGetParameterValues", "Error : Live2D API _csmGetParameterValues@4\t\t\tを取得できませんでした"},
    {"csmGetPartCount", "Error : Live2D API _csmGetPartCount@4\t\t\t\t\tを取得できませんでした"},
    {"csmGetPartIds", "Error : Live2D API _csmGetPartIds@4\t\t\t\t\tを取得できませんでした"},
    {"csmGetPartOpacities", "Error : Live2D API _csmGetPartOpacities@4\t\t\t\tを取得できませんでした"},
    {"csmGetPartParentPartIndices",
     "Error : Live2D API _csmGetPartParentPartIndices@4\t\tを取得できませんでした"},
    {"csmGetDrawableCount", "Error : Live2D API _csmGetDrawableCount@4\t\t\t\tを取得できませんでした"},
    {"csmGetDrawableIds", "Error : Live2D API _csmGetDrawableIds@4\t\t\t\tを取得できませんでした"},
    {"csmGetDrawableConstantFlags",
     "Error : Live2D API _csmGetDrawableConstantFlags@4\t\tを取得できませんでした"},
    {"csmGetDrawableDynamicFlags",
     "Error : Live2D API _csmGetDrawableDynamicFlags@4\t\tを取得できませんでした"},
    {"csmGetDrawableTextureIndices",
     "Error : Live2D API _csmGetDrawableTextureIndices@4\tを取得できませんでした"},
    {"csmGetDrawableDrawOrders", "Error : Live2D API _csmGetDrawableDrawOrders@4\t\tを取得できませんでした"},
    {"csmGetDrawableRenderOrders",
     "Error : Live2D API _csmGetDrawableRenderOrders@4\t\tを取得できませんでした"},
    {"csmGetDrawableOpacities", "Error : Live2D API _csmGetDrawableOpacities@4\t\t\tを取得できませんでした"},
    {"csmGetDrawableMaskCounts", "Error : Live2D API _csmGetDrawableMaskCounts@4\t\tを取得できませんでした"},
    {"csmGetDrawableMasks", "Error : Live2D API _csmGetDrawableMasks@4\t\t\t\tを取得できませんでした"},
    {"csmGetDrawableVertexCounts",
     "Error : Live2D API _csmGetDrawableVertexCounts@4\t\tを取得できませんでした"},
    {"csmGetDrawableVertexPositions",
     "Error : Live2D API _csmGetDrawableVertexPositions@4\tを取得できませんでした"},
    {"csmGetDrawableVertexUvs", "Error : Live2D API _csmGetDrawableVertexUvs@4\t\t\tを取得できませんでした"},
    {"csmGetDrawableIndexCounts",
     "Error : Live2D API _csmGetDrawableIndexCounts@4\t\tを取得できませんでした"},
    {"csmGetDrawableIndices", "Error : Live2D API _csmGetDrawableIndices@4\t\t\tを取得できませんでした"},
    {"csmResetDrawableDynamicFlags",
     "Error : Live2D API _csmResetDrawableDynamicFlags@4\tを取得できませんでした"}};

// Written once the core library is loaded and before its entry points are checked, so it also
// comes ahead of the error line when one of them is missing.
const char SuccessLine[] = "Live2DCubismCore.dll の読み込みに成功しました";

// Set as the call handler for each test of the fixture: starting and ending support may look the
// entry points up but not call them. ADD_FAILURE marks the test as failed and lets it run on, so
// TearDown still finds a normal state.
void CoreCalled(const char* name) {
    ADD_FAILURE() << "the core's entry point " << name << " was called";
}

// The lines of a piece of the log, each without its time stamp ("<ms>:") and line end.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // A last line without a line end runs to the end of the text; at then becomes size + 1 and
        // the loop ends.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Only the first colon counts. "12:Error : Live2D API" becomes "Error : Live2D API", with
        // the colon after "Error" kept; a line with no colon is taken whole.
        const std::size_t stamp = line.find(':');
        lines.push_back(stamp == std::string::npos ? line : line.substr(stamp + 1));
        at = end + 1;
    }
    return lines;
}

// An archive image with one member, as a pack text.
std::string MakePackText(const char* member, const std::string& contents) {
    VaVor::ARCHIVE_WRITE_ITEM item{member, 0, contents.data(), contents.size(), 0, 0, 0};
    VaVor::ARCHIVE_WRITE_OPTIONS options{};
    options.Codec = VaVor::ArchiveCodecNone;
    options.NameFormat = VaVor::CHAR_FORMAT_SHIFTJIS;
    // BuildArchiveImage allocates the image and the caller has to release it with MemFree.
    std::uint8_t* image = nullptr;
    std::uint64_t size = 0;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in
    // a function that returns a string.
    EXPECT_EQ(VaVor::BuildArchiveImage(&item, 1, &options, &image, &size), 0);
    // The vector takes a copy of the image, so the image can be released before the text is
    // returned.
    std::string text = ArchiveTest::LzPackText(std::vector<std::uint8_t>(image, image + size));
    VaVor::MemFree(image);
    return text;
}

// The core present (or not), a graphics kind and test-made pack texts for both Direct3D versions,
// all restored afterwards; support ends before.
class Live2DSupportTest : public testing::Test {
protected:
    // The program's own pack records are saved before they are overwritten, and the core is made
    // present with every entry point. A test that wants another state changes it before it calls
    // StartLive2DSupport.
    void SetUp() override {
        savedKind_ = GraphicsApiKind;
        // Kind 1 is Direct3D 9 and kind 2 is Direct3D 11; the arrays hold them at kind - 1.
        for (int kind = 1; kind <= 2; ++kind) {
            saved_[kind - 1] = *Live2DShaderPack(kind);
            // The pack keeps working on the string's own bytes and decodes them in place, so
            // texts_ must neither be resized nor destroyed while the record points at it.
            InitArchivePack(Live2DShaderPack(kind), texts_[kind - 1].data(), 1);
        }
        Live2DCore::Testing::SetCallHandler(&CoreCalled);
        Live2DCore::Testing::SetPresent(true);
        GraphicsApiKind = 2;
    }
    // Support is ended first, while the core and the test's packs are still there for it to
    // release. Putting the records back earlier would overwrite one whose buffer is still open.
    // Ending support that was never started, or that a test has already ended, returns 0 and does
    // nothing, so this fits every test.
    void TearDown() override {
        ShutdownLive2DSupport();
        Live2DCore::Testing::SetPresent(false);
        // An empty list gives all the entry points back; otherwise the names withheld by one test
        // would be missing in the next.
        Live2DCore::Testing::WithholdEntries({});
        Live2DCore::Testing::SetCallHandler(nullptr);
        for (int kind = 1; kind <= 2; ++kind) *Live2DShaderPack(kind) = saved_[kind - 1];
        GraphicsApiKind = savedKind_;
    }
    // The registration in the handle manager is a separate mark from Live2DSupport.Started, and
    // the two are checked side by side.
    static bool KindRegistered() { return ResKindManagers[RESHANDLE_KIND_LIVE2DMODEL].Registered != 0; }
    // Nothing of a start is left.
    static void ExpectNothingLeft() {
        // Every part is looked at by itself, because a failed start has to undo exactly the steps
        // it had reached, and Started alone would not show a part left behind.
        EXPECT_EQ(Live2DSupport.Started, 0);
        EXPECT_FALSE(KindRegistered());
        EXPECT_EQ(Live2DSupport.CoreModule, nullptr);
        // Asks the loader itself: a cleared CoreModule pointer would not prove that the library
        // was unloaded.
        EXPECT_EQ(Win32::GetModuleHandleW(u"Live2DCubismCore.dll"), nullptr);
        // Also holds after a start that stopped at a missing entry point, when other slots may
        // already have been filled.
        for (Win32::FARPROC entry : Live2DSupport.CoreApi) EXPECT_EQ(entry, nullptr);
        EXPECT_EQ(Live2DSupport.IdRegistry, nullptr);
        EXPECT_EQ(Live2DSupport.OpenPack, nullptr);
        EXPECT_EQ(JsonShared.True, nullptr);
        EXPECT_EQ(JsonShared.False, nullptr);
        EXPECT_EQ(JsonShared.Error, nullptr);
        EXPECT_EQ(JsonShared.Null, nullptr);
        EXPECT_EQ(JsonShared.EmptyNameList, nullptr);
        // Only the buffer has to be gone. The Decoded flag is left out on purpose, as it stays set
        // after the pack is closed.
        for (int kind = 1; kind <= 2; ++kind) EXPECT_EQ(Live2DShaderPack(kind)->Buffer, nullptr);
    }

    // Declared before texts_, so the log directory is in place before MakePackText runs for the
    // members below.
    ScopedLogDirectory log_;
    // The two packs differ in member name and contents, so a lookup shows which of them was
    // opened. Index 0 belongs to kind 1, index 1 to kind 2.
    std::string texts_[2] = {MakePackText("Live2DShader9.txt", "pack of Direct3D 9"),
                             MakePackText("Live2DShader11.txt", "pack of Direct3D 11")};

    // The packs as the program carries them, put back after the test.
    ARCHIVE_PACK saved_[2] = {};

private:
    int savedKind_ = 0;
};

// A missing core is no error worth a log line: the start answers -1 and says nothing. Deleting
// handles then fails, as the kind is not registered, while ending support still answers 0.
TEST_F(Live2DSupportTest, WithoutTheCoreSupportRemovesItselfSilently) {
    Live2DCore::Testing::SetPresent(false);
    EXPECT_EQ(StartLive2DSupport(), -1);
    // Searches for the word instead of asking for an empty log, so lines from other parts would
    // not disturb the test.
    EXPECT_EQ(log_.ReadLog().find("Live2D"), std::string::npos);
    ExpectNothingLeft();
    EXPECT_EQ(DeleteAllLive2DModelHandles(), -1);
    EXPECT_EQ(ShutdownLive2DSupport(), 0);
    ExpectNothingLeft();
}

TEST_F(Live2DSupportTest, ACompleteCoreOnDirect3D11OpensItsPackOnceAndEndsInOrder) {
    ASSERT_EQ(StartLive2DSupport(), 0);
    const std::string log = log_.ReadLog();
    // Must stop the test when it fails, since the next line reads element 0.
    ASSERT_EQ(Lines(log).size(), 1u);
    EXPECT_EQ(Lines(log)[0], SuccessLine);
    EXPECT_EQ(Live2DSupport.Started, 1);
    EXPECT_TRUE(KindRegistered());
    EXPECT_NE(Live2DSupport.CoreModule, nullptr);
    for (Win32::FARPROC entry : Live2DSupport.CoreApi) EXPECT_NE(entry, nullptr);
    // Compares addresses: OpenPack points at the pack record itself and is no copy, so opening and
    // closing change the record that Live2DShaderPack returns.
    ASSERT_EQ(Live2DSupport.OpenPack, Live2DShaderPack(2));
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
    ASSERT_EQ(GetArchivePackMember(Live2DSupport.OpenPack, "Live2DShader11.txt", &data, &size), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), "pack of Direct3D 11");
    EXPECT_NE(JsonShared.True, nullptr);
    EXPECT_NE(JsonShared.EmptyNameList, nullptr);
    EXPECT_NE(Live2DSupport.IdRegistry, nullptr);

    // A second start changes nothing.
    const std::uint8_t* image = Live2DSupport.OpenPack->Buffer;
    // A second start that built the shared values again would give another address here, and one
    // that loaded the core again would add a line to the log.
    D_JsonBoolean* sharedTrue = JsonShared.True;
    EXPECT_EQ(StartLive2DSupport(), 0);
    EXPECT_EQ(Live2DSupport.OpenPack->Buffer, image);
    EXPECT_EQ(JsonShared.True, sharedTrue);
    EXPECT_EQ(log_.ReadLog(), log);

    // A handle of kind 20 starts with its fixed values; the end releases everything in its order,
    // which the destructors of the model's object and of the framework's further object witness.
    static int modelDeleted, furtherDeleted;
    // The counters are static because a local class cannot use the automatic variables of its
    // function. They are set to 0 here because static values would outlive a repeated run of the
    // test.
    modelDeleted = furtherDeleted = 0;
    // Its destructor runs inside ShutdownLive2DSupport and looks at the global state at that
    // moment, which is how the order of the steps is tested: the model still sees the kind, the
    // core and the shared values.
    struct ModelObject : D_FrameworkObject {
        ~ModelObject() override {
            ++modelDeleted;
            EXPECT_TRUE(KindRegistered()) << "the handles go before the kind";
            EXPECT_NE(Live2DSupport.CoreModule, nullptr) << "and before the core is unloaded";
            EXPECT_NE(JsonShared.True, nullptr);
        }
    };
    // Sits near the other end of the order: by now the kind, the core, the shared values, the id
    // registry and the render-state holder are gone, and only the pack is still open.
    struct FurtherObject : D_FrameworkObject {
        ~FurtherObject() override {
            ++furtherDeleted;
            EXPECT_FALSE(KindRegistered());
            EXPECT_EQ(Live2DSupport.CoreModule, nullptr);
            EXPECT_EQ(JsonShared.Null, nullptr) << "the shared values go before";
            EXPECT_EQ(Live2DSupport.IdRegistry, nullptr) << "and the id registry";
            EXPECT_EQ(RenderStateHolder, nullptr) << "and the render-state holder";
            EXPECT_TRUE(Live2DSupport.OpenPack != nullptr && Live2DSupport.OpenPack->Buffer != nullptr)
                << "the pack goes last";
        }
    };
    const RESHANDLE handle = AddResHandle(RESHANDLE_KIND_LIVE2DMODEL, 0, -1);
    ASSERT_NE(handle, -1);
    // GetResRecord answers the general record; the cast is right only because the handle was made
    // with RESHANDLE_KIND_LIVE2DMODEL.
    auto* record = reinterpret_cast<LIVE2DMODEL_RECORD*>(GetResRecord(handle));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Value1, 0);
    EXPECT_EQ(record->Value2, 0);
    EXPECT_EQ(record->Factor1, 1.0f);
    EXPECT_EQ(record->Factor2, 1.0f);
    EXPECT_EQ(record->Value3, 0);
    EXPECT_EQ(record->Index, -1);
    EXPECT_EQ(record->Model, nullptr);
    // The record owns the object from here on: deleting the handle deletes the model, so the test
    // must not delete it itself.
    record->Model = NewFrameworkObject<ModelObject>(VA_FILE, __LINE__);
    // Without an object in the holder, the check in FurtherObject that it is null would pass even
    // if the holder were never released.
    RenderStateHolder = NewFrameworkObject<D_CubismRenderState_VaVor>(VA_FILE, __LINE__);
    FurtherFrameworkObject = NewFrameworkObject<FurtherObject>(VA_FILE, __LINE__);
    // Runs both destructors above. The counters then show that each object was deleted exactly
    // once, neither leaked nor deleted twice.
    EXPECT_EQ(ShutdownLive2DSupport(), 0);
    EXPECT_EQ(modelDeleted, 1);
    EXPECT_EQ(furtherDeleted, 1);
    EXPECT_EQ(FurtherFrameworkObject, nullptr);
    ExpectNothingLeft();
    EXPECT_EQ(DeleteAllLive2DModelHandles(), -1);
    EXPECT_EQ(ShutdownLive2DSupport(), 0) << "a second end finds nothing";
    ExpectNothingLeft();

    // The text was decoded in place once: the next start finds the flag set and opens the pack
    // from the bytes already there (decoding them again as Base64 would fail).
    EXPECT_EQ(Live2DShaderPack(2)->Decoded, 1);
    // MakePackText gives the same text for the same input, so a difference in the first six bytes
    // means that texts_[1] was overwritten by the decoding.
    EXPECT_NE(
        std::memcmp(texts_[1].data(), MakePackText("Live2DShader11.txt", "pack of Direct3D 11").data(), 6),
        0);
    ASSERT_EQ(StartLive2DSupport(), 0);
    EXPECT_EQ(GetArchivePackMember(Live2DSupport.OpenPack, "Live2DShader11.txt", &data, &size), 0);
}

// Works on saved_, because SetUp has replaced the program's own records with the test's packs.
// Support is not started; the packs are opened directly.
TEST_F(Live2DSupportTest, TheEmbeddedPacksAreArchiveImages) {
    const char* members[] = {"Live2D_SetupMask.vso", "Live2D_Normal.pso", "Live2D_MaskedInverted_PMA.pso"};
    for (int i = 0; i < 2; ++i) {
        // A reference, so that opening changes the saved record itself. The text is decoded in
        // place, and TearDown must put back a record whose Decoded flag says so; from an untouched
        // copy the next opening would decode the bytes a second time.
        ARCHIVE_PACK& pack = saved_[i];
        ASSERT_EQ(OpenArchivePack(&pack), 0) << i;
        for (const char* member : members) {
            const std::uint8_t* data = nullptr;
            std::uint64_t size = 0;
            EXPECT_EQ(GetArchivePackMember(&pack, member, &data, &size), 0) << member;
            EXPECT_GT(size, 0u);
        }
        // Closed before TearDown copies the record back, so the program's record does not return
        // with an open buffer.
        CloseArchivePack(&pack);
    }
}

TEST_F(Live2DSupportTest, Direct3D9OpensItsOwnPack) {
    // Has to be set before the start, which chooses the pack by this value.
    GraphicsApiKind = 1;
    ASSERT_EQ(StartLive2DSupport(), 0);
    EXPECT_EQ(Live2DSupport.OpenPack, Live2DShaderPack(1));
    // Null for both results only asks whether the member exists.
    EXPECT_EQ(GetArchivePackMember(Live2DSupport.OpenPack, "Live2DShader9.txt", nullptr, nullptr), 0);
    EXPECT_EQ(Live2DShaderPack(2)->Decoded, 0) << "the other text stays as it is";
}

// Runs a whole start for each entry point with just that one withheld. The start must load the
// core, log success, name the missing entry point and then undo everything, so that the next round
// begins from nothing.
TEST_F(Live2DSupportTest, EachMissingEntryPointLogsItsOwnLineAndUnloadsTheCore) {
    for (const auto& entry : MissingEntryLines) {
        const char* names[] = {entry.Name};
        // Replaces the list of the round before. If the names piled up, every later round would
        // name csmGetVersion, the first in the table.
        Live2DCore::Testing::WithholdEntries(names);
        // The log keeps growing over the rounds, so only the part after this length belongs to the
        // current one.
        const std::size_t before = log_.ReadLog().size();
        EXPECT_EQ(StartLive2DSupport(), -1) << entry.Name;
        const std::vector<std::string> lines = Lines(log_.ReadLog().substr(before));
        ASSERT_EQ(lines.size(), 2u) << entry.Name;
        EXPECT_EQ(lines[0], SuccessLine);
        EXPECT_EQ(lines[1], entry.Line);
        ExpectNothingLeft();
    }
    // Of several missing entries only the first in the table's order is named.
    const char* two[] = {"csmUpdateModel", "csmGetVersion"};
    // The names are given against the table's order, csmUpdateModel first. That csmGetVersion is
    // reported shows that the table decides and not the order of withholding.
    Live2DCore::Testing::WithholdEntries(two);
    const std::size_t before = log_.ReadLog().size();
    EXPECT_EQ(StartLive2DSupport(), -1);
    const std::vector<std::string> lines = Lines(log_.ReadLog().substr(before));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], MissingEntryLines[0].Line);
}

TEST_F(Live2DSupportTest, SoftwareDrawingAndADamagedPackRemoveSupportAgain) {
    // Kind 0 has no shader pack. The start sees this only after the core is loaded, so it has to
    // unload a complete core again.
    GraphicsApiKind = 0;
    EXPECT_EQ(StartLive2DSupport(), -1);
    const std::vector<std::string> lines = Lines(log_.ReadLog());
    ASSERT_EQ(lines.size(), 1u) << "the core loads whole before the software drawing is seen";
    EXPECT_EQ(lines[0], SuccessLine);
    ExpectNothingLeft();

    // Not Base64; Base64 of a damaged LZ stream; an LZ stream of bytes that are no archive.
    std::vector<std::string> damaged = {"!!not a pack!!", ArchiveTest::PackText({1, 2, 3, 4, 5, 6, 7, 8}),
                                        ArchiveTest::LzPackText(std::vector<std::uint8_t>(300, 7))};
    // Back to Direct3D 11, as with kind 0 the start would fail for the wrong reason and the
    // damaged packs would not be reached.
    GraphicsApiKind = 2;
    // By reference and not const, because the pack is given the string's own bytes to work on.
    for (std::string& text : damaged) {
        InitArchivePack(Live2DShaderPack(2), text.data(), 1);
        EXPECT_EQ(StartLive2DSupport(), -1) << text;
        ExpectNothingLeft();
    }
}

// ---- The framework's classes ----

TEST(Live2DFrameworkTest, StringsHoldShortTextsInlineAndHashThem) {
    // The memory total is global, so only the differences from this value mean anything.
    const std::uint32_t before = MemGetTotal();
    {
        // 62 characters are the most that fit inline; the 63rd, tried below, moves the text to a
        // heap block of 63 + 1 = 64 bytes.
        D_csmString inlineText(std::string(62, 'a').c_str());
        EXPECT_FALSE(inlineText.HoldsHeapBlock());
        EXPECT_EQ(inlineText.Length(), 62);
        EXPECT_EQ(MemGetTotal(), before);
        D_csmString heapText(std::string(63, 'a').c_str());
        EXPECT_TRUE(heapText.HoldsHeapBlock());
        EXPECT_EQ(MemGetTotal(), before + 64) << "a block of length + 1";
        EXPECT_TRUE(heapText == std::string(63, 'a').c_str());
        EXPECT_EQ(std::string(heapText.GetRawText()), std::string(63, 'a'));
        // A copy owns blocks of its own.
        D_csmString copy;
        copy = heapText;
        // Two blocks of 64 bytes. Sharing one block would leave the total at 64, and emptying
        // heapText below would then also change the copy.
        EXPECT_EQ(MemGetTotal(), before + 128);
        heapText = "";
        EXPECT_EQ(heapText.Length(), 0);
        EXPECT_EQ(heapText.Hash(), 0);
        EXPECT_EQ(std::string(copy.GetRawText()), std::string(63, 'a'));
    }
    // Both strings have left their scope, so a total back at its start shows that their
    // destructors released the blocks.
    EXPECT_EQ(MemGetTotal(), before);

    // Hashes: the sum of byte i times 31^i, bytes signed, wrapping at 32 bits; -1 becomes -2.
    auto model = [](const std::string& text) {
        // Worked out in 64 bits, with the power cut to 32 bits at each step. A product is then at
        // most 128 * 2^32 = 2^39, far from overflowing, and the low 32 bits of the sum stay right.
        std::int64_t sum = 0, power = 1;
        for (char c : text) {
            // Whether plain char is signed depends on the platform; the cast fixes it, so that
            // \xFF counts as -1 everywhere.
            sum += static_cast<std::int64_t>(static_cast<signed char>(c)) * power;
            power = power * 31 % (std::int64_t{1} << 32);
        }
        const auto wrapped = static_cast<std::int32_t>(static_cast<std::uint32_t>(sum & 0xFFFFFFFF));
        return wrapped == -1 ? -2 : wrapped;
    };
    // "abc" is 97 + 98 * 31 + 99 * 961 = 98274. The single byte \xFF sums to -1 and so gives -2.
    // Forty letters z go far past 32 bits and test the wrapping.
    const struct {
        std::string Text;
        int Hash;
    } cases[] = {{"abc", 98274},
                 {"", 0},
                 {"\xFF", -2},
                 {std::string(40, 'z'), model(std::string(40, 'z'))},
                 {"D_JsonNullValue", model("D_JsonNullValue")}};
    for (const auto& c : cases) EXPECT_EQ(D_csmString(c.Text.c_str()).Hash(), c.Hash) << c.Text;
    EXPECT_EQ(D_csmString().Hash(), 0);
}

TEST(Live2DFrameworkTest, NarrowAndWideFormsAreConvertedOnce) {
    ScopedLogDirectory log; // UTF-8 as the narrow format
    D_csmString text("日本語");
    // Kept to compare addresses: a second call that converted again could return another buffer.
    const char* narrow = text.GetNarrowText();
    EXPECT_STREQ(narrow, "日本語");
    EXPECT_EQ(text.GetNarrowText(), narrow) << "converted once";
    // Longer than the 62 characters held inline, so both conversions are also tried on a text in a
    // heap block.
    const std::string longText(100, 'q');
    D_csmString longString(longText.c_str());
    EXPECT_STREQ(longString.GetNarrowText(), longText.c_str());
    // The wide form is in 16-bit units, whatever the size of wchar_t on the platform, and is
    // therefore read as char16_t.
    const auto* wide = static_cast<const char16_t*>(longString.GetWideText());
    EXPECT_TRUE(std::u16string(wide) == std::u16string(100, u'q'));
    // The assignment has to drop the converted form kept from before, or the old text would be
    // returned.
    text = "x";
    EXPECT_STREQ(text.GetNarrowText(), "x") << "a new text is converted anew";
}

TEST(Live2DFrameworkTest, JsonValuesAndTheirSharedInstances) {
    ReleaseJsonSharedValues(); // never created: nothing happens
    CreateJsonSharedValues();
    ASSERT_NE(JsonShared.True, nullptr);
    ASSERT_NE(JsonShared.Error, nullptr);
    EXPECT_STREQ(JsonShared.True->GetRawText(), "true");
    EXPECT_STREQ(JsonShared.False->GetRawText(), "false");
    EXPECT_STREQ(JsonShared.Null->GetRawText(), "D_JsonNullValue");
    EXPECT_STREQ(JsonShared.Error->GetRawText(), "ERROR");
    EXPECT_EQ(JsonShared.EmptyNameList->Count(), 0);
    // The mark tells the instances held by JsonShared from values made one by one, such as the
    // string below, which its maker has to delete.
    EXPECT_TRUE(JsonShared.True->IsShared());
    EXPECT_TRUE(JsonShared.False->IsShared());
    EXPECT_TRUE(JsonShared.Null->IsShared());
    EXPECT_TRUE(JsonShared.Error->IsShared());
    EXPECT_TRUE(JsonShared.True->AsBoolean(false));
    EXPECT_TRUE(JsonShared.False->EqualsBoolean(false));

    D_JsonString* text = NewFrameworkObject<D_JsonString>(VA_FILE, __LINE__, "abc");
    ASSERT_NE(text, nullptr);
    EXPECT_FALSE(text->IsShared());
    EXPECT_TRUE(text->IsStringValue());
    EXPECT_FALSE(text->IsErrorValue());
    EXPECT_TRUE(text->EqualsText("abc"));
    // A longer text with the same beginning and, next, one of equal length with another last
    // letter: neither the prefix nor the length alone may decide.
    EXPECT_FALSE(text->EqualsText("abcd"));
    EXPECT_FALSE(text->EqualsText("abd"));
    EXPECT_TRUE(text->EqualsString(D_csmString("abc")));
    EXPECT_FALSE(JsonShared.Null->EqualsText("D_JsonNullValue")) << "only string values compare texts";
    // "abc" is no integer value, so the caller's default comes back.
    EXPECT_EQ(text->AsInteger(7), 7);
    // A value without names answers the shared empty list instead of null, so callers can ask for
    // its count without a check.
    EXPECT_EQ(text->GetNameList(), JsonShared.EmptyNameList);
    // A type mismatch answers the shared error value with its message; a non-error value's
    // SetErrorText answers it unchanged.
    D_JsonValue& mismatch = text->Unnamed13(0);
    // There is one error value for all mismatches. Its text "ERROR" from above is replaced by the
    // message, which stays until another error writes over it.
    EXPECT_EQ(&mismatch, JsonShared.Error);
    EXPECT_STREQ(mismatch.GetRawText(), "D_JsonError:type mismatch");
    EXPECT_EQ(&text->SetErrorText("other"), JsonShared.Error);
    EXPECT_STREQ(JsonShared.Error->GetRawText(), "D_JsonError:type mismatch");
    DeleteFrameworkObject(text);

    ReleaseJsonSharedValues();
    EXPECT_EQ(JsonShared.True, nullptr);
    EXPECT_EQ(JsonShared.EmptyNameList, nullptr);
    ReleaseJsonSharedValues(); // a second release does nothing
    EXPECT_EQ(JsonShared.Error, nullptr);

    D_CubismIdRegistry* registry = CreateIdRegistry();
    ASSERT_NE(registry, nullptr);
    // The empty entry table takes no memory: none of its pages is written.
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounded up to a page boundary, as mincore demands an aligned start. With pages of 4096
    // bytes, 0x10010 becomes 0x11000. The end is rounded down, so only pages lying wholly inside
    // the table are asked about, none shared with neighbouring data.
    const auto first = (reinterpret_cast<std::uintptr_t>(registry->Entries) + page - 1) / page * page;
    const auto end =
        reinterpret_cast<std::uintptr_t>(registry->Entries + CubismIdRegistryCapacity) / page * page;
    std::vector<unsigned char> resident((end - first) / page);
    ASSERT_EQ(mincore(reinterpret_cast<void*>(first), end - first, resident.data()), 0);
    // mincore fills one byte per page, and its lowest bit says whether the page is in memory.
    EXPECT_EQ(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }), 0);
    EXPECT_EQ(registry->Count, 0);
    // Read only after the pages were counted, because reading an entry could itself bring its page
    // into memory.
    EXPECT_EQ(registry->Entries[CubismIdRegistryCapacity - 1], nullptr);
    ReleaseIdRegistry(registry);
    ReleaseIdRegistry(nullptr);
    ReleaseFrameworkObjects(); // none present
}

} // namespace
