// The utility layer of the Live2D framework: a UTF-8 string with cached narrow
// and wide forms, a growable vector, the JSON value classes with their shared
// values, the id registry and the render-state holder. Every object lives in a
// block of the library's allocator and is released by its destructor in place,
// then MemFree. Live2D support creates and releases the shared objects; no
// model is ever loaded, so nothing else uses them.
#pragma once

#include "VaCommon.h"
#include "VaMemory.h"
#include "Windows/VaThreadWin.h"

#include <cstdint>
#include <new>
#include <type_traits>

namespace VaVor {

// Any framework object that is deleted through its base.
class D_FrameworkObject {
public:
    virtual ~D_FrameworkObject() = default;
};

// Constructs a T in a fresh block of the allocator (tagged with the caller's file); null when
// the block cannot be had. The block is freed again when the constructor throws.
template <typename T, typename... Args>
T* NewFrameworkObject(const char* sourcePath, int line, Args&&... args) {
    void* block = MemAlloc(sizeof(T), sourcePath, line);
    if (block == nullptr) return nullptr;
    try {
        return new (block) T(static_cast<Args&&>(args)...);
    } catch (...) {
        MemFree(block);
        return nullptr;
    }
}

// Runs the object's destructor in place and frees its block; null is ignored.
template <typename T> void DestroyFrameworkObject(T* object) {
    if (object == nullptr) return;
    object->~T();
    MemFree(object);
}

// Releases a framework object through its virtual destructor; null is ignored.
void DeleteFrameworkObject(D_FrameworkObject* object);

// A text in UTF-8 with its length and hash; texts of up to 62 bytes are held inline.
class D_csmString {
public:
    static constexpr int InlineBytes = 64;
    static constexpr int InlineLimit = 63; // lengths below this are held inline

    D_csmString();
    explicit D_csmString(const char* text);
    D_csmString(const D_csmString& other);
    virtual ~D_csmString();
    D_csmString& operator=(const D_csmString& other);
    D_csmString& operator=(const char* text);

    void Clear();
    const char* GetRawText() const;
    // The text in the library's narrow and wide formats, converted once per stored text; null
    // when the block for a long form cannot be had.
    const char* GetNarrowText();
    const void* GetWideText();
    bool operator==(const char* text) const;
    bool Equals(const D_csmString& other) const;

    int Length() const { return length_; }
    int Hash() const { return hash_; }
    bool HoldsHeapBlock() const { return textBlock_ != nullptr; }

private:
    void Store(const char* text, int length);
    void DropCachedForms();
    void ReleaseBlocks();

    char* textBlock_ = nullptr;
    int length_ = 0;
    int hash_ = 0;
    char inline_[InlineBytes] = {};
    std::uint8_t narrowValid_ = 0;
    char* narrowBlock_ = nullptr;
    int narrowSize_ = 0;
    char narrowInline_[InlineBytes] = {};
    std::uint8_t wideValid_ = 0;
    char* wideBlock_ = nullptr;
    int wideSize_ = 0;
    char16_t wideInline_[128] = {};
};

// The hash of a text: the sum of byte i (signed) times 31 to the power i, with 32-bit
// wrap-around; -1 becomes -2.
int HashFrameworkText(const char* text, int length);

// A growable array of T stored by value.
template <typename T> class D_csmVector {
public:
    D_csmVector() = default;
    D_csmVector(const D_csmVector&) = delete;
    D_csmVector& operator=(const D_csmVector&) = delete;
    virtual ~D_csmVector() { Clear(); }

    // Destroys the elements in place (when they need it) and frees the block.
    void Clear() {
        if constexpr (!std::is_trivially_destructible_v<T>)
            for (int i = 0; i < count_; ++i) elements_[i].~T();
        if (elements_ != nullptr) MemFree(elements_);
        elements_ = nullptr;
        count_ = 0;
        capacity_ = 0;
    }
    int Count() const { return count_; }

private:
    T* elements_ = nullptr;
    int count_ = 0;
    int capacity_ = 0;
};

// ---- JSON values ----

class D_JsonValue;
class D_JsonError;

// The five shared values, created and released by Live2D support.
struct D_JsonSharedValues {
    class D_JsonBoolean* True;
    class D_JsonBoolean* False;
    D_JsonError* Error;
    class D_JsonNullValue* Null;
    D_csmVector<D_csmString>* EmptyNameList;
};
extern D_JsonSharedValues JsonShared;

class D_JsonValue : public D_FrameworkObject {
public:
    D_JsonValue() = default;
    explicit D_JsonValue(const char* text) : text_(text) {}
    ~D_JsonValue() override = default;

    virtual D_csmString& GetText(std::uintptr_t a = 0, std::uintptr_t b = 0) = 0;
    virtual const char* GetRawText(std::uintptr_t a = 0, std::uintptr_t b = 0);
    virtual const char* GetNarrowText(std::uintptr_t a = 0, std::uintptr_t b = 0);
    virtual const void* GetWideText(std::uintptr_t a = 0, std::uintptr_t b = 0);
    virtual int AsInteger(int defaultValue = 0);
    virtual float AsFloat(float defaultValue = 0.0f);
    virtual bool AsBoolean(bool defaultValue = false);
    virtual std::uintptr_t Unnamed9();
    virtual std::uintptr_t Unnamed10(std::uintptr_t value);
    virtual std::uintptr_t Unnamed11(std::uintptr_t value);
    virtual D_csmVector<D_csmString>* GetNameList();
    virtual D_JsonValue& Unnamed13(std::uintptr_t value);
    virtual D_JsonValue& Unnamed14(std::uintptr_t value);
    virtual D_JsonValue& Unnamed15(std::uintptr_t value);
    virtual bool IsErrorValue();
    virtual bool IsNullValue();
    virtual bool IsBooleanValue();
    virtual bool Unnamed19();
    virtual bool IsStringValue();
    virtual bool Unnamed21();
    virtual bool Unnamed22();
    virtual bool EqualsBoolean(bool value);
    virtual bool Unnamed24(std::uintptr_t value);
    virtual bool Unnamed25(std::uintptr_t value);
    virtual bool EqualsText(const char* text);
    virtual bool EqualsString(const D_csmString& text);
    virtual bool IsShared();
    virtual D_JsonValue& SetErrorText(const char* text);

protected:
    D_csmString text_;
};

class D_JsonString : public D_JsonValue {
public:
    explicit D_JsonString(const char* text) : D_JsonValue(text) {}
    D_csmString& GetText(std::uintptr_t a = 0, std::uintptr_t b = 0) override;
    bool IsStringValue() override;
    bool EqualsText(const char* text) override;
    bool EqualsString(const D_csmString& text) override;
};

class D_JsonError : public D_JsonString {
public:
    D_JsonError(const char* text, bool shared) : D_JsonString(text), shared_(shared ? 1 : 0) {}
    bool IsErrorValue() override;
    bool IsShared() override;
    D_JsonValue& SetErrorText(const char* text) override;

private:
    std::uint8_t shared_;
};

class D_JsonNullValue : public D_JsonValue {
public:
    D_JsonNullValue() : D_JsonValue("D_JsonNullValue") {}
    D_csmString& GetText(std::uintptr_t a = 0, std::uintptr_t b = 0) override;
    bool IsNullValue() override;
    bool IsShared() override;
};

class D_JsonBoolean : public D_JsonValue {
public:
    explicit D_JsonBoolean(bool value) : value_(value ? 1 : 0) {}
    D_csmString& GetText(std::uintptr_t a = 0, std::uintptr_t b = 0) override;
    bool AsBoolean(bool defaultValue = false) override;
    bool IsBooleanValue() override;
    bool EqualsBoolean(bool value) override;
    bool IsShared() override;

private:
    std::uint8_t value_;
};

// Creates the five shared values in order (true, false, error, null, empty name list); one that
// cannot be allocated stays null.
void CreateJsonSharedValues();
// Releases them in the same order; absent ones are skipped.
void ReleaseJsonSharedValues();

// ---- Ids and render state ----

struct D_CubismIdEntry {
    D_csmString Id;
};

constexpr int CubismIdRegistryCapacity = 65536;

struct D_CubismIdRegistry {
    D_CubismIdEntry* Entries[CubismIdRegistryCapacity];
    int Count;
    TRACKED_LOCK Lock;
};

D_CubismIdRegistry* CreateIdRegistry();
void ReleaseIdRegistry(D_CubismIdRegistry* registry);

// The render state kept around a model's drawing; nothing here stores any.
class D_CubismRenderState_VaVor {
public:
    struct Stored {
        int Kind;
        std::uintptr_t Value;
    };
    D_csmVector<Stored> StoredList;
};

// The framework's further static objects, released at the end when present.
extern D_CubismRenderState_VaVor* RenderStateHolder;
extern D_FrameworkObject* FurtherFrameworkObject;
void ReleaseRenderStateHolder();
void ReleaseFrameworkObjects();

} // namespace VaVor
