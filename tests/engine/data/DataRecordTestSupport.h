#pragma once

// Shared fixture of the game-data record tests: a fresh folder to write files into, the
// message boxes and error reports of the readers recorded instead of shown, and the
// languages restored afterwards. The forms every writer is tried in are listed once.

#include "data/DatWriteOptions.h"
#include "data/DataErrorReport.h"
#include "data/DataMessageBox.h"
#include "data/TextEncoding.h"
#include "translation/MessageTranslation.h"

#include "tests/Library/Main/VaFileTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace DataRecordTest {

struct ShownBox {
    std::u16string Text;
    std::u16string Caption;
    std::uint32_t Type;
};

inline std::vector<ShownBox> g_ShownBoxes;
inline std::vector<std::string> g_ReportedErrors;

// Every message a reader shows must be a row of the message table.
inline int RecordBox(const std::u16string& text, const std::u16string& caption, std::uint32_t type) {
    EXPECT_EQ(text.find(kUiTextErrorStringW), std::u16string::npos) << "untranslated message";
    EXPECT_EQ(caption.find(kUiTextErrorStringW), std::u16string::npos) << "untranslated caption";
    g_ShownBoxes.push_back({text, caption, type});
    return 1;
}

inline void RecordError(int, const std::string& line1, const std::string&, const std::string&) {
    EXPECT_EQ(line1.find(kUiTextErrorString), std::string::npos) << "untranslated error";
    g_ReportedErrors.push_back(line1);
}

class DataFileTest : public VaVorTest::FileLayerTest {
protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        savedBox_ = g_DataMessageBox;
        savedReporter_ = g_DataReports.Report;
        savedDataLanguage_ = g_DataLanguage;
        savedUiLanguage_ = g_UiLanguage;
        g_DataMessageBox = RecordBox;
        g_DataReports.Report = RecordError;
        g_ShownBoxes.clear();
        g_ReportedErrors.clear();
        g_DataLanguage = 1;
    }
    void TearDown() override {
        g_DataMessageBox = savedBox_;
        g_DataReports.Report = savedReporter_;
        g_DataLanguage = savedDataLanguage_;
        g_UiLanguage = savedUiLanguage_;
        FileLayerTest::TearDown();
    }

    // Writes bytes as a file of the folder and returns its path.
    std::string Put(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::filesystem::path path = Folder() / name;
        WriteBytes(path, std::vector<unsigned char>(bytes.begin(), bytes.end()));
        return path.string();
    }

private:
    DataMessageBoxFunction savedBox_ = nullptr;
    decltype(DataReportTable::Report) savedReporter_ = nullptr;
    std::int32_t savedDataLanguage_ = 1;
    std::int32_t savedUiLanguage_ = 1;
};

// Every form a writer can produce, in both encodings.
struct FormCase {
    const char* Name;
    DatFileForm Form;
    std::uint8_t Seeds[3];
    bool Utf8;
};

inline const FormCase AllForms[] = {
    {"PlainNoSeedUtf8", DatFileForm::Plain, {0, 0, 0}, true},
    {"PlainNoSeedCp932", DatFileForm::Plain, {0, 0, 0}, false},
    {"PlainChecksummedUtf8", DatFileForm::Plain, {7, 0, 0}, true},
    {"PlainChecksummedCp932", DatFileForm::Plain, {7, 0, 0}, false},
    {"ScrambledUtf8", DatFileForm::Scrambled, {0x31, 0xA2, 0x07}, true},
    {"ScrambledCp932", DatFileForm::Scrambled, {0x31, 0xA2, 0x07}, false},
    {"ProtectedUtf8", DatFileForm::Protected, {0x55, 0x02, 0xF0}, true},
    {"ProtectedCp932", DatFileForm::Protected, {0x55, 0x02, 0xF0}, false},
};

inline DatWriteOptions OptionsFor(const FormCase& form) {
    DatWriteOptions options;
    options.Form = form.Form;
    for (int i = 0; i < 3; ++i) options.Seeds[i] = form.Seeds[i];
    options.Utf8 = form.Utf8;
    if (form.Form == DatFileForm::Protected) {
        options.ProtectedKey = 0x2A;
        options.ProtectedExtra = {1, 2, 3};
    }
    return options;
}

inline std::string FormName(const testing::TestParamInfo<FormCase>& info) {
    return info.param.Name;
}

// Texts that exercise the code-page conversion (all in code page 932).
inline const char* const kJapaneseName = "テストの名前・漢字";
inline const char* const kJapaneseText = "はじめまして、世界！";

} // namespace DataRecordTest
