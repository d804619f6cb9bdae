#pragma once

// A list of a set length whose entries are mostly empty (texts, lists): only the entries that are
// not empty take memory. A common event's self-variable names and editor lists are such lists;
// most events leave them empty, and as full lists they took kilobytes per event.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

template <class T> class SparseList {
public:
    SparseList() = default;
    explicit SparseList(std::size_t size) : size_(size) {}
    explicit SparseList(const std::vector<T>& values) : size_(values.size()) {
        for (std::size_t i = 0; i < values.size(); ++i)
            if (!values[i].empty()) entries_.emplace_back(i, values[i]);
    }

    std::size_t size() const { return size_; }

    // Entry index; an empty one when it holds nothing (or lies past the end).
    const T& operator[](std::size_t index) const {
        static const T none{};
        const auto at = Find(index);
        return at != entries_.end() && at->first == index ? at->second : none;
    }

    // Sets entry index (which must lie below the size); an empty value takes no memory.
    void Set(std::size_t index, T value) {
        const auto at = Find(index);
        const bool held = at != entries_.end() && at->first == index;
        if (value.empty()) {
            if (held) entries_.erase(at);
        } else if (held) {
            at->second = std::move(value);
        } else {
            entries_.emplace(at, index, std::move(value));
        }
    }

    // A longer list gains empty entries; a shorter one loses those past its end.
    void resize(std::size_t size) {
        size_ = size;
        entries_.erase(Find(size), entries_.end());
    }
    // size empty entries.
    void assign(std::size_t size) {
        entries_.clear();
        size_ = size;
    }

    std::vector<T> ToVector() const {
        std::vector<T> values(size_);
        for (const auto& [index, value] : entries_) values[index] = value;
        return values;
    }

    bool operator==(const SparseList& other) const = default;

private:
    using Entries = std::vector<std::pair<std::size_t, T>>;

    typename Entries::const_iterator Find(std::size_t index) const {
        return std::lower_bound(entries_.begin(), entries_.end(), index,
                                [](const auto& entry, std::size_t at) { return entry.first < at; });
    }
    typename Entries::iterator Find(std::size_t index) {
        return std::lower_bound(entries_.begin(), entries_.end(), index,
                                [](const auto& entry, std::size_t at) { return entry.first < at; });
    }

    std::size_t size_ = 0;
    Entries entries_; // in index order, none empty
};
