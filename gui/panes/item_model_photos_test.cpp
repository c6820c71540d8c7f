/*
 * Checks the photos model from outside, by changing a document and reading back cells, row order,
 * state bits and the signals a view would receive. A test builds a PhotosDocument, shows it in a
 * Scene and then reads a model built without the thumbnail loader thread, so no thumbnail arrives
 * on its own. Changes that go through document notifications need settle before the rows are read,
 * since the model defers them. Sorting, filters and the mask switch act at once and are checked
 * without it. ChangeWatch counts the signals, which shows whether a change came as a layout
 * change, a reset or a repaint.
 */
#include "gui/panes/item_model_photos.h"

#include <QIcon>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "document/products/depth_maps.h"
#include "document/records/marker.h"
#include "gui/panes/photos_test_util.h"
#include "gui/shell/actions.h"

namespace item_model_photos_test {

using photos_test::Meta;
using photos_test::PhotosDocument;
using photos_test::settle;

// Reads column 0 from top to bottom, so one comparison with a list checks the row count, the label
// texts and the order together.
std::vector<std::string> labels(const ItemModelPhotos& model) {
    std::vector<std::string> out;
    for (int r = 0; r < model.rowCount(); ++r)
        out.push_back(model.index(r, 0).data().toString().toStdString());
    return out;
}

// Views must be told before rows change: a layout change keeps the row count, a changed camera
// list comes as a model reset.
struct ChangeWatch {
    // The lambdas hold this and the model by reference, so a watch is declared after its model and
    // counts only what is sent from then on. The context object ends the connections when the
    // watch goes.
    explicit ChangeWatch(ItemModelPhotos& model) {
        // The row count is taken before the layout change and compared again at its end; a
        // difference means rows came or went under a signal that promises only a new order.
        QObject::connect(&model, &QAbstractItemModel::layoutAboutToBeChanged, &context,
                         [this, &model] { rowsAtLayoutStart = model.rowCount(); });
        QObject::connect(&model, &QAbstractItemModel::layoutChanged, &context, [this, &model] {
            ++layouts;
            if (model.rowCount() != rowsAtLayoutStart)
                ++rowsChangedUnderLayout;
        });
        // Counts finished resets, so rows read after a count of one are already the new ones.
        QObject::connect(&model, &QAbstractItemModel::modelReset, &context, [this] { ++resets; });
        QObject::connect(&model, &QAbstractItemModel::layoutAboutToBeChanged, &context,
                         [this] { ++layoutStarts; });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &context,
                         [this](const QModelIndex& from, const QModelIndex& to) {
                             ++dataChanges;
                             // These are plain indexes, not persistent ones. They can be compared
                             // with fresh indexes only while the rows have not been rebuilt or
                             // sorted since the signal.
                             ranges.emplace_back(from, to);
                         });
    }
    // The row count noted at a layout start may stay, because the next layoutAboutToBeChanged
    // overwrites it before it is compared.
    void clear() {
        layoutStarts = layouts = rowsChangedUnderLayout = resets = dataChanges = 0;
        ranges.clear();
    }
    std::vector<std::pair<QModelIndex, QModelIndex>> ranges;
    int layoutStarts = 0;
    // Declared after ranges and therefore destroyed before it: the connections are gone by the
    // time the vector their lambda writes to is destroyed.
    QObject context;
    int rowsAtLayoutStart = 0, layouts = 0, rowsChangedUnderLayout = 0, resets = 0, dataChanges = 0;
};

// One camera serves all the cases. Its metadata is replaced in place and the cell is read straight
// away without settle, so this also shows that cells are computed from the photo when asked for
// and not stored in the rows.
TEST(ItemModelPhotosCells, DisplayValuesFromTheMetadata) {
    PhotosDocument doc;
    doc.addCameras({{"cam", {}}});
    Scene scene;
    ItemModelPhotos model(&scene, nullptr, false);
    doc.show(scene);
    ASSERT_EQ(model.rowCount(), 1);
    const std::int32_t key = model.cameraKeyAt(0);
    const auto photo = doc.frame->camera(key)->photo();

    struct Case {
        const char* what;
        Meta meta;
        int column;
        QVariant expected;
    };
    // An invalid variant stands for a cell with no value. It differs from the valid but empty text
    // that the case without a date expects.
    const QVariant none;
    // Expected values follow from the stored text: 1 / 0.004 = 250 gives 1/250, 300 per inch /
    // 25.4 = 11.811 per mm, and 100 per centimetre / 10 = 10 per mm. ISO 100.7 is cut to 100, not
    // rounded to 101.
    const Case cases[] = {
        {"shutter 1/250", {{"Exif/ExposureTime", "0.004"}}, 10, QString("1/250")},
        {"shutter 0.6 as stored", {{"Exif/ExposureTime", "0.6"}}, 10, QString("0.6")},
        {"shutter 1/2", {{"Exif/ExposureTime", "0.5"}}, 10, QString("1/2")},
        {"shutter 0 has no fraction", {{"Exif/ExposureTime", "0"}}, 10, none},
        {"shutter missing", {}, 10, none},
        {"inch resolution in px/mm",
         {{"Exif/FocalPlaneXResolution", "300"}, {"Exif/FocalPlaneResolutionUnit", "2"}},
         12,
         QString("11.811")},
        {"centimetre resolution",
         {{"Exif/FocalPlaneYResolution", "100"}, {"Exif/FocalPlaneResolutionUnit", "3"}},
         13,
         QString("10")},
        {"resolution without unit as stored",
         {{"Exif/FocalPlaneXResolution", "250.5"}},
         12,
         QString("250.5")},
        {"resolution 0",
         {{"Exif/FocalPlaneXResolution", "0"}, {"Exif/FocalPlaneResolutionUnit", "2"}},
         12,
         none},
        {"resolution missing", {{"Exif/FocalPlaneResolutionUnit", "2"}}, 13, none},
        {"original date first",
         {{"Exif/DateTimeOriginal", "2020:01:02 03:04:05"}, {"Exif/DateTime", "x"}},
         4,
         QString("2020:01:02 03:04:05")},
        {"date time fallback", {{"Exif/DateTime", "2021:05:06 07:08:09"}}, 4, QString("2021:05:06 07:08:09")},
        {"no date an empty text", {}, 4, QString("")},
        {"make as Latin-1", {{"Exif/Make", "Caf\xe9"}}, 5, QString::fromLatin1("Caf\xe9")},
        {"model", {{"Exif/Model", "Z 7"}}, 6, QString("Z 7")},
        {"quality as a number", {{"Image/Quality", "0.75"}}, 3, 0.75},
        {"quality missing", {}, 3, none},
        {"focal length", {{"Exif/FocalLength", "4.5"}}, 7, QString("4.5")},
        {"f-stop", {{"Exif/FNumber", "2.8"}}, 8, QString("F/2.8")},
        {"iso as an integer", {{"Exif/ISOSpeedRatings", "100.7"}}, 9, QString("100")},
        {"35mm focal", {{"Exif/FocalLengthIn35mmFilm", "28"}}, 11, QString("28")},
        {"35mm focal missing", {}, 11, none},
        {"size from the sensor", {}, 1, QString("400x300")},
        {"aligned has no text", {}, 2, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared first, so a tag left from the case before cannot fill in for one that this case
        // leaves out.
        photo->meta()->clear();
        for (const auto& [k, v] : c.meta)
            photo->meta()->setValue(k, v);
        const QVariant value = model.index(0, c.column).data();
        // Validity is compared first, so a missing value that came back as an empty text fails
        // here, and the type and value checks run only for cells that should hold something.
        EXPECT_EQ(value.isValid(), c.expected.isValid());
        if (c.expected.isValid()) {
            // QVariant can call two numbers of different types equal, so the type is checked on
            // its own: a quality of 0.75 has to be a double, while the camera facts have to be
            // texts.
            EXPECT_EQ(value.metaType(), c.expected.metaType());
            EXPECT_EQ(value, c.expected);
        }
    }
    // Without a photo the metadata columns are empty texts; the label stays.
    doc.frame->camera(key)->setPhoto(nullptr);
    // Without a photo the cell is a valid empty text, whereas a photo lacking the exposure tag
    // gives an invalid value, as the shutter missing case shows.
    EXPECT_EQ(model.index(0, 10).data(), QVariant(QString()));
    EXPECT_EQ(model.index(0, 0).data().toString(), "cam");

    EXPECT_EQ(model.headerData(4, Qt::Horizontal).toString(), "Date & time");
    EXPECT_EQ(model.headerData(13, Qt::Horizontal).toString(), "Sensor Y res");
    EXPECT_FALSE(model.headerData(14, Qt::Horizontal).isValid());
    EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());
    EXPECT_EQ(model.index(0, 0).data(ItemModelPhotos::CameraKeyRole).toUInt(), static_cast<unsigned>(key));
    // With one row, row 1 is just past the end: the index yields no data, and cameraKeyAt answers
    // -1 both there and below zero.
    EXPECT_FALSE(model.index(1, 0).data().isValid());
    EXPECT_EQ(model.cameraKeyAt(1), -1);
    EXPECT_EQ(model.cameraKeyAt(-1), -1);
}

// Icons are compared by cache key, which copies of a QIcon share, so a match shows that the model
// handed out the very icon that Actions holds. The flags are changed on the camera directly, and
// the decoration follows without a refresh.
TEST(ItemModelPhotosCells, DecorationsFollowTheFlags) {
    PhotosDocument doc;
    doc.addLabels({"a"});
    Scene scene;
    ItemModelPhotos model(&scene, nullptr, false);
    doc.show(scene);
    const auto camera = doc.frame->camera(model.cameraKeyAt(0));
    const auto iconKey = [&](int column) {
        return qvariant_cast<QIcon>(model.index(0, column).data(Qt::DecorationRole)).cacheKey();
    };
    // A null QIcon has cache key 0, so two missing icons would compare equal; the icons are loaded
    // before the first comparison.
    Actions::instance().loadIcons();
    EXPECT_EQ(iconKey(0), Actions::instance().icon("photo_enabled.png").cacheKey());
    camera->base()->setEnabled(false);
    EXPECT_EQ(iconKey(0), Actions::instance().icon("photo_disabled.png").cacheKey());
    // An unaligned camera has no decoration at all in column 2. The transform set next is what
    // makes the tick appear.
    EXPECT_FALSE(model.index(0, 2).data(Qt::DecorationRole).isValid());
    camera->base()->setTransform(photos_test::poseAt(0));
    EXPECT_EQ(iconKey(2), Actions::instance().icon("tick.png").cacheKey());
    // Thumbnails on but none loaded yet: the empty icon.
    model.setShowThumbnails(true);
    // The camera is still disabled here, so the thumbnail mode takes precedence over the enabled
    // and disabled icons.
    EXPECT_EQ(iconKey(0), Actions::instance().icon("empty.png").cacheKey());
    EXPECT_TRUE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.flags(model.index(0, 1)) & Qt::ItemIsEditable);
    // The invalid index stands for the empty area of the view, which has to accept drops so that
    // files can be added where there is no row.
    EXPECT_TRUE(model.flags(QModelIndex()) & Qt::ItemIsDropEnabled);
    EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsDragEnabled);
}

// Covers the two ways to have no listed frame: a workspace with no active chunk, then an active
// chunk without a frame. The columns stay at 14 in the first case, so the header does not depend
// on rows.
TEST(ItemModelPhotosRows, NoChunkOrNoFrameListsNothing) {
    shell_test::application();
    Scene scene;
    ItemModelPhotos model(&scene, nullptr, false);
    scene.setWorkspace(Workspace::create());
    settle();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 14);
    const auto workspace = Workspace::create();
    workspace->setActiveChunk(workspace->addChunkWithKey(3));
    scene.setWorkspace(workspace);
    settle();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_FALSE(model.frame());
}

// The labels tell the ordering rules apart. Plain text order would put IMG_10 before IMG_9, so
// digit runs have to compare as numbers; ignoring case would put img_2 first, so capitals have to
// come before small letters. A missing quality sorts below 0.5.
TEST(ItemModelPhotosRows, SortingByLabelQualityAndAlignment) {
    PhotosDocument doc;
    doc.addCameras(
        {{"IMG_10", {{"Image/Quality", "0.8"}}}, {"IMG_9", {}}, {"img_2", {{"Image/Quality", "0.5"}}}});
    // Key 1 is IMG_9, the second camera added. It becomes the only aligned one, which is why the
    // alignment case looks for it in the last row.
    doc.chunk->camera(1)->setTransform(photos_test::poseAt(0));
    Scene scene;
    ItemModelPhotos model(&scene, nullptr, false);
    doc.show(scene);
    using L = std::vector<std::string>;
    struct Case {
        int column;
        Qt::SortOrder order;
        L expected;
    };
    const Case cases[] = {
        {0, Qt::AscendingOrder, {"IMG_9", "IMG_10", "img_2"}},
        {0, Qt::DescendingOrder, {"img_2", "IMG_10", "IMG_9"}},
        {3, Qt::AscendingOrder, {"IMG_9", "img_2", "IMG_10"}},
        {3, Qt::DescendingOrder, {"IMG_10", "img_2", "IMG_9"}},
        {2, Qt::AscendingOrder, {}},  // checked below: the order of equal keys is not promised
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.column) + (c.order == Qt::AscendingOrder ? " up" : " down"));
        model.sort(c.column, c.order);
        L got = labels(model);
        if (c.column == 2) {
            // Unaligned first in any order among themselves, the aligned one last.
            EXPECT_EQ(got.back(), "IMG_9");
            continue;
        }
        EXPECT_EQ(got, c.expected);
    }
    // Outside the columns: nothing changes and nothing is sent.
    model.sort(0, Qt::AscendingOrder);
    // Created after the sort above, so that sort's own layout change is not counted.
    ChangeWatch watch(model);
    // 14 is the first column past the end. Both calls ask for descending order, so the unchanged
    // ascending labels also show that the order of a refused call is not applied.
    model.sort(14, Qt::DescendingOrder);
    model.sort(-1, Qt::DescendingOrder);
    EXPECT_EQ(watch.layoutStarts, 0);
    EXPECT_EQ(watch.layouts, 0);
    EXPECT_EQ(labels(model), (L{"IMG_9", "IMG_10", "img_2"}));
}

// Even an empty model sends the pair of layout signals, because column 3 is a valid one. Neither
// count can be negative, so a sum of zero rules out repaints and resets alike.
TEST(ItemModelPhotosRows, SortingWithoutRowsAnnouncesOnlyALayout) {
    shell_test::application();
    Scene scene;
    ItemModelPhotos model(&scene, nullptr, false);
    ChangeWatch watch(model);
    model.sort(3, Qt::AscendingOrder);
    EXPECT_EQ(watch.layoutStarts, 1);
    EXPECT_EQ(watch.layouts, 1);
    EXPECT_EQ(watch.dataChanges + watch.resets, 0);
}

// A marker seen by the aligned cameras a3 (pinned) and c1, expected inside the aligned camera b2,
// which holds no projection of it; d0 is unaligned and e4 looks away.
TEST(ItemModelPhotosRows, MarkerFilterGroupsAndStateBits) {
    PhotosDocument doc;
    doc.addLabels({"a3", "b2", "c1", "d0", "e4"});
    doc.chunk->camera(0)->setTransform(photos_test::poseAt(-1));
    doc.chunk->camera(2)->setTransform(photos_test::poseAt(1));
    // Only cameras 0 and 2 are aligned at this moment, so only they receive a projection. Aligning
    // b2 before this call would give it one too and remove the inactive case.
    const auto marker = doc.frame->addMarkerAtPoint({0, 0, 10});
    ASSERT_TRUE(marker);
    ASSERT_EQ(marker->cameraKeys(), (std::set<std::int32_t>{0, 2}));
    MarkerProjection pinned = marker->projectionByKey(0);
    pinned.pinned = true;
    // The projection was changed in a local variable, so it has to be stored back before the
    // marker counts as pinned in camera 0.
    marker->setProjectionByKey(0, pinned);
    // Aligned after the marker exists: b2 now looks at the point but holds no projection of it,
    // which is what StateMarkerInactive reports.
    doc.chunk->camera(1)->setTransform(photos_test::poseAt(0));
    matrix4d away = photos_test::poseAt(0);
    away(0, 0) = away(2, 2) = -1;  // turned half round the y axis
    doc.chunk->camera(4)->setTransform(away);
    doc.chunk->camera(3)->setEnabled(false);
    auto maps = DepthMaps::create();
    // The map itself is null; having an entry for key 3 is enough for the depth map bit. With the
    // disabled bit, d0 comes to 1 + 2 = 3.
    maps->setDepthMap(3, nullptr);
    doc.frame->setDepthMaps(maps);

    Scene scene;
    ItemModelPhotos model(&scene, nullptr, false);
    doc.show(scene);
    const auto stateOf = [&](std::int32_t key) { return model.photoState(key); };
    EXPECT_EQ(stateOf(0), ItemModelPhotos::StateMarkerPinned);
    EXPECT_EQ(stateOf(1), ItemModelPhotos::StateMarkerInactive);
    EXPECT_EQ(stateOf(2), ItemModelPhotos::StateMarker);
    EXPECT_EQ(stateOf(3), ItemModelPhotos::StateDisabled | ItemModelPhotos::StateDepthMap);
    EXPECT_EQ(stateOf(4), 0);
    // Asked of column 5 on purpose: the state role answers in columns other than the one with the
    // label.
    EXPECT_EQ(model.index(0, 5).data(ItemModelPhotos::PhotoStateRole).toInt(), stateOf(model.cameraKeyAt(0)));

    using L = std::vector<std::string>;
    model.sort(0, Qt::AscendingOrder);
    EXPECT_EQ(labels(model), (L{"a3", "b2", "c1", "d0", "e4"}));
    // Without a filter the markers leave the order alone. With one, cameras holding a projection
    // come first, then b2, where it is only expected, then the rest, each group sorted by label.
    model.setMarkerFilter({marker->key()});
    EXPECT_EQ(labels(model), (L{"a3", "c1", "b2", "d0", "e4"}));
    // Descending order reverses the labels inside the groups but not the groups: c1, a3, then b2,
    // then e4, d0.
    model.sort(0, Qt::DescendingOrder);
    EXPECT_EQ(labels(model), (L{"c1", "a3", "b2", "e4", "d0"}));
    // A filter without the marker considers none of it.
    model.setMarkerFilter({marker->key() + 1});
    // The filter takes effect within the call. No camera belongs to a marker group any more, so
    // the labels below run in plain descending order.
    EXPECT_EQ(stateOf(0), 0);
    EXPECT_EQ(labels(model), (L{"e4", "d0", "c1", "b2", "a3"}));
    model.resetMarkerFilter();
    EXPECT_EQ(stateOf(0), ItemModelPhotos::StateMarkerPinned);
}

// Counts what reaches a view for a burst of document signals. The counts hold only after settle,
// since the requests merely set flags until the deferred update runs.
TEST(ItemModelPhotosUpdates, DocumentSignalsAreCoalescedAndRowChangesAreResets) {
    PhotosDocument doc;
    doc.addLabels({"b", "a"});
    Scene scene;
    ItemModelPhotos model(&scene, nullptr, false);
    doc.show(scene);
    ChangeWatch watch(model);

    // Ten notifications in one pass, with cameras added among them: one reset.
    for (int i = 0; i < 10; ++i) {
        // True for i = 0, 3, 6 and 9, so four cameras join while notifications are already
        // waiting. The deferred rebuild reads the camera list when it runs and finds all of them.
        if (i % 3 == 0)
            doc.addLabels({"n" + std::to_string(i)});
        doc.chunk->emitModified(Chunk::CamerasChanged);
    }
    settle();
    EXPECT_EQ(watch.resets, 1);
    EXPECT_EQ(watch.dataChanges, 1);
    EXPECT_EQ(watch.rowsChangedUnderLayout, 0);
    EXPECT_EQ(labels(model), (std::vector<std::string>{"a", "b", "n0", "n3", "n6", "n9"}));

    // Refreshes and a reset together: the reset's refresh alone; no camera changed, so no reset.
    watch.clear();
    for (int i = 0; i < 5; ++i)
        doc.chunk->camera(0)->emitModified(CameraBase::LabelChanged);
    doc.chunk->emitModified(Chunk::MarkersChanged);
    settle();
    EXPECT_EQ(watch.resets, 0);
    EXPECT_EQ(watch.layouts, 1);
    EXPECT_EQ(watch.dataChanges, 1);

    // Masks that change nothing the model shows request nothing.
    watch.clear();
    doc.chunk->emitModified(Chunk::LabelChanged);
    doc.chunk->camera(0)->emitModified(CameraBase::MaskChanged);
    settle();
    EXPECT_EQ(watch.layouts + watch.resets + watch.dataChanges, 0);

    // A removed camera and a filter change are resets too, never rows swapped under a layout.
    doc.chunk->removeCameras({1});
    doc.chunk->emitModified(Chunk::CamerasChanged);
    settle();
    // Keys follow the order of adding: b is 0, a was 1 and is removed, n0 is 2 and n9 is 5. The
    // filter therefore leaves b and n0, and it applies without settle.
    model.setCameraFilter({0, 2});
    EXPECT_EQ(labels(model), (std::vector<std::string>{"b", "n0"}));
    EXPECT_TRUE(model.isCameraFilterActive());
    EXPECT_TRUE(model.acceptsCamera(2));
    EXPECT_FALSE(model.acceptsCamera(5));
    model.resetCameraFilter();
    EXPECT_EQ(model.rowCount(), 5);
    EXPECT_EQ(watch.rowsChangedUnderLayout, 0);
    // One reset each for the removed camera, for setting the filter and for lifting it, all since
    // the last clear.
    EXPECT_EQ(watch.resets, 3);
}

TEST(ItemModelPhotosUpdates, RenameDropAndThumbnailArrival) {
    PhotosDocument doc;
    doc.addLabels({"b", "c", "d"});
    Scene scene;
    ItemModelPhotos model(&scene, nullptr, false);
    std::vector<std::vector<std::string>> calls;
    std::vector<Chunk*> targets;
    // Records the calls instead of adding photos, so both the paths and the target chunk can be
    // checked, along with the number of calls.
    model.setAddFiles([&](std::shared_ptr<Chunk>& chunk, const std::vector<std::string>& paths) {
        calls.push_back(paths);
        targets.push_back(chunk.get());
        return true;
    });
    doc.show(scene);
    model.sort(0, Qt::AscendingOrder);

    // The new label shows after the camera change comes back, sorted again.
    EXPECT_TRUE(model.setData(model.index(2, 0), QString("a"), Qt::EditRole));
    // The document has the new label at once, while the row moves only after settle, because it
    // waits for the camera's own change signal.
    EXPECT_EQ(doc.chunk->camera(2)->label(), "a");
    settle();
    EXPECT_EQ(labels(model), (std::vector<std::string>{"a", "b", "c"}));
    // Returns true although nothing is renamed: false is kept for an invalid index, as the call
    // after next shows.
    EXPECT_TRUE(model.setData(model.index(0, 0), QString("z"), Qt::DisplayRole));
    EXPECT_EQ(doc.chunk->camera(2)->label(), "a");
    EXPECT_FALSE(model.setData(QModelIndex(), QString("z"), Qt::EditRole));

    // Every dropped file in one call, with the listed chunk; text without URLs is refused.
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/photos/one.jpg"),
                   QUrl::fromLocalFile(QString::fromUtf8("/photos/tw\xc3\xb6.jpg"))});
    // Row and column -1 with an invalid parent is how Qt reports a drop on the empty area of a
    // view.
    EXPECT_TRUE(model.dropMimeData(&files, Qt::CopyAction, -1, -1, QModelIndex()));
    ASSERT_EQ(calls.size(), 1u);
    // The second name has a letter outside ASCII, which has to arrive as its two UTF-8 bytes
    // rather than in a local encoding.
    EXPECT_EQ(calls[0], (std::vector<std::string>{"/photos/one.jpg", "/photos/tw\xc3\xb6.jpg"}));
    EXPECT_EQ(targets[0], doc.chunk.get());
    QMimeData text;
    text.setText("/photos/three.jpg");
    EXPECT_FALSE(model.dropMimeData(&text, Qt::CopyAction, -1, -1, QModelIndex()));
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(model.mimeTypes(), QStringList{"text/uri-list"});

    // A loaded thumbnail repaints its one cell; one of a filtered-out camera nothing.
    ChangeWatch changed(model);
    // Called directly, since the loader thread is not running. After the rename the rows are a
    // (key 2), b (key 0) and c (key 1), so key 1 is expected in row 2.
    model.onThumbnailLoaded(1, 0);
    ASSERT_EQ(changed.dataChanges, 1);
    const QModelIndex cell = changed.ranges[0].first;
    EXPECT_EQ(cell, changed.ranges[0].second);
    EXPECT_EQ(cell.row(), 2);
    EXPECT_EQ(cell.column(), 0);
    model.setCameraFilter({0});
    changed.clear();
    model.onThumbnailLoaded(1, 0);
    EXPECT_EQ(changed.dataChanges, 0);

    // Masks on and off repaint the first column of every row, once per change.
    model.resetCameraFilter();
    changed.clear();
    // The second call sets the same value and has to stay silent, which leaves a single repaint
    // that spans rows 0 to 2.
    model.setShowMasks(true);
    model.setShowMasks(true);
    ASSERT_EQ(changed.dataChanges, 1);
    EXPECT_EQ(changed.ranges[0].first, model.index(0, 0));
    EXPECT_EQ(changed.ranges[0].second, model.index(2, 0));
}

}  // namespace item_model_photos_test
