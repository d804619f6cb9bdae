// The Live2D framework's utility classes (see the header).
#include "VaLive2DFramework.h"

#include "VaBase.h"
#include "VaChar.h"
#include "VaCharString.h"

#include <cstring>

namespace VaVor {

// Provides the string, JSON value and id registry classes that Live2D support builds on, with the
// shared objects behind them. A string keeps its UTF-8 text inline or in a heap block and converts
// it to the narrow and wide encodings on demand, caching each result until the text changes. The
// JSON base class answers every query with a neutral default or the shared error, and the derived
// classes replace the answers that fit their type. CreateJsonSharedValues must run before code
// relies on the shared values, and ReleaseJsonSharedValues ends their life.
D_JsonSharedValues JsonShared{};
D_CubismRenderState_VaVor* RenderStateHolder = nullptr;
D_FrameworkObject* FurtherFrameworkObject = nullptr;

void DeleteFrameworkObject(D_FrameworkObject* object) {
    DestroyFrameworkObject(object);
}

// ---- D_csmString ----

int HashFrameworkText(const char* text, int length) {
    // From the terminator (which adds 0) back to the first byte, in wrapping 32-bit arithmetic.
    std::uint32_t hash = 0;
    // Bytes count as signed, so those from 0x80 up enter as negative numbers. For "ab" the loop
    // gives 98, then 98 * 31 + 97 = 3135.
    for (int i = length - 1; i >= 0; --i)
        hash = hash * 31u +
               static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(text[i])));
    const auto result = static_cast<std::int32_t>(hash);
    // The result is never -1: the single byte 0xFF hashes to -1 and is returned as -2.
    return result == -1 ? -2 : result;
}

D_csmString::D_csmString() = default;

D_csmString::D_csmString(const char* text) {
    *this = text;
}

D_csmString::D_csmString(const D_csmString& other) {
    *this = other;
}

D_csmString::~D_csmString() {
    ReleaseBlocks();
}

// Leaves length_, hash_ and inline_ as they are; Clear resets those itself.
void D_csmString::ReleaseBlocks() {
    if (textBlock_ != nullptr) MemFree(textBlock_);
    textBlock_ = nullptr;
    DropCachedForms();
}

// Has to follow every change of the text, because GetNarrowText and GetWideText trust the valid
// flags and would go on returning the old text.
void D_csmString::DropCachedForms() {
    narrowValid_ = 0;
    if (narrowBlock_ != nullptr) MemFree(narrowBlock_);
    narrowBlock_ = nullptr;
    narrowSize_ = 0;
    narrowInline_[0] = 0;
    wideValid_ = 0;
    if (wideBlock_ != nullptr) MemFree(wideBlock_);
    wideBlock_ = nullptr;
    wideSize_ = 0;
    wideInline_[0] = 0;
}

// Expects a cleared string: a length of 0 or less returns without touching anything, and
// textBlock_ is overwritten without being freed. The text must not lie in this string's own
// buffers, which Clear has already emptied.
void D_csmString::Store(const char* text, int length) {
    if (length <= 0) return;
    if (length < InlineLimit) {
        CopyBytes(inline_, text, static_cast<std::size_t>(length));
        inline_[length] = 0;
        textBlock_ = nullptr;
    } else {
        auto* block = static_cast<char*>(VA_MEMALLOC(static_cast<std::size_t>(length) + 1));
        // Without its block the string stays empty rather than claim a text it does not hold.
        if (block == nullptr) {
            length_ = 0;
            hash_ = 0;
            DropCachedForms();
            return;
        }
        CopyBytes(block, text, static_cast<std::size_t>(length));
        block[length] = 0;
        textBlock_ = block;
    }
    length_ = length;
    hash_ = HashFrameworkText(text, length);
    DropCachedForms();
}

void D_csmString::Clear() {
    // An already empty string keeps its cached forms, which are still right for empty text.
    if (textBlock_ == nullptr && inline_[0] == 0 && length_ == 0) return;
    ReleaseBlocks();
    length_ = 0;
    hash_ = 0;
    inline_[0] = 0;
}

D_csmString& D_csmString::operator=(const char* text) {
    Clear();
    if (text != nullptr) Store(text, GetTextLength(CHAR_FORMAT_UTF8, text));
    return *this;
}

D_csmString& D_csmString::operator=(const D_csmString& other) {
    // Without this test, Clear would destroy the text about to be copied.
    if (this == &other) return *this;
    Clear();
    Store(other.GetRawText(), other.length_);
    // The lengths differ only when Store could not get its block; the string is then empty and
    // must not take over the other's hash or cached forms.
    if (length_ != other.length_) return *this;
    // The cached forms come along, in blocks of the target's own.
    hash_ = other.hash_;
    narrowSize_ = other.narrowSize_;
    std::memcpy(narrowInline_, other.narrowInline_, sizeof narrowInline_);
    if (other.narrowBlock_ != nullptr) {
        narrowBlock_ = static_cast<char*>(VA_MEMALLOC(static_cast<std::size_t>(narrowSize_) + 1));
        if (narrowBlock_ != nullptr)
            CopyBytes(narrowBlock_, other.narrowBlock_, static_cast<std::size_t>(narrowSize_) + 1);
    }
    // If the source had a block and the copy could not get one, the form is marked invalid and
    // GetNarrowText converts it afresh. The wide form follows the same rule below.
    narrowValid_ = narrowBlock_ != nullptr || other.narrowBlock_ == nullptr ? other.narrowValid_ : 0;
    wideSize_ = other.wideSize_;
    std::memcpy(wideInline_, other.wideInline_, sizeof wideInline_);
    if (other.wideBlock_ != nullptr) {
        wideBlock_ = static_cast<char*>(VA_MEMALLOC(static_cast<std::size_t>(wideSize_) + 1));
        if (wideBlock_ != nullptr)
            CopyBytes(wideBlock_, other.wideBlock_, static_cast<std::size_t>(wideSize_) + 1);
    }
    wideValid_ = wideBlock_ != nullptr || other.wideBlock_ == nullptr ? other.wideValid_ : 0;
    return *this;
}

const char* D_csmString::GetRawText() const {
    // Must use the same limit as Store, since the length alone tells which buffer holds the text.
    return length_ < InlineLimit ? inline_ : textBlock_;
}

const char* D_csmString::GetNarrowText() {
    if (!narrowValid_) {
        if (NarrowCharFormat == 0) SetDefaultTextEncodings();
        // The call without a buffer only measures. Its count includes the terminator, so "abc" in
        // a single-byte encoding gives 4 and narrowSize_ becomes 3.
        const int bytes =
            ConvertTextEncoding(GetRawText(), -1, CHAR_FORMAT_UTF8, nullptr, 0, NarrowCharFormat);
        narrowSize_ = bytes - 1;
        if (narrowSize_ < InlineLimit) {
            narrowBlock_ = nullptr;
            ConvertTextEncoding(GetRawText(), -1, CHAR_FORMAT_UTF8, narrowInline_, sizeof narrowInline_,
                                NarrowCharFormat);
        } else {
            narrowBlock_ = static_cast<char*>(VA_MEMALLOC(static_cast<std::size_t>(narrowSize_) + 1));
            if (narrowBlock_ != nullptr)
                ConvertTextEncoding(GetRawText(), -1, CHAR_FORMAT_UTF8, narrowBlock_, narrowSize_ + 1,
                                    NarrowCharFormat);
        }
        narrowValid_ = 1;
    }
    return narrowSize_ < InlineLimit ? narrowInline_ : narrowBlock_;
}

const void* D_csmString::GetWideText() {
    constexpr int WideInlineLimit = 127;
    if (!wideValid_) {
        if (WideCharFormat == 0) SetDefaultTextEncodings();
        const int bytes = ConvertTextEncoding(GetRawText(), -1, CHAR_FORMAT_UTF8, nullptr, 0, WideCharFormat);
        // Counts bytes, not characters, and takes off just one whatever the terminator's width.
        // With two-byte units "ab" measures 6 and is kept as 5, so wideSize_ + 1 is again the full
        // size to allocate and convert.
        wideSize_ = bytes - 1;
        if (wideSize_ < WideInlineLimit) {
            wideBlock_ = nullptr;
            ConvertTextEncoding(GetRawText(), -1, CHAR_FORMAT_UTF8, wideInline_, sizeof wideInline_,
                                WideCharFormat);
        } else {
            wideBlock_ = static_cast<char*>(VA_MEMALLOC(static_cast<std::size_t>(wideSize_) + 1));
            if (wideBlock_ != nullptr)
                ConvertTextEncoding(GetRawText(), -1, CHAR_FORMAT_UTF8, wideBlock_, wideSize_ + 1,
                                    WideCharFormat);
        }
        wideValid_ = 1;
    }
    // The limit here must match the one used when converting, as it decides which buffer was
    // filled.
    return wideSize_ < WideInlineLimit ? static_cast<const void*>(wideInline_) : wideBlock_;
}

bool D_csmString::operator==(const char* text) const {
    if (text == nullptr || length_ != GetTextLength(CHAR_FORMAT_UTF8, text)) return false;
    const char* own = GetRawText();
    for (int i = length_ - 1; i >= 0; --i)
        if (own[i] != text[i]) return false;
    return true;
}

bool D_csmString::Equals(const D_csmString& other) const {
    // Differing hashes settle the matter cheaply; equal ones can still collide, so the bytes are
    // compared too.
    if (length_ != other.length_ || hash_ != other.hash_) return false;
    const char* own = GetRawText();
    const char* theirs = other.GetRawText();
    for (int i = length_ - 1; i >= 0; --i)
        if (own[i] != theirs[i]) return false;
    return true;
}

// ---- JSON values: the answers all classes share ----

const char* D_JsonValue::GetRawText(std::uintptr_t a, std::uintptr_t b) {
    // The three text getters go through the value's GetText, so they return pointers into that
    // string's buffers, which last only until its text changes.
    return GetText(a, b).GetRawText();
}
const char* D_JsonValue::GetNarrowText(std::uintptr_t a, std::uintptr_t b) {
    return GetText(a, b).GetNarrowText();
}
const void* D_JsonValue::GetWideText(std::uintptr_t a, std::uintptr_t b) {
    return GetText(a, b).GetWideText();
}
int D_JsonValue::AsInteger(int defaultValue) {
    // A value that is no number hands the caller's default back.
    return defaultValue;
}
float D_JsonValue::AsFloat(float defaultValue) {
    return defaultValue;
}
bool D_JsonValue::AsBoolean(bool defaultValue) {
    return defaultValue;
}
std::uintptr_t D_JsonValue::Unnamed9() {
    return 0;
}
std::uintptr_t D_JsonValue::Unnamed10(std::uintptr_t value) {
    return value;
}
std::uintptr_t D_JsonValue::Unnamed11(std::uintptr_t value) {
    return value;
}
D_csmVector<D_csmString>* D_JsonValue::GetNameList() {
    // One list serves every caller, so it must be neither filled nor deleted; it is null while the
    // shared values do not exist.
    return JsonShared.EmptyNameList;
}

namespace {

// The shared error value with the text of a type mismatch.
D_JsonValue& TypeMismatch(D_JsonValue& self) {
    // Before creation or after release there is no shared error, and the value itself is returned
    // so that the caller still gets a valid reference.
    if (JsonShared.Error == nullptr) return self;
    // There is a single error object, so this text replaces the one an earlier caller may still be
    // holding a reference to.
    JsonShared.Error->SetErrorText("D_JsonError:type mismatch");
    return *JsonShared.Error;
}

// The shared error value unchanged (itself when absent).
D_JsonValue& SharedError(D_JsonValue& self) {
    return JsonShared.Error != nullptr ? static_cast<D_JsonValue&>(*JsonShared.Error) : self;
}

} // namespace

D_JsonValue& D_JsonValue::Unnamed13(std::uintptr_t) {
    return TypeMismatch(*this);
}
D_JsonValue& D_JsonValue::Unnamed14(std::uintptr_t) {
    return TypeMismatch(*this);
}
D_JsonValue& D_JsonValue::Unnamed15(std::uintptr_t) {
    return TypeMismatch(*this);
}
bool D_JsonValue::IsErrorValue() {
    return false;
}
bool D_JsonValue::IsNullValue() {
    return false;
}
bool D_JsonValue::IsBooleanValue() {
    return false;
}
bool D_JsonValue::Unnamed19() {
    return false;
}
bool D_JsonValue::IsStringValue() {
    return false;
}
bool D_JsonValue::Unnamed21() {
    return false;
}
bool D_JsonValue::Unnamed22() {
    return false;
}
bool D_JsonValue::EqualsBoolean(bool) {
    return false;
}
bool D_JsonValue::Unnamed24(std::uintptr_t) {
    return false;
}
bool D_JsonValue::Unnamed25(std::uintptr_t) {
    return false;
}
bool D_JsonValue::EqualsText(const char*) {
    return false;
}
bool D_JsonValue::EqualsString(const D_csmString&) {
    return false;
}
bool D_JsonValue::IsShared() {
    return false;
}
D_JsonValue& D_JsonValue::SetErrorText(const char*) {
    // The text is ignored here; only D_JsonError stores it.
    return SharedError(*this);
}

D_csmString& D_JsonString::GetText(std::uintptr_t, std::uintptr_t) {
    return text_;
}
bool D_JsonString::IsStringValue() {
    return true;
}
bool D_JsonString::EqualsText(const char* text) {
    return text_ == text;
}
bool D_JsonString::EqualsString(const D_csmString& text) {
    return text_.Equals(text);
}

bool D_JsonError::IsErrorValue() {
    return true;
}
bool D_JsonError::IsShared() {
    // An error answers by its own flag, while null and boolean values always call themselves
    // shared.
    return shared_ != 0;
}
D_JsonValue& D_JsonError::SetErrorText(const char* text) {
    text_ = text;
    return *this;
}

D_csmString& D_JsonNullValue::GetText(std::uintptr_t, std::uintptr_t) {
    return text_;
}
bool D_JsonNullValue::IsNullValue() {
    return true;
}
bool D_JsonNullValue::IsShared() {
    return true;
}

D_csmString& D_JsonBoolean::GetText(std::uintptr_t, std::uintptr_t) {
    // Each call rewrites the text and so drops its narrow and wide forms; do not keep a pointer to
    // either across calls.
    text_ = value_ ? "true" : "false";
    return text_;
}
bool D_JsonBoolean::AsBoolean(bool) {
    return value_ != 0;
}
bool D_JsonBoolean::IsBooleanValue() {
    return true;
}
bool D_JsonBoolean::EqualsBoolean(bool value) {
    return value == (value_ != 0);
}
bool D_JsonBoolean::IsShared() {
    return true;
}

void CreateJsonSharedValues() {
    // The pointers are overwritten without a release, so ReleaseJsonSharedValues must come between
    // two calls. StartLive2DSupport ensures this with its Started flag and by shutting down after
    // a failure.
    JsonShared.True = NewFrameworkObject<D_JsonBoolean>(VA_FILE, __LINE__, true);
    JsonShared.False = NewFrameworkObject<D_JsonBoolean>(VA_FILE, __LINE__, false);
    JsonShared.Error = NewFrameworkObject<D_JsonError>(VA_FILE, __LINE__, "ERROR", true);
    JsonShared.Null = NewFrameworkObject<D_JsonNullValue>(VA_FILE, __LINE__);
    JsonShared.EmptyNameList = NewFrameworkObject<D_csmVector<D_csmString>>(VA_FILE, __LINE__);
}

void ReleaseJsonSharedValues() {
    DestroyFrameworkObject(JsonShared.True);
    // With the pointers cleared, TypeMismatch and SharedError fall back to the value itself
    // instead of using a destroyed object.
    JsonShared.True = nullptr;
    DestroyFrameworkObject(JsonShared.False);
    JsonShared.False = nullptr;
    DestroyFrameworkObject(JsonShared.Error);
    JsonShared.Error = nullptr;
    DestroyFrameworkObject(JsonShared.Null);
    JsonShared.Null = nullptr;
    DestroyFrameworkObject(JsonShared.EmptyNameList);
    JsonShared.EmptyNameList = nullptr;
}

// ---- Ids and render state ----

D_CubismIdRegistry* CreateIdRegistry() {
    // Zero-filled pages: the entry table is half a megabyte that only the entries in use write.
    auto* registry = static_cast<D_CubismIdRegistry*>(VA_MEMALLOC_ZERO(sizeof(D_CubismIdRegistry)));
    if (registry == nullptr) return nullptr;
    // The memory is raw and no constructor runs, so the lock is set up by hand; ReleaseIdRegistry
    // mirrors this with DeleteTrackedLock and MemFree.
    InitTrackedLock(&registry->Lock);
    registry->Count = 0;
    return registry;
}

void ReleaseIdRegistry(D_CubismIdRegistry* registry) {
    if (registry == nullptr) return;
    DeleteTrackedLock(&registry->Lock);
    // The registry owns its entries. The second bound keeps the loop inside the table even if
    // Count exceeds the capacity.
    for (int i = 0; i < registry->Count && i < CubismIdRegistryCapacity; ++i)
        DestroyFrameworkObject(registry->Entries[i]);
    registry->Count = 0;
    MemFree(registry);
}

void ReleaseRenderStateHolder() {
    DestroyFrameworkObject(RenderStateHolder);
    RenderStateHolder = nullptr;
}

void ReleaseFrameworkObjects() {
    ReleaseRenderStateHolder();
    DeleteFrameworkObject(FurtherFrameworkObject);
    // Cleared so that a repeated shutdown does not destroy the same object twice.
    FurtherFrameworkObject = nullptr;
}

} // namespace VaVor
