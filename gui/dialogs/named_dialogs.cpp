/*
 * Runs a dialog chosen by its name, passing its parameters in and out through one map of variants.
 * A fixed table pairs names with runners that share one signature, and both the lookup and the
 * list of names read that table. A name without a row is not an error: its parameters are printed
 * on one line and the call succeeds as if the user had pressed OK. Values under keys that look
 * like credentials are masked in that line.
 */
#include "gui/dialogs/named_dialogs.h"

#include <algorithm>
#include <functional>
#include <iostream>

#include <QSettings>

#include "commands/batch_parameter.h"
#include "document/chunk.h"
#include "document/workspace.h"
#include "gui/dialogs/add_photos_dialog.h"
#include "gui/dialogs/align_chunks_dialog.h"
#include "gui/dialogs/align_photos_dialog.h"
#include "gui/dialogs/assign_class_dialog.h"
#include "gui/dialogs/batch/batch_process_dialog.h"
#include "gui/dialogs/build_dense_cloud_dialog.h"
#include "gui/dialogs/build_model_dialog.h"
#include "gui/dialogs/build_points_dialog.h"
#include "gui/dialogs/build_texture_dialog.h"
#include "gui/dialogs/classify_ground_points_dialog.h"
#include "gui/dialogs/decimate_model_dialog.h"
#include "gui/dialogs/detect_markers_dialog.h"
#include "gui/dialogs/export/export_chan_dialog.h"
#include "gui/dialogs/export/export_depth_dialog.h"
#include "gui/dialogs/export/export_masks_dialog.h"
#include "gui/dialogs/export/export_matches_dialog.h"
#include "gui/dialogs/export/export_model_dialog.h"
#include "gui/dialogs/export/export_model_tiles_dialog.h"
#include "gui/dialogs/export/export_orthophoto_dialog.h"
#include "gui/dialogs/export/export_orthophoto_kml_dialog.h"
#include "gui/dialogs/export/export_panorama_dialog.h"
#include "gui/dialogs/export/export_points_dialog.h"
#include "gui/dialogs/export/export_texture_dialog.h"
#include "gui/dialogs/export/undistort_photos_dialog.h"
#include "gui/dialogs/frame_range_dialogs.h"
#include "gui/dialogs/import_masks_dialog.h"
#include "gui/dialogs/import_mesh_dialog.h"
#include "gui/dialogs/import_models_dialog.h"
#include "gui/dialogs/invert_masks_dialog.h"
#include "gui/dialogs/merge_chunks_dialog.h"
#include "gui/dialogs/optimize_cameras_dialog.h"
#include "gui/dialogs/print_markers_dialog.h"
#include "gui/dialogs/projection_dialog.h"
#include "gui/dialogs/relocate_photos_dialog.h"
#include "gui/dialogs/run_script_dialog.h"
#include "gui/dialogs/select_classes_dialog.h"
#include "gui/dialogs/select_masked_points_dialog.h"
#include "gui/dialogs/thin_points_dialog.h"
#include "gui/dialogs/timeline_settings_dialog.h"
#include "gui/dialogs/upload_model_dialog.h"

namespace named_dialogs {

namespace {

using Runner = std::function<bool(QVariantMap&, const DialogContext&)>;

// The runner returns true when the dialog was accepted. The name is a bare pointer, which is fine
// for the string literals used in the table.
struct Row {
    const char* name;
    Runner run;
};

// "crs" (a CoordinateSystem) in and out, "allow_local" in.
bool execProjection(QVariantMap& values, const DialogContext& context) {
    // A missing "allow_local" converts to false.
    ProjectionDialog dialog(context.parent, values.value(QStringLiteral("allow_local")).toBool());
    dialog.setCrs(values.value(QStringLiteral("crs")).value<CoordinateSystem>());
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // Written only after OK, so cancelling leaves the caller's map as it was. CoordinateSystem is
    // no built-in variant type, hence fromValue.
    values[QStringLiteral("crs")] = QVariant::fromValue(dialog.crs());
    return true;
}

// "classes" (codes) in and out over the active chunk's dense cloud; {-1} back when every class
// present is checked.
bool execResetClasses(QVariantMap& values, const DialogContext& context) {
    ResetClassesDialog dialog(context.parent);
    // Without a workspace the chunk is null and the dialog still opens. The dialog holds only a
    // bare pointer, so this local shared pointer keeps the chunk alive while the dialog runs.
    const std::shared_ptr<Chunk> chunk = context.workspace ? context.workspace->activeChunk() : nullptr;
    dialog.chunk = chunk.get();
    // The codes passed in become the initial selection. A missing key gives an empty list, so
    // nothing is preselected.
    for (const QVariant& code : values.value(QStringLiteral("classes")).toList())
        dialog.classes.insert(code.toInt());
    if (dialog.exec() != QDialog::Accepted)
        return false;
    QVariantList classes;
    for (const int code : dialog.classes)
        classes << code;
    // Replaces the incoming list as a whole, so a code that the user unchecked does not survive in
    // it.
    values[QStringLiteral("classes")] = classes;
    return true;
}

// "frame_rate" in and out, frames per second; without one the timeline pane's stored rate (10
// when none is stored). The dialog the timeline pane opens, stored under the pane's key on OK.
bool execTimelineSettings(QVariantMap& values, const DialogContext& context) {
    const QString key = QStringLiteral("main/timeline_frame_rate");
    TimelineSettingsDialog dialog(context.parent);
    // The caller's rate comes first, then the stored one, then 10. The stored value may be text,
    // and toFloat handles both text and numbers.
    dialog.setFrameRate(values.value(QStringLiteral("frame_rate"), QSettings().value(key, 10)).toFloat());
    if (dialog.exec() != QDialog::Accepted)
        return false;
    values[QStringLiteral("frame_rate")] = double(dialog.frameRate());
    // Six digits hide the float's rounding: 29.97 widens to 29.9699993 as a double but is stored
    // as "29.97". The map above receives the unrounded double.
    QSettings().setValue(key, QString::number(dialog.frameRate(), 'g', 6));
    return true;
}

const std::vector<Row>& rows() {
    // Built on the first call and never changed afterwards, so pointers to its rows stay valid for
    // the rest of the run. A new dialog needs just one row here; the lookup and the name list pick
    // it up. The rows are not in alphabetical order.
    static const std::vector<Row> table{
        {"AddPhotosDialog", [](QVariantMap& values,
                               const DialogContext& c) { return add_photos_dialog::exec(c.parent, values); }},
        {"BatchProcessDialog", batch_process_dialog::exec},
        {"ExportPanoramaDialog",
         [](QVariantMap& values, const DialogContext& c) {
             // The lambdas adapt the argument order: the dialogs' own functions take the parent
             // first and the map last, while the table calls with the map and the context.
             return export_panorama_dialog::exec(c.parent, c.workspace, values);
         }},
        {"AlignChunksDialog",
         [](QVariantMap& values, const DialogContext& c) {
             return align_chunks_dialog::exec(c.parent, c.workspace, values);
         }},
        {"AlignPhotosDialog",
         [](QVariantMap& values, const DialogContext& c) {
             return align_photos_dialog::exec(c.parent, c.workspace, values);
         }},
        {"BuildDenseCloudDialog",
         [](QVariantMap& values, const DialogContext& c) {
             return build_dense_cloud_dialog::exec(c.parent, c.workspace, values);
         }},
        {"BuildModelDialog",
         [](QVariantMap& values, const DialogContext& c) {
             return build_model_dialog::exec(c.parent, c.workspace, values);
         }},
        {"BuildPointsDialog",
         [](QVariantMap& values, const DialogContext& c) {
             return build_points_dialog::exec(c.parent, c.workspace, values);
         }},
        {"BuildTextureDialog",
         [](QVariantMap& values, const DialogContext& c) {
             return build_texture_dialog::exec(c.parent, c.workspace, values);
         }},
        {"AssignClassDialog",
         [](QVariantMap& values, const DialogContext& c) {
             return assign_class_dialog::exec(c.parent, c.workspace, values);
         }},
        {"ClassifyGroundPointsDialog",
         [](QVariantMap& values, const DialogContext& c) {
             return classify_ground_points_dialog::exec(c.parent, c.workspace, values);
         }},
        {"DecimateModelDialog",
         [](QVariantMap& values, const DialogContext& c) {
             return decimate_model_dialog::exec(c.parent, c.workspace, values);
         }},
        {"DetectMarkersDialog",
         [](QVariantMap& values, const DialogContext& c) {
             return detect_markers_dialog::exec(c.parent, c.workspace, values);
         }},
        {"SelectMaskedPointsDialog",
         [](QVariantMap& values, const DialogContext& c) {
             return select_masked_points_dialog::exec(c.parent, c.workspace, values);
         }},
        {"ExportChanDialog",
         [](QVariantMap& values, const DialogContext& c) {
             // This dialog gets no workspace, so it has to work from the parent and the parameters
             // alone.
             return export_chan_dialog::exec(c.parent, values);
         }},
        {"ExportDepthDialog",
         [](QVariantMap& values, const DialogContext& c) {
             return export_depth_dialog::exec(c.parent, c.workspace, values);
         }},
        {"ExportMasksDialog",
         [](QVariantMap& values, const DialogContext& c) {
             return export_masks_dialog::exec(c.parent, c.workspace, values);
         }},
        {"ExportMatchesDialog",
         [](QVariantMap& values, const DialogContext& c) {
             return export_matches_dialog::exec(c.parent, values);
         }},
        {"ExportModelDialog",
         [](QVariantMap& values, const DialogContext& c) {
             return export_model_dialog::exec(c.parent, c.workspace, values);
         }},
        {"ExportPointsDialog",
         [](QVariantMap& values, const DialogContext& c) {
             return export_points_dialog::exec(c.parent, c.workspace, values);
         }},
        {"ExportTextureDialog",
         [](QVariantMap& values, const DialogContext& c) {
             return export_texture_dialog::exec(c.parent, c.workspace, values);
         }},
        {"ExportModelTilesDialog",
         [](QVariantMap& values, const DialogContext& c) {
             return export_model_tiles_dialog::exec(c.parent, c.workspace, values);
         }},
        {"ExportOrthophotoDialog",
         [](QVariantMap& values, const DialogContext& c) {
             return export_orthophoto_dialog::exec(c.parent, c.workspace, values);
         }},
        {"ExportOrthophotoKmlDialog",
         [](QVariantMap& values, const DialogContext& c) {
             return export_orthophoto_kml_dialog::exec(c.parent, c.workspace, values);
         }},
        {"ImportMasksDialog",
         [](QVariantMap& values, const DialogContext& c) {
             return import_masks_dialog::exec(c.parent, c.workspace, values);
         }},
        {"ImportMeshDialog",
         [](QVariantMap& values, const DialogContext& c) {
             return import_mesh_dialog::exec(c.parent, c.workspace, values);
         }},
        {"ImportModelsDialog",
         [](QVariantMap& values, const DialogContext& c) {
             return import_models_dialog::exec(c.parent, values);
         }},
        {"InvertMasksDialog",
         [](QVariantMap& values, const DialogContext& c) {
             return invert_masks_dialog::exec(c.parent, c.workspace, values);
         }},
        {"MergeChunksDialog",
         [](QVariantMap& values, const DialogContext& c) {
             return merge_chunks_dialog::exec(c.parent, c.workspace, values);
         }},
        {"OptimizeCamerasDialog",
         [](QVariantMap& values, const DialogContext& c) {
             return optimize_cameras_dialog::exec(c.parent, c.workspace, values);
         }},
        {"PrintMarkersDialog",
         [](QVariantMap& values, const DialogContext& c) {
             return print_markers_dialog::exec(c.parent, values);
         }},
        {"ProjectionDialog", execProjection},
        {"RelocatePhotosDialog",
         [](QVariantMap& values, const DialogContext& c) {
             return relocate_photos_dialog::exec(c.parent, c.workspace, values);
         }},
        {"ResetClassesDialog", execResetClasses},
        {"RunScriptDialog", [](QVariantMap& values,
                               const DialogContext& c) { return run_script_dialog::exec(c.parent, values); }},
        {"SplitChunkDialog",
         [](QVariantMap& values, const DialogContext& c) {
             // Shares its namespace with the marker tracking row further down, which is why these
             // two functions carry names of their own instead of plain exec.
             return frame_range_dialogs::execSplitChunk(c.parent, c.workspace, values);
         }},
        {"ThinPointsDialog",
         [](QVariantMap& values, const DialogContext& c) {
             return thin_points_dialog::exec(c.parent, values);
         }},
        {"TimelineSettingsDialog", execTimelineSettings},
        {"TrackMarkersDialog",
         [](QVariantMap& values, const DialogContext& c) {
             return frame_range_dialogs::execTrackMarkers(c.parent, c.workspace, values);
         }},
        {"UndistortPhotosDialog",
         [](QVariantMap& values, const DialogContext& c) {
             return undistort_photos_dialog::exec(c.parent, c.workspace, values);
         }},
        {"UploadModelDialog",
         [](QVariantMap& values, const DialogContext& c) {
             return upload_model_dialog::exec(c.parent, values);
         }},
    };
    return table;
}

// Compares the whole name, case included, and returns the first match or null. The walk over the
// table is linear, which is enough for a lookup made once per dialog.
const Row* find(const QString& name) {
    for (const Row& row : rows())
        if (name == QLatin1String(row.name))
            return &row;
    return nullptr;
}

// Keys whose values must never reach the console.
bool isSecretKey(const QString& key) {
    // Lower case first, then a search for parts of the key, so "Upload_Token" is caught by
    // "token". The test errs on the side of masking: a harmless key such as "token_count" is
    // hidden as well. A new kind of credential needs its word added to this list.
    const QString lower = key.toLower();
    for (const char* word : {"token", "password", "secret", "api_key", "apikey"})
        if (lower.contains(QLatin1String(word)))
            return true;
    return false;
}

// Gives a short text for the console line, not a form that could be read back: commas inside an
// item are not escaped.
QString valueText(const QVariant& value) {
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Both list types are handled before the general string conversion, so that their items are
    // written out one by one.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    if (value.typeId() == QMetaType::QVariantList) {
        // Items go through the same function, so a nested list is flattened: 1 and (2, 3) become
        // "1,2,3". An empty list gives an empty text.
        QStringList items;
        for (const QVariant& item : value.toList())
            items << valueText(item);
        return items.join(QLatin1Char(','));
    }
    // Numbers and strings end up here.
    if (value.canConvert<QString>())
        return value.toString();
    // A value without a text form (a coordinate system) is named by its type.
    return QString::fromLatin1(value.typeName());
}

}  // namespace

// False means that the dialog was not accepted. Since an unknown name yields true, a caller that
// has to tell a real dialog from a printed line must ask hasDialog first.
bool exec(const QString& name, QVariantMap& values, const DialogContext& context) {
    if (const Row* row = find(name))
        return row->run(values, context);
    return runStandIn(name, values);
}

// Reads the same table as exec, so the two can't disagree about a name.
bool hasDialog(const QString& name) {
    return find(name) != nullptr;
}

QStringList dialogNames() {
    QStringList names;
    for (const Row& row : rows())
        names << QString::fromLatin1(row.name);
    // Sorted because the table's own order is arbitrary; callers get a stable alphabetical list.
    names.sort();
    return names;
}

// The result is always true, so the command goes on with the parameters it was given. They are
// taken as const and come back unchanged.
bool runStandIn(const QString& name, const QVariantMap& values) {
    // std::endl flushes, so the line is out before the command that follows starts its work.
    std::cout << standInLine(name, values).toStdString() << std::endl;
    return true;
}

// Builds the text without printing it. The map iterates in key order, so the line does not depend
// on the order of insertion: quality=2 and a token set before it give "X: no dialog yet, running
// with quality=2, token=***" for the name X.
QString standInLine(const QString& name, const QVariantMap& values) {
    if (values.isEmpty())
        return name + QStringLiteral(": no dialog yet, running with no parameters");
    QStringList parameters;
    // The key decides before the value is converted, so a masked value is never turned into text.
    // The key itself is still printed, which shows that the parameter was present.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        parameters << it.key() + QLatin1Char('=') +
                          (isSecretKey(it.key()) ? QStringLiteral("***") : valueText(it.value()));
    return name + QStringLiteral(": no dialog yet, running with ") + parameters.join(QStringLiteral(", "));
}

}  // namespace named_dialogs
