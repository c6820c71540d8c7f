// Frame ranges as the processing, import and export dialogs take them from the user.
#pragma once

#include <cstdint>
#include <set>

#include <QString>

// The 0-based frame indices named by a text of 1-based frames and ranges separated by ","
// ("1-3, 5" gives {0, 1, 2, 4}). A part with "-" is a range from its first to its second piece
// (further pieces ignored); each number is read as QString::toInt reads it (spaces around the
// digits allowed), and one that is no number counts as 0. Numbers outside 1 to frameCount are
// dropped without a message; a range whose start is past its end adds nothing. The work is
// bounded by frameCount, whatever the numbers typed.
std::set<std::int32_t> parseIndexRanges(const QString& text, std::uint32_t frameCount);
