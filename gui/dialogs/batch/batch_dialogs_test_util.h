// Screenshots of the batch windows for the tests: saved as PNG under the build folder and checked
// to be of the window's size and not blank. Header-only.
#pragma once

#include <set>

#include <QImage>
#include <QString>
#include <QWidget>

#include "foundation/startup/test_paths.h"

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace batch_dialogs_test {

// The number of distinct colours, counted up to limit.
inline int colourCount(const QImage& image, int limit = 64) {
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            colours.insert(image.pixel(x, y));
            if (static_cast<int>(colours.size()) >= limit)
                return limit;
        }
    return static_cast<int>(colours.size());
}

// Grabs the window into LUMAK_SCREENSHOT_DIR/<name>.png; true when saved, of the window's size
// and showing more than a few colours (text, frames, icons).
inline bool screenshot(QWidget& window, const char* name) {
    const QImage shot = window.grab().toImage();
    return shot.save(QString(LUMAK_SCREENSHOT_DIR) + "/" + name + ".png") && shot.size() == window.size() &&
           colourCount(shot) > 8;
}

}  // namespace batch_dialogs_test
