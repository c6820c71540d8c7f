// Paging in the 3D view's tests: frames painted until the database pager has brought every tile
// it was asked for. Header-only.
#pragma once

#include <chrono>

#include <QCoreApplication>

#include <osgDB/DatabasePager>

#include "viewer/view/model_view.h"

namespace view_test {

// Paints until the pager has had nothing to load for 20 frames in a row, three minutes at most
// (tiles come in over several frames).
inline void paintUntilPaged(viewer::ModelView& view) {
    osgDB::DatabasePager* pager = view.viewer()->getDatabasePager();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    int quiet = 0;
    while (quiet < 20 && std::chrono::steady_clock::now() < deadline) {
        view.grabFramebuffer();
        QCoreApplication::processEvents();
        quiet = pager->getFileRequestListSize() == 0 && pager->getDataToCompileListSize() == 0 &&
                        pager->getDataToMergeListSize() == 0
                    ? quiet + 1
                    : 0;
    }
}

}  // namespace view_test
