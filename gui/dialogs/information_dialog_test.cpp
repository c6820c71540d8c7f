/*
 * The tests build a small document, open the dialog on a chunk, a camera or a marker, and compare
 * what its tree shows with fixed texts. Lookups go by row labels from the top level down, so a
 * test fails on a renamed or moved row as well as on a wrong value. An absent row and a row with
 * empty text are kept apart, since the dialog uses both. Every test first asks for the shared test
 * application, because widgets need a QApplication before they are constructed. The product test
 * feeds string metadata through the same keys the dialog reads, while the marker test places real
 * cameras and derives the expected total from the shown errors.
 */
#include "gui/dialogs/information_dialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QTreeWidget>

#include "camera/calibration.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/products/dense_cloud.h"
#include "document/products/depth_maps.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "foundation/image.h"
#include "gui/dialogs/processing_dialogs_test_util.h"
#include "gui/shell/shell_test_application.h"
#include "gui/shell/source_language.h"

namespace information_dialog_test {

using Meta = std::map<std::string, std::string>;

// The text of the row found by its labels from the top level down, in the column given; empty
// when there is no such row.
std::optional<QString> row(const QTreeWidget& tree, const std::vector<QString>& path, int column = 1) {
    // A null item stands for the tree itself, so the first label is looked up among the top-level
    // rows and later ones among the children of the last match.
    QTreeWidgetItem* item = nullptr;
    for (const QString& label : path) {
        QTreeWidgetItem* found = nullptr;
        const int count = item ? item->childCount() : tree.topLevelItemCount();
        // The search stops at the first child with the label, so of two rows with equal labels
        // only the upper one can be reached.
        for (int i = 0; i < count && !found; ++i) {
            QTreeWidgetItem* child = item ? item->child(i) : tree.topLevelItem(i);
            if (child->text(0) == label)
                found = child;
        }
        // A missing label at any depth ends the lookup. For {"Point Cloud", "Alignment
        // parameters"} this makes a missing section and a missing subsection look alike.
        if (!found)
            return std::nullopt;
        item = found;
    }
    // The item is still null here only when the path was empty, and that also counts as no row. A
    // row that exists with no text gives an engaged optional holding an empty string.
    return item ? std::optional<QString>(item->text(column)) : std::nullopt;
}

// Builds a separate metadata object, for an owner whose whole map is replaced, as the chunk's is
// through setMeta.
std::shared_ptr<MetaData> metaOf(const Meta& values) {
    auto meta = std::make_shared<MetaData>();
    for (const auto& [key, value] : values)
        meta->setValue(key, value);
    return meta;
}

// Writes into a map the product already owns. Keys not named in the values stay as they were.
void fill(MetaData& meta, const Meta& values) {
    for (const auto& [key, value] : values)
        meta.setValue(key, value);
}

// Puts a 6 by 4 texture of three channels on slot 0 of the model, with float samples for 32 bits
// and unsigned short samples for any other value. The callers use only this effect on the model.
QString textureBytesSize(const std::shared_ptr<MeshModel>& model, int sampleBits) {
    std::shared_ptr<Texture> texture = std::make_shared<Texture>();
    // The sample type is fixed by the template argument of the image, so the depth has to be
    // chosen by a branch and not passed on as a number.
    if (sampleBits == 32) {
        image<float> pixels(6, 4, 3);
        EXPECT_TRUE(texture->setImage(&pixels, 2));
    } else {
        image<unsigned short> pixels(6, 4, 3);
        EXPECT_TRUE(texture->setImage(&pixels, 2));
    }
    // The slot is the same on each call, so a second call on one model changes the texture the
    // dialog reports and adds no second one.
    model->setTexture(0, texture);
    return QString();
}

// Fixes the form's static properties and the behaviour for null records, which must leave the form
// as it was built.
TEST(InformationDialog, FormAndEmptyChunk) {
    shell_test::application();
    InformationDialog dialog;
    EXPECT_EQ(dialog.objectName(), "InformationDialog");
    EXPECT_EQ(dialog.size(), QSize(400, 426));
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_EQ(dialog.treeInfo->headerItem()->text(0), "Property");
    EXPECT_EQ(dialog.treeInfo->headerItem()->text(1), "Value");
    EXPECT_FALSE(dialog.treeInfo->rootIsDecorated());
    EXPECT_EQ(dialog.buttonBox->standardButtons(), QDialogButtonBox::Close);
    // None of the three null calls may add a row or change the title. The two checks after them
    // cover all three at once, as the calls run on the same dialog.
    dialog.chunkInfo(nullptr);
    dialog.photoInfo(nullptr);
    dialog.markerInfo(nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Information");
    EXPECT_EQ(dialog.treeInfo->topLevelItemCount(), 0);
}

// With the English plural forms the program installs: one of a unit is singular, 0 plural.
TEST(InformationDialog, FormatDuration) {
    shell_test::application();
    ASSERT_TRUE(source_language::installPluralForms());
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {90061, "1 day 1 hour"},
        {3725.4, "1 hour 2 minutes"},
        {59.9, "59 seconds"},
        {0, "0 seconds"},
        {125, "2 minutes 5 seconds"},
        {86400 * 3 + 59, "3 days 0 hours"},
        {61, "1 minute 1 second"},
        {1.5, "1 second"},
        {2 * 86400 + 7200, "2 days 2 hours"},
    };
    // The cases show two rules: at most two neighbouring units appear, and the rest is cut off,
    // not rounded. 90061 s is 1 day, 1 hour, 1 minute and 1 second and reads "1 day 1 hour"; 59.9
    // reads "59 seconds". The second unit follows the first even at zero, so 3 days and 59 s gives
    // "3 days 0 hours". The case's seconds are printed on failure.
    for (const auto& c : cases)
        EXPECT_EQ(InformationDialog::formatDuration(c.seconds), c.text) << c.seconds;
}

// Rows for optional counts appear only when they tell something: a lone frame and zero markers
// give no row, while the camera count is shown even at 0.
TEST(InformationDialog, GeneralCounts) {
    shell_test::application();
    auto workspace = Workspace::create();
    // The expected rows read the numbers back: 3 cameras, 1 frame and 2 aligned cameras.
    const auto one = processing_dialogs_test::addChunk(*workspace, "one", 3, 1, 2);
    InformationDialog first;
    first.chunkInfo(one);
    EXPECT_EQ(first.windowTitle(), "one");
    EXPECT_EQ(row(*first.treeInfo, {"General", "Cameras"}), "3");
    EXPECT_EQ(row(*first.treeInfo, {"General", "Aligned cameras"}), "2");
    for (const char* absent : {"Markers", "Scale bars", "Frames"})
        EXPECT_FALSE(row(*first.treeInfo, {"General", absent})) << absent;
    // With no products on the frame, General is the only section, which also makes index 0 in the
    // next two checks the General row.
    EXPECT_EQ(first.treeInfo->topLevelItemCount(), 1);
    EXPECT_TRUE(first.treeInfo->topLevelItem(0)->font(0).bold());
    EXPECT_TRUE(first.treeInfo->topLevelItem(0)->isExpanded());

    // The opposite mix: no cameras, two frames and one marker, so the rows that were absent above
    // have to appear.
    const auto two = processing_dialogs_test::addChunk(*workspace, "two", 0, 2);
    two->addMarker();
    InformationDialog second;
    second.chunkInfo(two);
    EXPECT_EQ(row(*second.treeInfo, {"General", "Cameras"}), "0");
    EXPECT_EQ(row(*second.treeInfo, {"General", "Markers"}), "1");
    EXPECT_EQ(row(*second.treeInfo, {"General", "Frames"}), "2");
}

// Product metadata written as the tasks write it, and the rows it gives.
TEST(InformationDialog, SummaryOfProductMetadata) {
    shell_test::application();
    ASSERT_TRUE(source_language::installPluralForms());
    // The subsection titles recur in many paths below. "Reconstruction parameters" is used under
    // Depth Maps, Dense Point Cloud and Model, so the section before it in the path decides which
    // product is meant.
    const QString align = "Alignment parameters", optimize = "Optimization parameters",
                  recon = "Reconstruction parameters", texturing = "Texturing parameters";
    // Each case fills the maps it needs and checks one row. The downscale scales differ by
    // product: a match downscale of 4 reads "Low", but a model depth downscale of 4 reads
    // "Medium". Values beyond a table differ too: accuracy 8 drops the row, pair preselection 5
    // keeps it with empty text, and depth quality 3 shows the bare number.
    const struct Case {
        const char* name;
        // The order matters, as the cases are written as positional braces: cloud, chunk, depth,
        // dense, model. An empty pair of braces leaves that product without metadata. The product
        // itself is still set on the frame.
        Meta cloud, chunk, depth, dense, model;
        // Row labels from the section down. A path that ends at a subsection, as in "chunk alone
        // is no section", tests whether the subsection exists at all.
        std::vector<QString> path;
        std::optional<QString> value;  // none: the row is absent
    } cases[] = {
        {"align accuracy",
         {{"align/match_downscale", "0"}},
         {},
         {},
         {},
         {},
         {"Point Cloud", align, "Accuracy"},
         "Ultra High"},
        {"match wins",
         {{"align/match_downscale", "0"}, {"match/match_downscale", "4"}},
         {},
         {},
         {},
         {},
         {"Point Cloud", align, "Accuracy"},
         "Low"},
        {"accuracy off table",
         {{"match/match_downscale", "8"}},
         {},
         {},
         {},
         {},
         {"Point Cloud", align, "Accuracy"},
         std::nullopt},
        {"pairs off table",
         {{"match/match_select_pairs", "5"}},
         {},
         {},
         {},
         {},
         {"Point Cloud", align, "Pair preselection"},
         ""},
        {"mask",
         {{"align/match_filter_mask", "1"}},
         {},
         {},
         {},
         {},
         {"Point Cloud", align, "Constrain features by mask"},
         "Yes"},
        {"point limit",
         {{"match/match_point_limit", "40000"}},
         {},
         {},
         {},
         {},
         {"Point Cloud", align, "Key point limit"},
         QStringLiteral("%L1").arg(40000)},
        {"matching time",
         {{"match/duration", "61.5"}},
         {},
         {},
         {},
         {},
         {"Point Cloud", align, "Matching time"},
         "1 minute 1 second"},
        {"k4 alone",
         {{"optimize/fit_k4", "1"}, {"optimize/fit_k1k2k3", "0"}},
         {},
         {},
         {},
         {},
         {"Point Cloud", optimize, "Parameters"},
         "k4"},
        {"fx fy",
         {{"optimize/fit_f", "1"}, {"optimize/fit_aspect", "1"}},
         {},
         {},
         {},
         {},
         {"Point Cloud", optimize, "Parameters"},
         "fx, fy"},
        {"all fitted",
         {{"optimize/fit_f", "1"},
          {"optimize/fit_cxcy", "1"},
          {"optimize/fit_skew", "1"},
          {"optimize/fit_k1k2k3", "1"},
          {"optimize/fit_k4", "1"},
          {"optimize/fit_p1p2", "1"}},
         {},
         {},
         {},
         {},
         {"Point Cloud", optimize, "Parameters"},
         "f, cx, cy, skew, k1-k4, p1, p2"},
        {"chunk overrides",
         {{"optimize/fit_cxcy", "0"}},
         {{"optimize/fit_cxcy", "1"}, {"optimize/duration", "7"}},
         {},
         {},
         {},
         {"Point Cloud", optimize, "Parameters"},
         "cx, cy"},
        {"chunk duration",
         {{"optimize/fit_f", "0"}},
         {{"optimize/duration", "7"}},
         {},
         {},
         {},
         {"Point Cloud", optimize, "Optimization time"},
         "7 seconds"},
        {"chunk alone is no section",
         {},
         {{"match/match_downscale", "1"}},
         {},
         {},
         {},
         {"Point Cloud", align},
         std::nullopt},
        {"depth quality number",
         {},
         {},
         {{"depth/depth_downscale", "3"}},
         {},
         {},
         {"Depth Maps", recon, "Quality"},
         "3"},
        {"depth filtering",
         {},
         {},
         {{"depth/depth_filter_mode", "2"}},
         {},
         {},
         {"Depth Maps", recon, "Filtering mode"},
         "Aggressive"},
        {"dense quality",
         {},
         {},
         {},
         {{"dense_cloud/depth_downscale", "1"}},
         {},
         {"Dense Point Cloud", recon, "Quality"},
         "Ultra High"},
        {"dense time",
         {},
         {},
         {},
         {{"dense_cloud/duration", "90061"}},
         {},
         {"Dense Point Cloud", recon, "Processing time"},
         "1 day 1 hour"},
        {"geometry without depth",
         {},
         {},
         {},
         {},
         {{"model/mesh_geometry_type", "1"}},
         {"Model", recon, "Geometry type"},
         "Point cloud"},
        {"no quality without depth",
         {},
         {},
         {},
         {},
         {{"model/mesh_geometry_type", "1"}},
         {"Model", recon, "Quality"},
         std::nullopt},
        {"model quality",
         {},
         {},
         {},
         {},
         {{"model/depth_downscale", "4"}, {"model/mesh_geometry_type", "0"}},
         {"Model", recon, "Quality"},
         "Medium"},
        {"surface override",
         {},
         {},
         {},
         {},
         {{"model/mesh_object_type", "0"}, {"model/mesh_surface_type", "1"}},
         {"Model", recon, "Surface type"},
         "Height field"},
        {"face count",
         {},
         {},
         {},
         {},
         {{"model/mesh_face_count", "200000"}},
         {"Model", recon, "Face count"},
         QStringLiteral("%L1").arg(200000)},
        {"hole threshold",
         {},
         {},
         {},
         {},
         {{"model/mesh_hole_threshold", "0.25"}},
         {"Model", recon, "Hole threshold"},
         "0.25"},
        {"blend mode",
         {},
         {},
         {},
         {},
         {{"atlas/atlas_blend_mode", "3"}},
         {"Model", texturing, "Blending mode"},
         "Mosaic"},
        {"mapping zero",
         {},
         {},
         {},
         {},
         {{"atlas/atlas_mapping_mode", "0"}},
         {"Model", texturing, "Mapping mode"},
         std::nullopt},
        {"uv time",
         {},
         {},
         {},
         {},
         {{"atlas/duration_uv", "5"}},
         {"Model", texturing, "UV mapping time"},
         "5 seconds"},
        {"total hides uv",
         {},
         {},
         {},
         {},
         {{"atlas/duration", "9"}, {"atlas/duration_uv", "5"}},
         {"Model", texturing, "UV mapping time"},
         std::nullopt},
        {"total hides blend",
         {},
         {},
         {},
         {},
         {{"atlas/duration", "9"}, {"atlas/duration_blend", "5"}},
         {"Model", texturing, "Blending time"},
         std::nullopt},
        {"unparsable reads 0",
         {},
         {},
         {{"depth/depth_filter_mode", "abc"}},
         {},
         {},
         {"Depth Maps", recon, "Filtering mode"},
         "Mild"},
    };
    // Several cases pin which key wins. A match key beats the align key for the same setting (0
    // and 4 give "Low"), and a chunk value beats the cloud's (fit_cxcy 0 and 1 give "cx, cy"). A
    // surface type beats the object type, and a total atlas duration hides the separate UV and
    // blending times.
    for (const Case& c : cases) {
        // Names the case in every failure below, since all cases share the same check lines.
        SCOPED_TRACE(c.name);
        // A new workspace for each case keeps metadata of one case from showing up in the next.
        auto workspace = Workspace::create();
        const auto chunk = processing_dialogs_test::addChunk(*workspace, "c", 2, 1);
        const std::shared_ptr<Frame> frame = chunk->frame();
        auto cloud = std::make_shared<PointCloud>();
        fill(*cloud->meta(), c.cloud);
        frame->setPointCloud(cloud);
        // The chunk gets a map of its own only when the case has values for it, so the other cases
        // run with the chunk's metadata left as addChunk made it.
        if (!c.chunk.empty())
            chunk->setMeta(metaOf(c.chunk));
        // Depth maps, dense cloud and model are set in every case, also with empty metadata. A
        // case that expects no row therefore tests the metadata rule and not a missing product.
        auto depth = DepthMaps::create();
        fill(*depth->meta(), c.depth);
        frame->setDepthMaps(depth);
        auto dense = DenseCloud::create();
        fill(*dense->meta(), c.dense);
        frame->setDenseCloud(dense);
        auto model = MeshModel::create();
        fill(*model->meta(), c.model);
        frame->setModel(model);

        InformationDialog dialog;
        dialog.chunkInfo(chunk);
        // Both sides are optionals, so the comparison tells an absent row (nullopt) from one with
        // empty text, as "accuracy off table" and "pairs off table" require.
        EXPECT_EQ(row(*dialog.treeInfo, c.path), c.value);
        // The chunk's map lays over a copy: the cloud's own map keeps its values.
        for (const auto& [key, value] : c.cloud)
            EXPECT_EQ(cloud->meta()->value(key, ""), value);
    }
}

// All four products are present at once here, which fixes the order of the sections. The same
// model is then shown with a float and a 16-bit texture.
TEST(InformationDialog, SectionOrderAndTexture) {
    shell_test::application();
    auto workspace = Workspace::create();
    const auto chunk = processing_dialogs_test::addChunk(*workspace, "textured", 1, 1);
    const std::shared_ptr<Frame> frame = chunk->frame();
    frame->setPointCloud(std::make_shared<PointCloud>());
    frame->setDepthMaps(DepthMaps::create());
    frame->setDenseCloud(DenseCloud::create());
    auto model = MeshModel::create();
    // One reconstruction key and one atlas key give the model parameters to show below its plain
    // facts.
    model->meta()->setValue("model/depth_downscale", "2");
    model->meta()->setValue("atlas/atlas_width", "4096");
    frame->setModel(model);
    const struct {
        int bits;
        const char* suffix;
    } textures[] = {{32, " (32f)"}, {16, ""}};
    // Both passes share one model, so the second pass also shows that the float suffix goes away
    // when the texture is replaced.
    for (const auto& t : textures) {
        textureBytesSize(model, t.bits);
        InformationDialog dialog;
        dialog.chunkInfo(chunk);
        QStringList sections;
        for (int i = 0; i < dialog.treeInfo->topLevelItemCount(); ++i)
            sections << dialog.treeInfo->topLevelItem(i)->text(0);
        EXPECT_EQ(sections,
                  QStringList({"General", "Point Cloud", "Depth Maps", "Dense Point Cloud", "Model"}));
        // Width and height are formatted with the locale, like the dialog's other numbers: 6 and 4
        // give "6x4", followed by " (32f)" for float samples only.
        EXPECT_EQ(row(*dialog.treeInfo, {"Model", "Texture"}),
                  QStringLiteral("%L1x%L2").arg(6).arg(4) + t.suffix);
        // Empty products still get their count rows. The point cloud shows "0 of 0" and the depth
        // maps "0", where a zero count in General would leave out markers.
        EXPECT_EQ(row(*dialog.treeInfo, {"Point Cloud", "Points"}), "0 of 0");
        EXPECT_EQ(row(*dialog.treeInfo, {"Depth Maps", "Count"}), "0");
        // Index 4 is Model in the list just checked. Its fourth row has to be bold like a section
        // title, so adding or removing a model row before it shifts this check.
        EXPECT_TRUE(dialog.treeInfo->topLevelItem(4)->child(3)->font(0).bold());
        // Only the float pass takes a picture, so the one image name stands for one state of the
        // dialog.
        if (t.bits == 32) {
            dialog.show();
            processing_dialogs_test::expectScreenshot(dialog, "information_dialog_chunk.png");
        }
    }
}

// A camera of three frames with photos in the first and third.
TEST(InformationDialog, PhotoFacts) {
    shell_test::application();
    auto workspace = Workspace::create();
    const auto chunk = workspace->createChunk();
    // Cameras and sensors are added to the shared frame base, while photos belong to the camera of
    // a single frame. That is why one camera record can give several frame sections in the dialog.
    const std::shared_ptr<FrameBase> base = chunk->frameBase();
    const std::shared_ptr<CameraBase> camera = base->addCameraWithKey(0);
    camera->setLabel("IMG_7");
    const std::shared_ptr<Sensor> sensor = base->addSensorWithKey(0);
    sensor->setResolution(640, 480);
    camera->setSensor(sensor);
    // The first frame needs its camera made by hand, since it existed before the camera was added
    // to the base.
    chunk->frame()->createCamera(camera);
    chunk->addFrame();
    chunk->addFrame();
    // An assertion that stops the test, because the loop below indexes the frames up to 2.
    ASSERT_EQ(chunk->frameCount(), 3u);
    // The values are raw EXIF strings, with two encodings among them. The focal plane gives 2540
    // pixels per inch (unit 2), which is 2540 / 25.4 = 100 per millimetre. The exposure of 0.004 s
    // is 1/250. A Y resolution of 0 gives no row.
    const Meta exif{{"Exif/DateTime", "2024:05:01 10:00:00"},
                    {"Exif/Make", "Maker\xE9"},
                    {"Exif/Model", "K\xC3\xA4mera"},
                    {"Exif/FocalLength", "4.5"},
                    {"Exif/FNumber", "2.8"},
                    {"Exif/ISOSpeedRatings", "100"},
                    {"Exif/ExposureTime", "0.004"},
                    {"Exif/FocalLengthIn35mmFilm", "28"},
                    {"Exif/FocalPlaneXResolution", "2540"},
                    {"Exif/FocalPlaneYResolution", "0"},
                    {"Exif/FocalPlaneResolutionUnit", "2"}};
    // The middle frame gets no photo. The dialog must skip it and still number the last one by its
    // place in the chunk, "Frame 3" and not "Frame 2".
    for (std::size_t i : {std::size_t(0), std::size_t(2)}) {
        auto photo = std::make_shared<Photo>();
        photo->setPath("/photos/img" + std::to_string(i) + ".jpg");
        fill(*photo->meta(), exif);
        chunk->frameAt(i)->matchingCamera(camera)->setPhoto(photo);
    }
    InformationDialog dialog;
    dialog.photoInfo(camera);
    EXPECT_EQ(dialog.windowTitle(), "IMG_7");
    // Stops the test on a wrong count, since the next lines dereference both top-level items.
    ASSERT_EQ(dialog.treeInfo->topLevelItemCount(), 2);
    EXPECT_EQ(dialog.treeInfo->topLevelItem(0)->text(0), "Frame 1");
    EXPECT_EQ(dialog.treeInfo->topLevelItem(1)->text(0), "Frame 3");
    const QTreeWidget& tree = *dialog.treeInfo;
    const struct {
        const char* label;
        std::optional<QString> value;
    } rows[] = {
        {"Path", "/photos/img2.jpg"},
        {"Resolution", "640x480"},
        {"Date & time", "2024:05:01 10:00:00"},
        {"Make", QStringLiteral("Maker\u00E9")},   // not UTF-8: one byte per character
        {"Model", QStringLiteral("K\u00E4mera")},  // UTF-8
        {"Focal length", "4.5"},
        {"F-stop", "F/2.8"},
        {"ISO", "100"},
        {"Shutter", "1/250"},
        {"35mm focal", "28"},
        {"Sensor X res", "100"},
        {"Sensor Y res", std::nullopt},
    };
    // Reads the rows of the third frame, whose path ends in img2.jpg. This also shows that each
    // section takes its facts from its own photo.
    for (const auto& r : rows)
        EXPECT_EQ(row(tree, {"Frame 3", r.label}), r.value) << r.label;
    dialog.show();
    processing_dialogs_test::expectScreenshot(dialog, "information_dialog_camera.png");

    // Shutter forms and the focal-plane unit factors.
    const struct {
        // An exposure whose inverse is whole becomes a fraction, so 0.5 reads "1/2". 1 / 0.6 is
        // not whole and 2 is above one second, so both stay plain numbers. A resolution without a
        // unit is shown as given, and unit 3 counts per centimetre, so 250 becomes 25 per
        // millimetre. The original date wins over the plain one.
        Meta meta;
        const char* label;
        std::optional<QString> value;
    } cases[] = {
        {{{"Exif/ExposureTime", "0.5"}}, "Shutter", "1/2"},
        {{{"Exif/ExposureTime", "2"}}, "Shutter", "2"},
        {{{"Exif/ExposureTime", "0.6"}}, "Shutter", "0.6"},
        {{{"Exif/FocalPlaneXResolution", "2540"}}, "Sensor X res", "2540"},
        {{{"Exif/FocalPlaneXResolution", "250"}, {"Exif/FocalPlaneResolutionUnit", "3"}},
         "Sensor X res",
         "25"},
        {{{"Exif/DateTimeOriginal", "a"}, {"Exif/DateTime", "b"}}, "Date & time", "a"},
    };
    for (const auto& c : cases) {
        auto photo = std::make_shared<Photo>();
        fill(*photo->meta(), c.meta);
        // Replaces the photo of the first frame only. The third frame keeps the full photo from
        // above, so the lookup has to name "Frame 1".
        chunk->frameAt(0)->matchingCamera(camera)->setPhoto(photo);
        InformationDialog one;
        one.photoInfo(camera);
        EXPECT_EQ(row(*one.treeInfo, {"Frame 1", c.label}), c.value) << c.label;
    }
}

// Three aligned cameras one unit apart and an unaligned one; the marker seen exactly on the first
// two and off by (3, 4) pixels on the third.
TEST(InformationDialog, MarkerErrors) {
    shell_test::application();
    auto workspace = Workspace::create();
    const auto chunk = workspace->createChunk();
    const std::shared_ptr<FrameBase> base = chunk->frameBase();
    const std::shared_ptr<Frame> frame = chunk->frame();
    const std::shared_ptr<Sensor> sensor = base->addSensorWithKey(0);
    sensor->setResolution(128, 64);
    Calibration calibration = initCalibration(Calibration::Frame, 128, 64);
    // With a focal length of 128 pixels, the target at depth 2 and half a unit off the axis lies
    // 128 * 0.5 / 2 = 32 pixels from the principal point.
    calibration.fx = calibration.fy = 128.0;
    sensor->setUserCalibration(calibration);
    for (int i = 0; i < 4; ++i) {
        const auto camera = base->addCameraWithKey(i);
        // Labels run against the keys: key 0 is cam3 and key 3 is cam0. Sorting by label therefore
        // gives another order than sorting by key, and the tests can tell them apart.
        camera->setLabel("cam" + std::to_string(3 - i));
        camera->setSensor(sensor);
        // The camera with key 3 gets no transform. That alone makes it unaligned, as it has the
        // sensor and label handling of the others.
        if (i < 3) {
            matrix4d pose;
            pose(0, 0) = pose(1, 1) = pose(2, 2) = pose(3, 3) = 1.0;
            // The x translation equals the key, which spaces the three cameras one unit apart.
            // Without that baseline the marker could not be located from their rays.
            pose(0, 3) = double(i);
            camera->setTransform(pose);
        }
        frame->createCamera(camera);
    }
    const std::shared_ptr<MarkerBase> markerBase = base->addMarkerWithKey(0);
    markerBase->setLabel("target 1");
    const std::shared_ptr<Marker> marker = frame->createMarker(markerBase);
    const vector4d truth{0.5, 0.25, 2.0, 1.0};
    for (int i = 0; i < 4; ++i) {
        // The start value is what the unaligned camera keeps, as it cannot project the point. It
        // still gets a marker projection, so its row appears, but with no error.
        ImagePoint pixel(10, 10);
        if (i < 3) {
            ASSERT_TRUE(base->camera(i)->project(truth, pixel));
        }
        // Only key 2, labelled cam1, is moved, by (3, 4) pixels, a distance of 5. The marker's
        // position is estimated from all three projections, so the error spreads over them and no
        // row is expected to read exactly 5.
        const double shift = i == 2 ? 1.0 : 0.0;
        marker->setProjectionByKey(i, {float(pixel.u + 3 * shift), float(pixel.v + 4 * shift), true});
    }
    // The error rows have values only for a marker that can be located, so the test stops here if
    // the setup fails to give one.
    ASSERT_TRUE(marker->isLocatable());

    InformationDialog dialog;
    dialog.markerInfo(markerBase);
    EXPECT_EQ(dialog.windowTitle(), "target 1");
    const QTreeWidget& tree = *dialog.treeInfo;
    // Sorted by label: cam0 is the unaligned camera, with no value.
    QTreeWidgetItem* errors = tree.topLevelItem(0);
    ASSERT_EQ(errors->text(0), "Errors");
    // Four cameras and the Total row.
    ASSERT_EQ(errors->childCount(), 5);
    EXPECT_EQ(row(tree, {"Errors", "cam0"}), "");
    double sum = 0.0;
    for (const char* label : {"cam1", "cam2", "cam3"}) {
        const QString text = *row(tree, {"Errors", label});
        ASSERT_TRUE(text.endsWith(" pix")) << label;
        // Cuts off " pix", four characters, so that the rest parses as a number.
        const QString number = text.chopped(4);
        // Counts the digits behind the point: "1.234" has 5 characters with the point at index 1,
        // so 5 - 1 - 1 = 3.
        EXPECT_EQ(number.size() - number.indexOf('.') - 1, 3) << label;
        sum += number.toDouble() * number.toDouble();
    }
    const double total = row(tree, {"Errors", "Total"})->chopped(4).toDouble();
    // Total is the root mean square over the three cameras with an error; the unaligned one does
    // not enter the divisor. The tolerance allows for the texts being rounded to three decimals.
    EXPECT_NEAR(total, std::sqrt(sum / 3), 0.002);
    // Keeps the comparison above from passing with all errors at zero.
    EXPECT_GT(total, 0.5);

    // Sorting on the value column orders by squared error; the empty value sorts as 0.
    dialog.treeInfo->sortItems(1, Qt::AscendingOrder);
    std::vector<double> order;
    // Reads the sort value behind the text, kept under the user role of the value column. Total is
    // left out, as it is no camera and may land anywhere in the order.
    for (int i = 0; i < errors->childCount(); ++i)
        if (errors->child(i)->text(0) != "Total")
            order.push_back(errors->child(i)->data(1, Qt::UserRole).toDouble());
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    // The camera without a value has to come first among the cameras, so a Total row at the top is
    // stepped over.
    EXPECT_EQ(errors->child(0)->text(0) == "Total" ? errors->child(1)->text(0) : errors->child(0)->text(0),
              "cam0");
    dialog.show();
    processing_dialogs_test::expectScreenshot(dialog, "information_dialog_marker.png");

    // Not located: every camera listed with an empty value and no total.
    marker->removeProjections({0, 1, 2});
    // What remains is the projection on the camera with key 3, which has no pose. The marker then
    // has neither a position nor a single viewing ray to measure errors against.
    ASSERT_FALSE(marker->isLocatable() || marker->hasSingleViewpoint());
    InformationDialog lone;
    lone.markerInfo(markerBase);
    EXPECT_EQ(row(*lone.treeInfo, {"Errors", "cam0"}), "");
    EXPECT_FALSE(row(*lone.treeInfo, {"Errors", "Total"}));
}

}  // namespace information_dialog_test
