/*
 * Lists the valid codes of a target type and numbers them by their 1-based position. A ring of
 * sectors has no fixed start, so the smallest of a code's rotations stands for all of them, and
 * numberOf finds only that form.
 */
#include "processing/markers/code_table.h"

#include <algorithm>
#include <bitset>

int codeSectorCount(int targetType) {
    return targetType >= 1 && targetType <= 7 ? 6 + 2 * targetType : 0;
}

// Tries all n rotations, moving the lowest bit to the top: 12 with n = 4 goes through 6, 3, 9 and
// 12, giving 3.
std::int32_t minimalRotation(std::int32_t v, int n) {
    if (n <= 0)
        return v;
    // Unsigned shifts: a rotation never reaches the sign bit for n up to 31.
    const std::uint32_t top = n - 1;
    std::uint32_t r = static_cast<std::uint32_t>(v);
    std::int32_t m = v;
    for (int i = 0; i < n; ++i) {
        r = ((r & 1u) << top) | (r >> 1);
        if (static_cast<std::int32_t>(r) < m)
            m = static_cast<std::int32_t>(r);
    }
    return m;
}

int CodeTable::numberOf(std::int32_t code) const {
    // Odd-parity codes may follow the even ones, so the list need not be sorted and binary search
    // would miss entries.
    if (noparity) {
        const auto it = std::find(codes.begin(), codes.end(), code);
        return it == codes.end() ? 0 : static_cast<int>(it - codes.begin()) + 1;
    }
    const auto it = std::lower_bound(codes.begin(), codes.end(), code);
    return it != codes.end() && *it == code ? static_cast<int>(it - codes.begin()) + 1 : 0;
}

CodeTable buildCodeTable(int targetType, bool extended, bool noparity) {
    CodeTable table;
    table.noparity = noparity;
    const int n = codeSectorCount(targetType);
    if (n == 0)
        return table;
    // For 12 sectors the range is 66 to 4094, or from 2 when extended.
    const std::int32_t lower = extended ? 2 : (std::int32_t(1) << (n / 2)) + 2;
    const std::int32_t upper = (std::int32_t(1) << n) - 2;
    std::vector<std::int32_t> oddParity;
    for (std::int32_t v = lower; v <= upper; ++v) {
        if (minimalRotation(v, n) != v)
            continue;
        if (n > 8 && std::bitset<32>(static_cast<std::uint32_t>(v)).count() % 2 == 1) {
            if (noparity)
                oddParity.push_back(v);
            continue;
        }
        table.codes.push_back(v);
    }
    // Appending keeps the numbers of the even-parity codes the same with and without noparity.
    table.codes.insert(table.codes.end(), oddParity.begin(), oddParity.end());
    return table;
}
