// The code table of coded ring targets: which ring codes are valid for a target type, their
// rotation-independent form, and the marker number each one stands for.
#pragma once

#include <cstdint>
#include <vector>

// Sectors of the code ring of a target type: 6 + 2 type for the coded types 1 to 7 (8 to 20
// sectors), 0 for every other type (the non-coded cross 8 and circle 9 among them).
int codeSectorCount(int targetType);

// The smallest of v and its n - 1 other cyclic rotations within n bits; v itself for n = 0. A
// ring read at any rotation gives the same value.
std::int32_t minimalRotation(std::int32_t v, int n);

// The valid codes of one target type, in marker-number order: entry p is the code of marker
// number p + 1.
struct CodeTable {
    std::vector<std::int32_t> codes;
    // The odd-parity codes were admitted: they follow the even ones, so the list is not sorted.
    bool noparity = false;

    // The marker number (from 1) of a rotation-normalised code, or 0 when the code is not in
    // the table.
    int numberOf(std::int32_t code) const;
};

// The table of a target type, built afresh: every canonical rotation (minimalRotation(v) == v)
// from 2^(n/2) + 2 (2 when extended) to 2^n - 2. Above 8 sectors codes with an odd number of dark
// sectors are dropped, or appended after all even ones when noparity is set, so the even codes
// keep their numbers. Empty for types without a code ring. Tests every value below 2^n once
// (about 2·10^7 steps for 20 sectors).
CodeTable buildCodeTable(int targetType, bool extended, bool noparity);
