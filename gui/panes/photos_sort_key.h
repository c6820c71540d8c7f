// The row sort key of the photos list and the reference tables: one key per row, made from the
// cell's value, grouped first, then ordered by kind (texts before integers before reals) and
// value, texts in natural order.
#pragma once

#include <cstdint>
#include <string>

class QVariant;

struct SortKey {
    enum Kind : int { Text = 0, Integer = 1, Real = 2 };

    int group = 0;
    int kind = Text;
    std::string text;  // UTF-8
    std::int64_t integer = 0;
    double real = 0;

    SortKey() = default;
    // Booleans, characters and the integer types become integers, float and double reals, and
    // everything else (the invalid variant and char included) the UTF-8 text of toString, so
    // cells without a value sort as empty texts.
    SortKey(const QVariant& value, int group);

    // Kinds first; integers as signed numbers, reals as doubles, texts by compareNatural.
    static bool valueLess(const SortKey& a, const SortKey& b);
};

// Ascending: the smaller group first, then the smaller value.
struct SortKeyLess {
    bool operator()(const SortKey& a, const SortKey& b) const;
};

// Descending by value, the groups still ascending.
struct SortKeyGreater {
    bool operator()(const SortKey& a, const SortKey& b) const;
};
