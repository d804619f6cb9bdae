#pragma once

// Helpers of the JSON mapping: texts and blobs, and a reader of one JSON object that checks
// types and ranges and refuses keys it was not asked for.

#include "GameJson.h"

#include <limits>
#include <set>

namespace GameJson {

// A text as a JSON string, or {"Hex": "..."} when it is not valid UTF-8.
Json TextToJson(const std::string& text);
std::string TextFromJson(const Json& json, const std::string& where);

std::string ToHex(const std::uint8_t* bytes, std::size_t size);
// A hex string (pairs of digits) or an array of byte values.
std::vector<std::uint8_t> BytesFromJson(const Json& json, const std::string& where);

std::int64_t IntFromJson(const Json& json, std::int64_t low, std::int64_t high, const std::string& where);

template <class T> T IntAs(const Json& json, const std::string& where) {
    return static_cast<T>(
        IntFromJson(json, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), where));
}

template <class T> Json IntList(const T* values, std::size_t size) {
    Json list = Json::array();
    for (std::size_t i = 0; i < size; ++i) list.push_back(static_cast<std::int64_t>(values[i]));
    return list;
}
template <class T> Json IntList(const std::vector<T>& values) {
    return IntList(values.data(), values.size());
}
Json TextList(const std::vector<std::string>& texts);

// Reads the fields of one JSON object; Finish() refuses keys no call asked for.
class ObjectReader {
public:
    ObjectReader(const Json& json, std::string where);

    bool Has(const char* key);
    const Json& Get(const char* key); // the value of a key Has() found
    std::string Where(const char* key) const { return where_ + "." + key; }

    template <class T> void Int(const char* key, T& out) {
        if (Has(key)) out = IntAs<T>(Get(key), Where(key));
    }
    void Bool(const char* key, bool& out);
    void Text(const char* key, std::string& out);
    void Texts(const char* key, std::vector<std::string>& out);
    template <class T> void Ints(const char* key, std::vector<T>& out) {
        if (!Has(key)) return;
        out = IntVector<T>(Get(key), Where(key));
    }
    // A list of exactly n numbers into a fixed array.
    template <class T> void FixedInts(const char* key, T* out, std::size_t n) {
        if (!Has(key)) return;
        std::vector<T> values = IntVector<T>(Get(key), Where(key));
        if (values.size() != n) throw Error(Where(key) + ": expected " + std::to_string(n) + " numbers");
        for (std::size_t i = 0; i < n; ++i) out[i] = values[i];
    }
    // Each element of a list read by read(element, record, where) into a fresh record.
    template <class T, class F> void Records(const char* key, std::vector<T>& out, F read) {
        if (!Has(key)) return;
        const Json& list = Get(key);
        if (!list.is_array()) throw Error(Where(key) + ": expected a list");
        out.clear();
        for (std::size_t i = 0; i < list.size(); ++i) {
            out.emplace_back();
            read(list[i], out.back(), Where(key) + "[" + std::to_string(i) + "]");
        }
    }

    void Finish() const;

    template <class T> static std::vector<T> IntVector(const Json& json, const std::string& where) {
        if (!json.is_array()) throw Error(where + ": expected a list of numbers");
        std::vector<T> values;
        values.reserve(json.size());
        for (std::size_t i = 0; i < json.size(); ++i)
            values.push_back(IntAs<T>(json[i], where + "[" + std::to_string(i) + "]"));
        return values;
    }

private:
    const Json& json_;
    std::string where_;
    std::set<std::string> used_;
};

} // namespace GameJson
