// Drawing of key inputs with the graphics core running (software drawing) and
// the committed test face: text with selection and caret, the composition with
// the candidate window, wrapping inside the draw area, and an empty area.
#include "VaFont.h"
#include "VaGraphicsTestSupport.h"
#include "VaImage.h"
#include "VaMemory.h"
#include "VaTextInput.h"
#include "platform/gdi_text/GdiText.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace VaGraphicsTest;

using VaGraphicsTest::TestFacePath;

// A candidate list in the input method's layout: header, offsets, then the strings.
std::vector<unsigned char> CandidateList(const std::vector<std::u16string>& items, std::uint32_t selection) {
    const std::uint32_t count = static_cast<std::uint32_t>(items.size());
    std::vector<unsigned char> bytes(24 + 4 * items.size());
    auto put = [&](std::size_t at, std::uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); };
    put(8, count);
    put(12, selection);
    for (std::uint32_t i = 0; i < count; ++i) {
        put(24 + 4 * i, static_cast<std::uint32_t>(bytes.size()));
        for (char16_t unit : items[i]) {
            bytes.push_back(static_cast<unsigned char>(unit & 255));
            bytes.push_back(static_cast<unsigned char>(unit >> 8));
        }
        bytes.push_back(0);
        bytes.push_back(0);
    }
    put(0, static_cast<std::uint32_t>(bytes.size()));
    return bytes;
}

class VaTextInputDraw : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        ASSERT_EQ(Win32::AddFontResourceExW(TestFacePath().c_str(), Win32::FR_PRIVATE, nullptr), 1);
        font_ = CreateFontToHandle("Zolk Test Sans", 16, 5, DA_VIDOZOVA_NORMAL, 7, 0, 0, -1);
        ASSERT_GT(font_, 0);
        CharInputState.FontHandle = font_;
        SetDefaultKeyInputColors();
    }
    void TearDown() override {
        ReleaseAllKeyInputs();
        FreeCandidateList();
        std::memset(CharInputState.CompositionText, 0, sizeof CharInputState.CompositionText);
        CharInputState.FontHandle = -1;
        DeleteAllFonts();
        Win32::RemoveFontResourceExW(TestFacePath().c_str(), Win32::FR_PRIVATE, nullptr);
        GraphicsTest::TearDown();
    }
    int font_ = -1;
};

// The texts use only letters the test face holds (H, i, o, A, V, space, あ, 漢); digits,
// ':' and '/' of the candidate window show as the face's empty box.
TEST_F(VaTextInputDraw, SelectionAndCaret) {
    const int target = MakeTarget(120, 28);
    SetClipArea(0, 0, 120, 28);
    const int handle = CreateKeyInputHandle(40, 1, 0, 0);
    ASSERT_GT(handle, 0);
    ASSERT_EQ(SetKeyInputTextWide(u"HiAVo Hi", handle), 0);
    ASSERT_EQ(ActivateKeyInput(handle), 0);
    // "AVo" selected with Shift from the left, the cursor at its end.
    KEYINPUT_RECORD* r = LookupKeyInput(handle);
    r->SelectStart = 2;
    r->SelectEnd = 5;
    r->Cursor = 5;
    // A green caret, to tell it from the white selection beside it; the other colours stay.
    const std::uint64_t none = ~std::uint64_t{0};
    ASSERT_EQ(SetKeyInputColors(none, PackScreenColor(0, 255, 0), none, none, none, none, none, none, none,
                                none, none, none, none, none, none, none, none),
              0);
    ASSERT_EQ(DrawKeyInputText(4, 4, handle, 1), 0);
    ExpectMatchesGolden(ReadGraph(target), "keyinput_selection");
}

TEST_F(VaTextInputDraw, CompositionWrapsToTheAreaEdgeWithItsCandidateWindow) {
    const int target = MakeTarget(120, 140);
    SetClipArea(0, 0, 120, 140);
    const int handle = CreateKeyInputHandle(40, 1, 0, 0);
    ASSERT_GT(handle, 0);
    ASSERT_EQ(SetKeyInputTextWide(u"Hi", handle), 0);
    ASSERT_EQ(ActivateKeyInput(handle), 0);
    // A composition of three characters at the caret, the last one being converted, with the
    // composition cursor before it; nine candidates with the seventh chosen.
    CharInputState.ImeAttached = 1;
    CharInputState.ImeOpenStatus = 1;
    std::memcpy(CharInputState.CompositionText, u"あ漢A", 8);
    CharInputState.CompositionCursor = 2;
    CharInputState.Attributes[2] = 1;
    CharInputState.AttributeLength = 3;
    const std::vector<unsigned char> list =
        CandidateList({u"A", u"V", u"H", u"i", u"o", u"HA", u"iV", u"oo", u"AVA"}, 6);
    CharInputState.CandidateList = static_cast<unsigned char*>(VA_MEMALLOC(list.size()));
    std::memcpy(CharInputState.CandidateList, list.data(), list.size());
    CharInputState.CandidateListSize = static_cast<int>(list.size());

    ASSERT_EQ(DrawKeyInputText(70, 4, handle, 1), 0);
    ExpectMatchesGolden(ReadGraph(target), "keyinput_composition");
}

TEST_F(VaTextInputDraw, LongTextWrapsToTheStartAndScrollsToTheCaret) {
    const int target = MakeTarget(120, 60);
    SetClipArea(10, 0, 110, 60);
    const int handle = CreateKeyInputHandle(80, 1, 0, 0, 0, 1);
    ASSERT_GT(handle, 0);
    ASSERT_EQ(SetKeyInputTextWide(u"HiHo AVAV Hi\nooHH iiAA VoVo HiHo", handle), 0);
    ASSERT_EQ(ActivateKeyInput(handle), 0);
    // Rows start at x 30 (the start x, not the area's left edge); the caret at the end is kept in view.
    ASSERT_EQ(DrawKeyInputText(30, 2, handle, 0), 0);
    EXPECT_GT(LookupKeyInput(handle)->FirstDrawn, 0);
    ExpectMatchesGolden(ReadGraph(target), "keyinput_wrap");
}

TEST_F(VaTextInputDraw, EmptyAreaOrEndedInputDrawsNothing) {
    MakeTarget(40, 40);
    const int handle = CreateKeyInputHandle(8, 1, 0, 0);
    ASSERT_EQ(ActivateKeyInput(handle), 0);
    SetClipArea(10, 0, 10, 40);
    EXPECT_EQ(DrawKeyInputText(0, 0, handle, 0), -1);
    SetClipArea(0, 0, 40, 40);
    PushInputChar(27);
    ProcessActiveKeyInput();
    EXPECT_EQ(QueryKeyInputStatus(handle), 2);
    EXPECT_EQ(DrawKeyInputText(0, 0, handle, 0), -1);
}

} // namespace
