/*
 * Fills a two-column tree with facts about a chunk, a camera or a marker, reading counts straight
 * from the objects and processing settings from string metadata maps. The small helpers at the top
 * translate labels, format numbers and turn stored integer codes into words through tables;
 * chunkInfo, photoInfo and markerInfo build on them with addSection and addRow. InfoMeta lets
 * those methods query a metadata map without checking for null first. The fillers append to
 * treeInfo and do not clear it, so calling a second one would stack its rows under the first. Rows
 * appear mostly when their data exists, so a missing row means that nothing was recorded.
 */
#include "gui/dialogs/information_dialog.h"

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFont>
#include <QHeaderView>
#include <QStringDecoder>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/products/dense_cloud.h"
#include "document/products/depth_maps.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/records/camera.h"
#include "document/records/marker.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/point_cloud_parts.h"

namespace {

// Qt finds a translation by context plus source text and returns the source text when there is
// none. The context here must therefore stay equal to the one in the QT_TRANSLATE_NOOP markers
// whose literals are passed in.
QString infoTr(const char* text) {
    return QCoreApplication::translate("InformationDialog", text);
}

// Takes the context as a parameter so that labels and words belonging to other dialogs can be
// looked up under those dialogs' contexts and share their translations.
QString infoTrIn(const char* context, const char* text) {
    return QCoreApplication::translate(context, text);
}

// Qt replaces %n with n and uses n to choose the plural form, so the text must contain %n for the
// number to be shown.
QString infoTrPlural(const char* text, int n) {
    return QCoreApplication::translate("InformationDialog", text, nullptr, n);
}

// fromStdString reads the bytes as UTF-8. Exif texts go through infoExifText instead, because
// their encoding is not fixed.
QString infoUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

// Photo makers write Exif texts in whatever encoding their firmware uses: UTF-8 when the bytes
// are valid UTF-8, else one byte per character.
QString infoExifText(const std::string& text) {
    // Stateless makes the decoder treat the input as complete: a multi-byte character cut off at
    // the end counts as an error instead of being held back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder converts only when its result is turned into a QString. Naming the type here
    // forces that, so the error flag read next describes this text; with auto it would be checked
    // before any decoding.
    QString decoded = decoder(QByteArray::fromStdString(text));
    // One invalid sequence sends the whole text to Latin-1, not just the bad bytes. A lone byte
    // 0xE9, invalid as UTF-8, becomes the single character U+00E9.
    if (decoder.hasError())
        return QString::fromLatin1(text.data(), qsizetype(text.size()));
    return decoded;
}

// Six significant digits, independent of the locale: 0.123456789 gives 0.123457, and 1234567
// switches to the exponent form 1.23457e+06. Whole counts go through infoGrouped for that reason.
QString infoReal(double value) {
    return QString::number(value, 'g', 6);
}

// The L in %L1 applies the default locale's digit grouping, so 1234567 reads 1,234,567 under an
// English locale.
QString infoGrouped(qlonglong value) {
    return QStringLiteral("%L1").arg(value);
}

// Read access to a metadata map that may be missing.
struct InfoMeta {
    // Not owned. Whoever builds an InfoMeta must see to it that the map outlives it.
    const MetaData* map = nullptr;

    // False both for a missing map and for a missing key, so callers need a single test before
    // reading a value.
    bool has(const char* key) const { return map && map->contains(key); }
    bool group(const char* name) const { return map && map->hasGroup(name); }
    // An absent key and an absent map both give an empty string. Callers that must tell absent
    // from empty ask has() first.
    std::string text(const char* key) const { return map ? map->value(key, "") : std::string(); }
    int integer(const char* key) const { return parseInt(text(key)); }
    double number(const char* key) const { return parseDouble(text(key)); }
};

// One row of a code table. The word is an untranslated literal; translation happens at lookup,
// when the table's context is supplied.
struct InfoCode {
    int code;
    const char* word;
};

// Scans in table order and returns the first match, translated under the given context, which must
// be the one the table's words are marked with. An unknown code gives nullopt, leaving the caller
// to drop the row, show a blank or print the number.
std::optional<QString> infoCodeWord(const char* context, const std::vector<InfoCode>& table, int code) {
    for (const InfoCode& entry : table)
        if (entry.code == code)
            return infoTrIn(context, entry.word);
    return std::nullopt;
}

// QT_TRANSLATE_NOOP only marks a literal for translation and leaves it unchanged, so these tables
// hold source texts. The codes are the values stored in the metadata and need not be consecutive:
// 3 has no entry here, so a stored 3 produces no Accuracy row.
const std::vector<InfoCode> kInfoAccuracy{{0, QT_TRANSLATE_NOOP("AlignPhotosDialog", "Ultra High")},
                                          {1, QT_TRANSLATE_NOOP("AlignPhotosDialog", "High")},
                                          {2, QT_TRANSLATE_NOOP("AlignPhotosDialog", "Medium")},
                                          {4, QT_TRANSLATE_NOOP("AlignPhotosDialog", "Low")}};
const std::vector<InfoCode> kInfoPairs{{0, QT_TRANSLATE_NOOP("AlignPhotosDialog", "Disabled")},
                                       {1, QT_TRANSLATE_NOOP("AlignPhotosDialog", "Generic")},
                                       {2, QT_TRANSLATE_NOOP("AlignPhotosDialog", "Reference")}};
// The same code does not mean the same word as in the accuracy table: 2 is High here but Medium
// there, so the two tables cannot be swapped.
const std::vector<InfoCode> kInfoQuality{{1, QT_TRANSLATE_NOOP("BuildDenseCloudDialog", "Ultra High")},
                                         {2, QT_TRANSLATE_NOOP("BuildDenseCloudDialog", "High")},
                                         {4, QT_TRANSLATE_NOOP("BuildDenseCloudDialog", "Medium")},
                                         {8, QT_TRANSLATE_NOOP("BuildDenseCloudDialog", "Low")},
                                         {16, QT_TRANSLATE_NOOP("BuildDenseCloudDialog", "Lowest")}};
// Disabled is code 3, while 0 stands for the real mode Mild. A zero must therefore not be read as
// filtering switched off.
const std::vector<InfoCode> kInfoFiltering{{0, QT_TRANSLATE_NOOP("BuildDenseCloudDialog", "Mild")},
                                           {1, QT_TRANSLATE_NOOP("BuildDenseCloudDialog", "Moderate")},
                                           {2, QT_TRANSLATE_NOOP("BuildDenseCloudDialog", "Aggressive")},
                                           {3, QT_TRANSLATE_NOOP("BuildDenseCloudDialog", "Disabled")}};
const std::vector<InfoCode> kInfoSurface{{0, QT_TRANSLATE_NOOP("BuildModelDialog", "Arbitrary")},
                                         {1, QT_TRANSLATE_NOOP("BuildModelDialog", "Height field")}};
const std::vector<InfoCode> kInfoSource{{0, QT_TRANSLATE_NOOP("BuildModelDialog", "Sparse")},
                                        {1, QT_TRANSLATE_NOOP("BuildModelDialog", "Dense")}};
const std::vector<InfoCode> kInfoInterpolation{{0, QT_TRANSLATE_NOOP("BuildModelDialog", "Disabled")},
                                               {1, QT_TRANSLATE_NOOP("BuildModelDialog", "Enabled")},
                                               {2, QT_TRANSLATE_NOOP("BuildModelDialog", "Extrapolated")}};
// chunkInfo compares with and assigns the literal 2 for Point cloud, so that entry's code and
// those literals have to change together.
const std::vector<InfoCode> kInfoGeometry{{0, QT_TRANSLATE_NOOP("BuildModelDialog", "Sharp")},
                                          {1, QT_TRANSLATE_NOOP("BuildModelDialog", "Smooth")},
                                          {2, QT_TRANSLATE_NOOP("BuildModelDialog", "Point cloud")}};
const std::vector<InfoCode> kInfoMethod{{0, QT_TRANSLATE_NOOP("BuildModelDialog", "Exact")},
                                        {1, QT_TRANSLATE_NOOP("BuildModelDialog", "Smooth")},
                                        {2, QT_TRANSLATE_NOOP("BuildModelDialog", "Height field")},
                                        {3, QT_TRANSLATE_NOOP("BuildModelDialog", "Fast")}};
// Codes start at 1, so a stored 0 finds no word and the Mapping mode row is left out.
const std::vector<InfoCode> kInfoMapping{{1, QT_TRANSLATE_NOOP("BuildTextureDialog", "Generic")},
                                         {2, QT_TRANSLATE_NOOP("BuildTextureDialog", "Adaptive orthophoto")},
                                         {3, QT_TRANSLATE_NOOP("BuildTextureDialog", "Orthophoto")},
                                         {4, QT_TRANSLATE_NOOP("BuildTextureDialog", "Single camera")},
                                         {5, QT_TRANSLATE_NOOP("BuildTextureDialog", "Spherical")}};
const std::vector<InfoCode> kInfoBlending{{0, QT_TRANSLATE_NOOP("BuildTextureDialog", "Average")},
                                          {1, QT_TRANSLATE_NOOP("BuildTextureDialog", "Min intensity")},
                                          {2, QT_TRANSLATE_NOOP("BuildTextureDialog", "Max intensity")},
                                          {3, QT_TRANSLATE_NOOP("BuildTextureDialog", "Mosaic")},
                                          {4, QT_TRANSLATE_NOOP("BuildTextureDialog", "Disabled")}};

}  // namespace

InformationDialog::TreeItem::~TreeItem() = default;

// Compares the typed values stored under Qt::UserRole rather than the displayed text, so errors
// order by size and not by their digits as characters.
bool InformationDialog::TreeItem::operator<(const QTreeWidgetItem& other) const {
    const QTreeWidget* tree = treeWidget();
    // An item that is not in a tree has no sort column to ask for, so column 0 is used.
    const int column = tree ? tree->sortColumn() : 0;
    const QVariant a = data(column, Qt::UserRole);
    const QVariant b = other.data(column, Qt::UserRole);
    // The types must match exactly: an int and a long long do not compare, although both belong to
    // the integer group below. Use one type for the sort data of a column.
    if (!a.isValid() || !b.isValid() || a.typeId() != b.typeId())
        return false;
    // Integer-like types are widened to 64 bits, floating types to double, and strings follow the
    // locale's collation. A type not listed gives false in both directions and so has no order;
    // add it here before using it as sort data.
    switch (a.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
        case QMetaType::QChar:
            return a.toLongLong() < b.toLongLong();
        case QMetaType::Double:
        case QMetaType::Float:
            return a.toDouble() < b.toDouble();
        case QMetaType::QString:
            return QString::localeAwareCompare(a.toString(), b.toString()) < 0;
        default:
            return false;
    }
}

InformationDialog::InformationDialog(QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("InformationDialog"));
    resize(400, 426);
    setWindowTitle(infoTr("Information"));
    // Passing this installs the layout on the dialog. The tree and the button box are likewise
    // children of the dialog, which deletes them, so the raw member pointers own nothing.
    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    treeInfo = new QTreeWidget(this);
    treeInfo->setObjectName(QStringLiteral("treeInfo"));
    treeInfo->setColumnCount(2);
    treeInfo->setHeaderLabels({infoTr("Property"), infoTr("Value")});
    // Hides the expand controls of top-level items, which is why addSection opens each section
    // itself.
    treeInfo->setRootIsDecorated(false);
    verticalLayout->addWidget(treeInfo);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Close, Qt::Horizontal, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setCenterButtons(true);
    verticalLayout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // The Close button has the reject role, so pressing it emits rejected and ends the dialog
    // through reject().
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// The parent item or the tree takes ownership of the new item. The returned pointer is borrowed,
// for adding rows below it.
InformationDialog::TreeItem* InformationDialog::addSection(QTreeWidgetItem* parent, const QString& title) {
    auto* item = new TreeItem;
    item->setText(0, title);
    QFont font = item->font(0);
    font.setWeight(QFont::Bold);
    item->setFont(0, font);
    if (parent)
        parent->addChild(item);
    else
        treeInfo->addTopLevelItem(item);
    // Must follow the insertion above: expansion is kept by the tree view, so the call has no
    // effect on an item that is not yet in a tree. For the same reason a parent passed in should
    // already be in the tree.
    item->setExpanded(true);
    return item;
}

// Ownership works as in addSection. Only display text is set, so a row that is to take part in
// sorting needs its Qt::UserRole data set by the caller, as markerInfo does.
InformationDialog::TreeItem* InformationDialog::addRow(QTreeWidgetItem* parent, const QString& label,
                                                       const QString& value) {
    auto* item = new TreeItem;
    item->setText(0, label);
    item->setText(1, value);
    if (parent)
        parent->addChild(item);
    else
        treeInfo->addTopLevelItem(item);
    return item;
}

// Peels off days, hours and minutes with floor, then prints the largest non-zero unit together
// with the next smaller one, even when that one is zero. For 93784 s: 1 day leaves 7384, 2 hours
// leave 184, and the result shows 1 day and 2 hours, dropping 3 minutes 4 seconds. 3600 s shows 1
// hour and 0 minutes.
QString InformationDialog::formatDuration(double seconds) {
    const double days = std::floor(seconds / 86400.0);
    double rest = seconds - days * 86400.0;
    const double hours = std::floor(rest / 3600.0);
    rest -= hours * 3600.0;
    const double minutes = std::floor(rest / 60.0);
    const double secs = std::floor(rest - minutes * 60.0);
    const auto unit = [](const char* text, double n) { return infoTrPlural(text, int(n)); };
    const QString blank = QStringLiteral(" ");
    // Comparing doubles with zero is exact here, since floor has made each of them a whole number.
    if (days != 0)
        return unit(QT_TRANSLATE_NOOP("InformationDialog", "%n days"), days) + blank +
               unit(QT_TRANSLATE_NOOP("InformationDialog", "%n hours"), hours);
    if (hours != 0)
        return unit(QT_TRANSLATE_NOOP("InformationDialog", "%n hours"), hours) + blank +
               unit(QT_TRANSLATE_NOOP("InformationDialog", "%n minutes"), minutes);
    if (minutes != 0)
        return unit(QT_TRANSLATE_NOOP("InformationDialog", "%n minutes"), minutes) + blank +
               unit(QT_TRANSLATE_NOOP("InformationDialog", "%n seconds"), secs);
    // Reached when days, hours and minutes are all zero, so a duration below one second shows as 0
    // seconds.
    return unit(QT_TRANSLATE_NOOP("InformationDialog", "%n seconds"), secs);
}

// Adds a General section, then one top-level section for each product the active frame has, with
// the parameters as nested sections. A null chunk leaves the dialog as constructed.
void InformationDialog::chunkInfo(const std::shared_ptr<Chunk>& chunk) {
    if (!chunk)
        return;
    setWindowTitle(infoUtf8(chunk->label()));

    TreeItem* general = addSection(nullptr, infoTr("General"));
    addRow(general, infoTr("Cameras"), QString::number(chunk->cameraCount()));
    addRow(general, infoTr("Aligned cameras"), QString::number(chunk->alignedCameraCount()));
    // Markers and scale bars get a row only when there are some, whereas the camera counts above
    // are shown even at zero. Frames appear only from two upwards.
    if (const std::size_t markers = chunk->markerCount())
        addRow(general, infoTr("Markers"), QString::number(markers));
    if (const std::size_t scalebars = chunk->scalebarCount())
        addRow(general, infoTr("Scale bars"), QString::number(scalebars));
    if (const std::size_t frames = chunk->frameCount(); frames > 1)
        addRow(general, infoTr("Frames"), QString::number(frames));

    // May be null. Each product below then resolves to null as well, and only the General section
    // is shown.
    const std::shared_ptr<Frame> frame = chunk->frame();
    // Adds nothing when the key is absent, so callers need no check of their own. The label is
    // translated under InformationDialog and has to be marked with that context.
    const auto durationRow = [this](QTreeWidgetItem* parent, const char* label, const InfoMeta& meta,
                                    const char* key) {
        if (meta.has(key))
            addRow(parent, infoTr(label), formatDuration(meta.number(key)));
    };
    // Drops the whole row for a code the table does not know. The one context serves both the
    // label and the table's words, so both must belong to the same dialog.
    const auto codeRow = [this](QTreeWidgetItem* parent, const char* context, const char* label,
                                const std::vector<InfoCode>& table, int code) {
        if (const std::optional<QString> word = infoCodeWord(context, table, code))
            addRow(parent, infoTrIn(context, label), *word);
    };
    // Unlike codeRow it keeps unknown codes visible: 4 reads Medium, while 3, which has no entry,
    // is shown as the number 3.
    const auto qualityText = [](int code) {
        return infoCodeWord("BuildDenseCloudDialog", kInfoQuality, code).value_or(QString::number(code));
    };

    if (const std::shared_ptr<PointCloud> cloud = frame ? frame->pointCloud() : nullptr) {
        TreeItem* section = addSection(nullptr, infoTr("Point Cloud"));
        // A cloud may come without tracks; the total is then given as 0 instead of dereferencing
        // null.
        const std::shared_ptr<PointCloud::Tracks> tracks = cloud->tracks();
        const qlonglong trackCount = tracks ? qlonglong(tracks->records().size()) : 0;
        addRow(section, infoTr("Points"),
               infoTr("%L1 of %L2").arg(qlonglong(cloud->validPointCount())).arg(trackCount));
        addRow(section, infoTr("Effective overlap"), infoReal(cloud->effectiveOverlap()));
        // All three are filled by reference. The count is needed for the call but not displayed.
        uint64_t count = 0;
        double rms = 0.0, max = 0.0;
        cloud->reprojectionError(count, rms, max);
        addRow(section, infoTr("Reprojection error"),
               infoReal(rms) + QStringLiteral(" (") + infoReal(max) + QStringLiteral(" max)"));

        // The chunk keeps the latest alignment and optimisation parameters of its own; they win
        // over the cloud's on a private copy, leaving both maps as they are.
        const std::shared_ptr<MetaData> cloudMeta = cloud->meta();
        const std::shared_ptr<MetaData> merged =
            cloudMeta ? cloudMeta->clone() : std::make_shared<MetaData>();
        if (const std::shared_ptr<MetaData> chunkMeta = chunk->meta()) {
            // Only these keys are taken from the chunk, and only where it has them; for the rest
            // the cloud's own values stand. A newly recorded fit option has to be added here for
            // the chunk's value to win.
            for (const char* key : {"align/duration", "optimize/duration", "optimize/fit_f",
                                    "optimize/fit_aspect", "optimize/fit_cxcy", "optimize/fit_k1k2k3",
                                    "optimize/fit_p1p2", "optimize/fit_skew", "optimize/fit_k4"})
                if (chunkMeta->contains(key))
                    merged->setValue(key, chunkMeta->value(key, ""));
        }
        // Points into merged, which lives to the end of this block. The group tests below
        // therefore see the chunk's keys as well as the cloud's.
        const InfoMeta meta{merged.get()};
        // Returns the key that is present, preferring the first, or null when neither is. It finds
        // settings stored under either the match or the align group, and the match value wins when
        // both exist.
        const auto either = [&meta](const char* first, const char* second) -> const char* {
            if (meta.has(first))
                return first;
            return meta.has(second) ? second : nullptr;
        };

        if (meta.group("match") || meta.group("align")) {
            TreeItem* align = addSection(section, infoTr("Alignment parameters"));
            if (const char* key = either("match/match_downscale", "align/match_downscale"))
                codeRow(align, "AlignPhotosDialog", QT_TRANSLATE_NOOP("AlignPhotosDialog", "Accuracy"),
                        kInfoAccuracy, meta.integer(key));
            // An unknown code still adds the row here, with a blank value, whereas the Accuracy
            // row above disappears.
            if (const char* key = either("match/match_select_pairs", "align/match_select_pairs"))
                addRow(align, infoTrIn("AlignPhotosDialog", "Pair preselection"),
                       infoCodeWord("AlignPhotosDialog", kInfoPairs, meta.integer(key)).value_or(QString()));
            if (meta.has("match/match_point_limit"))
                addRow(align, infoTrIn("AlignPhotosDialog", "Key point limit"),
                       infoGrouped(meta.integer("match/match_point_limit")));
            if (meta.has("match/match_tiepoint_limit"))
                addRow(align, infoTrIn("AlignPhotosDialog", "Tie point limit"),
                       infoGrouped(meta.integer("match/match_tiepoint_limit")));
            if (const char* key = either("match/match_filter_mask", "align/match_filter_mask"))
                addRow(align, infoTrIn("AlignPhotosDialog", "Constrain features by mask"),
                       meta.integer(key) != 0 ? infoTr("Yes") : infoTr("No"));
            durationRow(align, QT_TRANSLATE_NOOP("InformationDialog", "Matching time"), meta,
                        "match/duration");
            durationRow(align, QT_TRANSLATE_NOOP("InformationDialog", "Alignment time"), meta,
                        "align/duration");
        }

        if (meta.group("optimize")) {
            TreeItem* optimize = addSection(section, infoTr("Optimization parameters"));
            const auto name = [](const char* text) { return infoTrIn("OptimizeCamerasDialog", text); };
            // Collects the fitted parameters in display order. With fit_f, fit_aspect, fit_cxcy,
            // fit_k1k2k3 and fit_p1p2 set to 1 and the others to 0, the row reads fx, fy, cx, cy,
            // k1-k3, p1, p2.
            QStringList names;
            if (meta.integer("optimize/fit_f") != 0) {
                // The aspect flag only matters while the focal length is fitted: it splits the
                // single f into fx and fy.
                if (meta.integer("optimize/fit_aspect") != 0)
                    names << name("fx") << name("fy");
                else
                    names << name("f");
            }
            if (meta.integer("optimize/fit_cxcy") != 0)
                names << name("cx") << name("cy");
            if (meta.integer("optimize/fit_skew") != 0)
                names << name("skew");
            // Read ahead of the k1-k3 test because it changes that label: both flags give the
            // single range k1-k4, and fit_k4 alone gives k4.
            const bool k4 = meta.integer("optimize/fit_k4") != 0;
            if (meta.integer("optimize/fit_k1k2k3") != 0)
                names << (k4 ? name("k1-k4") : name("k1-k3"));
            else if (k4)
                names << name("k4");
            if (meta.integer("optimize/fit_p1p2") != 0)
                names << name("p1") << name("p2");
            if (!names.isEmpty())
                addRow(optimize, infoTr("Parameters"), names.join(QStringLiteral(", ")));
            durationRow(optimize, QT_TRANSLATE_NOOP("InformationDialog", "Optimization time"), meta,
                        "optimize/duration");
        }
    }

    if (const std::shared_ptr<DepthMaps> depth = frame ? frame->depthMaps() : nullptr) {
        TreeItem* section = addSection(nullptr, infoTr("Depth Maps"));
        // Counts the cameras that have a depth map, which can be fewer than the cameras of the
        // chunk.
        addRow(section, infoTr("Count"), QString::number(depth->cameraKeys().size()));
        const InfoMeta meta{depth->meta().get()};
        if (meta.group("depth")) {
            TreeItem* params = addSection(section, infoTr("Reconstruction parameters"));
            if (meta.has("depth/depth_downscale"))
                addRow(params, infoTrIn("BuildDenseCloudDialog", "Quality"),
                       qualityText(meta.integer("depth/depth_downscale")));
            if (meta.has("depth/depth_filter_mode"))
                codeRow(params, "BuildDenseCloudDialog",
                        QT_TRANSLATE_NOOP("BuildDenseCloudDialog", "Filtering mode"), kInfoFiltering,
                        meta.integer("depth/depth_filter_mode"));
            durationRow(params, QT_TRANSLATE_NOOP("InformationDialog", "Processing time"), meta,
                        "depth/duration");
        }
    }

    if (const std::shared_ptr<DenseCloud> dense = frame ? frame->denseCloud() : nullptr) {
        TreeItem* section = addSection(nullptr, infoTr("Dense Point Cloud"));
        addRow(section, infoTr("Points"), infoGrouped(qlonglong(dense->pointCount())));
        const InfoMeta meta{dense->meta().get()};
        if (meta.group("dense_cloud")) {
            TreeItem* params = addSection(section, infoTr("Reconstruction parameters"));
            if (meta.has("dense_cloud/depth_downscale"))
                addRow(params, infoTrIn("BuildDenseCloudDialog", "Quality"),
                       qualityText(meta.integer("dense_cloud/depth_downscale")));
            if (meta.has("dense_cloud/depth_filter_mode"))
                codeRow(params, "BuildDenseCloudDialog",
                        QT_TRANSLATE_NOOP("BuildDenseCloudDialog", "Depth filtering"), kInfoFiltering,
                        meta.integer("dense_cloud/depth_filter_mode"));
            durationRow(params, QT_TRANSLATE_NOOP("InformationDialog", "Processing time"), meta,
                        "dense_cloud/duration");
        }
    }

    if (const std::shared_ptr<MeshModel> model = frame ? frame->model() : nullptr) {
        TreeItem* section = addSection(nullptr, infoTr("Model"));
        addRow(section, infoTr("Faces"), infoGrouped(qlonglong(model->mesh().faces.size())));
        addRow(section, infoTr("Vertices"), infoGrouped(qlonglong(model->mesh().vertices.size())));
        // Only the texture at index 0 is described.
        if (model->hasTexture(0)) {
            const std::shared_ptr<Texture> texture = model->texture(0);
            const ImageInfo info = texture ? texture->imageInfo() : ImageInfo();
            // A texture with a zero dimension gets no row. Otherwise 4096 by 4096 with 8-bit
            // samples reads 4,096x4,096 (8u) under an English locale; sample types other than the
            // two below get no suffix.
            if (info.width != 0 && info.height != 0) {
                QString text = infoTr("%L1x%L2").arg(qulonglong(info.width)).arg(qulonglong(info.height));
                if (info.sampleType == SampleType::UInt8)
                    text += QStringLiteral(" (8u)");
                else if (info.sampleType == SampleType::Float32)
                    text += QStringLiteral(" (32f)");
                addRow(section, infoTr("Texture"), text);
            }
        }

        const InfoMeta meta{model->meta().get()};
        if (meta.group("model")) {
            TreeItem* params = addSection(section, infoTr("Reconstruction parameters"));
            // -1 marks a setting as not recorded, and the tests for >= 0 further down skip its
            // row. mesh_surface_type is read second, so it overrides mesh_object_type when both
            // are present.
            int surface = -1;
            if (meta.has("model/mesh_object_type"))
                surface = meta.integer("model/mesh_object_type");
            if (meta.has("model/mesh_surface_type"))
                surface = meta.integer("model/mesh_surface_type");
            const int source =
                meta.has("model/mesh_source_data") ? meta.integer("model/mesh_source_data") : -1;
            const int interpolation =
                meta.has("model/mesh_interpolation") ? meta.integer("model/mesh_interpolation") : -1;
            int geometry =
                meta.has("model/mesh_geometry_type") ? meta.integer("model/mesh_geometry_type") : -1;
            // A model made without depth maps was meshed from a point cloud.
            int quality = -1;
            const int q = meta.has("model/depth_downscale") ? meta.integer("model/depth_downscale") : -1;
            // Quality is shown only for a mesh built from depth maps. With depth_downscale 4 and
            // geometry type 0 the rows read Sharp and Medium. With geometry type 2 the quality is
            // hidden; with no depth_downscale the geometry becomes Point cloud, whatever was
            // stored, and quality stays hidden.
            if (q >= 0)
                quality = geometry == 2 ? -1 : q;
            else
                geometry = 2;

            if (surface >= 0)
                codeRow(params, "BuildModelDialog", QT_TRANSLATE_NOOP("BuildModelDialog", "Surface type"),
                        kInfoSurface, surface);
            if (source >= 0)
                codeRow(params, "BuildModelDialog", QT_TRANSLATE_NOOP("BuildModelDialog", "Source data"),
                        kInfoSource, source);
            if (interpolation >= 0)
                codeRow(params, "BuildModelDialog", QT_TRANSLATE_NOOP("BuildModelDialog", "Interpolation"),
                        kInfoInterpolation, interpolation);
            if (geometry >= 0)
                codeRow(params, "BuildModelDialog", QT_TRANSLATE_NOOP("BuildModelDialog", "Geometry type"),
                        kInfoGeometry, geometry);
            if (quality >= 0)
                addRow(params, infoTrIn("BuildDenseCloudDialog", "Quality"), qualityText(quality));
            if (meta.has("model/depth_filter_mode"))
                codeRow(params, "BuildDenseCloudDialog",
                        QT_TRANSLATE_NOOP("BuildDenseCloudDialog", "Depth filtering"), kInfoFiltering,
                        meta.integer("model/depth_filter_mode"));
            if (meta.has("model/mesh_method"))
                codeRow(params, "BuildModelDialog", QT_TRANSLATE_NOOP("BuildModelDialog", "Method"),
                        kInfoMethod, meta.integer("model/mesh_method"));
            if (meta.has("model/mesh_face_count"))
                addRow(params, infoTrIn("BuildModelDialog", "Face count"),
                       infoGrouped(meta.integer("model/mesh_face_count")));
            if (meta.has("model/mesh_filter_threshold"))
                addRow(params, infoTrIn("BuildModelDialog", "Filter threshold"),
                       infoReal(meta.number("model/mesh_filter_threshold")));
            if (meta.has("model/mesh_hole_threshold"))
                addRow(params, infoTrIn("BuildModelDialog", "Hole threshold"),
                       infoReal(meta.number("model/mesh_hole_threshold")));
            durationRow(params, QT_TRANSLATE_NOOP("InformationDialog", "Processing time"), meta,
                        "model/duration");
        }

        if (meta.group("atlas")) {
            TreeItem* params = addSection(section, infoTr("Texturing parameters"));
            if (meta.has("atlas/atlas_mapping_mode"))
                codeRow(params, "BuildTextureDialog", QT_TRANSLATE_NOOP("BuildTextureDialog", "Mapping mode"),
                        kInfoMapping, meta.integer("atlas/atlas_mapping_mode"));
            if (meta.has("atlas/atlas_blend_mode"))
                codeRow(params, "BuildTextureDialog",
                        QT_TRANSLATE_NOOP("BuildTextureDialog", "Blending mode"), kInfoBlending,
                        meta.integer("atlas/atlas_blend_mode"));
            if (meta.has("atlas/atlas_width"))
                addRow(params, infoTrIn("BuildTextureDialog", "Width"),
                       infoGrouped(meta.integer("atlas/atlas_width")));
            if (meta.has("atlas/atlas_height"))
                addRow(params, infoTrIn("BuildTextureDialog", "Height"),
                       infoGrouped(meta.integer("atlas/atlas_height")));
            // A single recorded duration replaces the two partial ones. Without it, UV mapping and
            // blending are listed separately, each only if present.
            if (meta.has("atlas/duration")) {
                durationRow(params, QT_TRANSLATE_NOOP("InformationDialog", "Processing time"), meta,
                            "atlas/duration");
            } else {
                durationRow(params, QT_TRANSLATE_NOOP("InformationDialog", "UV mapping time"), meta,
                            "atlas/duration_uv");
                durationRow(params, QT_TRANSLATE_NOOP("InformationDialog", "Blending time"), meta,
                            "atlas/duration_blend");
            }
        }
    }

    // Has to come after the rows are added, since the width is measured from the existing
    // contents.
    treeInfo->resizeColumnToContents(0);
}

// Looks up the camera's counterpart in every frame of its chunk and adds a section where that one
// has a photo. A null camera, or one whose chunk is missing or has no frames, leaves the dialog
// untouched.
void InformationDialog::photoInfo(const std::shared_ptr<CameraBase>& camera) {
    const std::shared_ptr<Chunk> chunk = camera ? camera->chunk() : nullptr;
    if (!chunk || chunk->frameCount() == 0)
        return;
    setWindowTitle(infoUtf8(camera->label()));
    const std::vector<std::shared_ptr<Frame>> frames = chunk->frames();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::shared_ptr<Camera> shot = frames[i] ? frames[i]->matchingCamera(camera) : nullptr;
        const std::shared_ptr<Photo> photo = shot ? shot->photo() : nullptr;
        // Skipped frames still use up their number, because the title is built from the frame
        // index. A camera with photos in the first and third of three frames gets Frame 1 and
        // Frame 3.
        if (!photo)
            continue;
        TreeItem* section =
            addSection(nullptr, infoTr("Frame") + QStringLiteral(" ") + QString::number(i + 1));
        addRow(section, infoTr("Path"), infoUtf8(photo->path()));
        // Taken from the camera passed in, not from the frame's photo, so the value is the same in
        // every section.
        addRow(section, infoTr("Resolution"),
               QString::number(camera->width()) + QStringLiteral("x") + QString::number(camera->height()));

        // Holding the shared pointer keeps the map alive for the raw pointer inside meta.
        const std::shared_ptr<MetaData> map = photo->meta();
        const InfoMeta meta{map.get()};
        // Six significant digits hide the noise of widening a float: 5.6f is about 5.5999999 as a
        // double but prints as 5.6.
        const auto number = [](float value) { return QStringLiteral("%1").arg(double(value), 0, 'g', 6); };
        // DateTimeOriginal is preferred, and DateTime is consulted only when that tag is absent,
        // so there is at most one date row.
        if (meta.has("Exif/DateTimeOriginal"))
            addRow(section, infoTr("Date & time"), infoExifText(meta.text("Exif/DateTimeOriginal")));
        else if (meta.has("Exif/DateTime"))
            addRow(section, infoTr("Date & time"), infoExifText(meta.text("Exif/DateTime")));
        if (meta.has("Exif/Make"))
            addRow(section, infoTr("Make"), infoExifText(meta.text("Exif/Make")));
        if (meta.has("Exif/Model"))
            addRow(section, infoTr("Model"), infoExifText(meta.text("Exif/Model")));
        if (meta.has("Exif/FocalLength"))
            addRow(section, infoTr("Focal length"), number(parseFloat(meta.text("Exif/FocalLength"))));
        if (meta.has("Exif/FNumber"))
            addRow(section, infoTr("F-stop"),
                   QStringLiteral("F/") + number(parseFloat(meta.text("Exif/FNumber"))));
        if (meta.has("Exif/ISOSpeedRatings"))
            addRow(section, infoTr("ISO"), QString::number(parseInt(meta.text("Exif/ISOSpeedRatings"))));
        if (meta.has("Exif/ExposureTime")) {
            const float t = parseFloat(meta.text("Exif/ExposureTime"));
            // Longer exposures are shown in seconds, shorter ones as a fraction: 0.004 gives 1/250
            // and 0.5 gives 1/2. The comparison is made in double, where 0.6f lies slightly above
            // 0.6, so that exposure prints as 0.6.
            addRow(section, infoTr("Shutter"),
                   double(t) > 0.6 ? number(t) : QStringLiteral("1/") + number(1.0f / t));
        }
        if (meta.has("Exif/FocalLengthIn35mmFilm"))
            addRow(section, infoTr("35mm focal"),
                   number(parseFloat(meta.text("Exif/FocalLengthIn35mmFilm"))));
        // Focal-plane resolutions are shown in pixels per millimetre.
        const int unit =
            parseInt(meta.has("Exif/FocalPlaneResolutionUnit") ? meta.text("Exif/FocalPlaneResolutionUnit")
                                                               : std::string("0"));
        // Unit 2 is per inch and 3 per centimetre, so a value of 5080 per inch becomes 5080 / 25.4
        // = 200. With any other unit, or when the tag is missing, the stored number is shown
        // unscaled.
        const float factor = unit == 2 ? float(1.0 / 25.4) : unit == 3 ? 0.1f : 1.0f;
        if (const float x = parseFloat(meta.text("Exif/FocalPlaneXResolution")); x != 0.0f)
            addRow(section, infoTr("Sensor X res"), number(x * factor));
        if (const float y = parseFloat(meta.text("Exif/FocalPlaneYResolution")); y != 0.0f)
            addRow(section, infoTr("Sensor Y res"), number(y * factor));
    }
    treeInfo->resizeColumnToContents(0);
}

// Lists the error for each camera the marker is placed on, then the overall RMS, and is the only
// filler that makes the tree sortable. The title is set before the lookup in the active frame, so
// a marker not found there gives a titled dialog with an empty tree.
void InformationDialog::markerInfo(const std::shared_ptr<MarkerBase>& marker) {
    if (!marker)
        return;
    setWindowTitle(infoUtf8(marker->label()));
    const std::shared_ptr<Chunk> chunk = marker->chunk();
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    const std::shared_ptr<Marker> placed = frame ? frame->matchingMarker(marker) : nullptr;
    if (!placed)
        return;
    // Decides whether a position is requested at all. When false, the default position is a mere
    // placeholder, and no residual is computed from it.
    const bool located = placed->isLocatable() || placed->hasSingleViewpoint();
    const vector4d position = located ? placed->estimatedPosition() : vector4d();
    const std::vector<std::shared_ptr<Camera>> cameras = frame->camerasByKeys(placed->cameraKeys());

    TreeItem* errors = addSection(nullptr, infoTr("Errors"));
    double sum = 0.0;
    int counted = 0;
    for (const std::shared_ptr<Camera>& camera : cameras) {
        // A camera for which no residual can be computed keeps this zero as its sort key and an
        // empty value text. It is still listed, sorts alongside zero errors, and does not enter
        // the total.
        double e = 0.0;
        QString value;
        const std::shared_ptr<CameraBase>& base = camera->base();
        if (located && base && base->aligned()) {
            const MarkerProjection projection = placed->projection(*camera);
            const ImagePoint residual =
                base->reprojectionError(position, ImagePoint(double(projection.x), double(projection.y)));
            // The squared pixel distance between the marker's placement and its reprojected
            // position. Squares are what the RMS needs, and the root is taken only for display.
            e = residual.u * residual.u + residual.v * residual.v;
            sum += e;
            ++counted;
            value = infoTr("%1 pix").arg(std::sqrt(e), 0, 'f', 3);
        }
        TreeItem* row = addRow(errors, infoUtf8(camera->label()), value);
        // Sort keys for TreeItem's comparison: a string for column 0 and a double for column 1,
        // the same type on each camera row. The squared error orders rows just as its root would.
        row->setData(0, Qt::UserRole, infoUtf8(camera->label()));
        row->setData(1, Qt::UserRole, e);
    }
    // The check avoids dividing by zero when no camera gave a residual. Errors of 3 and 4 pixels
    // give sqrt((9 + 16) / 2), shown as 3.536 pix.
    if (counted != 0)
        addRow(errors, infoTr("Total"), infoTr("%1 pix").arg(std::sqrt(sum / counted), 0, 'f', 3));
    // Sorting is enabled only after all rows and keys are in place, because a tree with sorting on
    // may reorder items while they are being filled. Sorting by column 0 first makes the label the
    // initial order; from then on a click on a header re-sorts.
    treeInfo->sortItems(0, Qt::AscendingOrder);
    treeInfo->setSortingEnabled(true);
}
