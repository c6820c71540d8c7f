#include "gui/shell/frame_ranges.h"

#include <algorithm>

#include <QStringList>

namespace frame_ranges {

std::int64_t numberOf(const QString& piece) {
    bool ok = false;
    const int value = piece.toInt(&ok, 10);
    return ok ? value : 0;
}

}  // namespace frame_ranges

std::set<std::int32_t> parseIndexRanges(const QString& text, std::uint32_t frameCount) {
    std::set<std::int32_t> indices;
    const std::int64_t last = frameCount;
    for (const QString& part : text.split(',')) {
        if (part.contains('-')) {
            const QStringList pieces = part.split('-');
            // Clamped before the walk: an end near the largest int neither overflows nor walks
            // past the last frame.
            const std::int64_t start = std::max<std::int64_t>(frame_ranges::numberOf(pieces.value(0)), 1);
            const std::int64_t end = std::min(frame_ranges::numberOf(pieces.value(1)), last);
            for (std::int64_t number = start; number <= end; ++number)
                indices.insert(static_cast<std::int32_t>(number - 1));
        } else {
            const std::int64_t number = frame_ranges::numberOf(part);
            if (number >= 1 && number <= last)
                indices.insert(static_cast<std::int32_t>(number - 1));
        }
    }
    return indices;
}
