#include "commands/export_command.h"

#include <cstdint>
#include <set>

#include <QCoreApplication>
#include <QFileInfo>

#include "commands/photo_check.h"
#include "commands/ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"

namespace export_command {

namespace {

struct WrapperRow {
    int type;
    const char* failure;
    bool checkPhotos;
};

// By command type id; the KMZ twins (16, 24) and the model tiles share their plain twin's text.
constexpr WrapperRow kWrapperRows[] = {
    {14, QT_TRANSLATE_NOOP("Errors", "Can't export cameras"), false},
    {15, QT_TRANSLATE_NOOP("Errors", "Can't export DEM"), false},
    {16, QT_TRANSLATE_NOOP("Errors", "Can't export DEM"), false},
    {17, QT_TRANSLATE_NOOP("Errors", "Can't export depth"), false},
    {19, QT_TRANSLATE_NOOP("Errors", "Can't export masks"), false},
    {20, QT_TRANSLATE_NOOP("Errors", "Can't export matches"), false},
    {21, QT_TRANSLATE_NOOP("Errors", "Can't export model"), false},
    {22, QT_TRANSLATE_NOOP("Errors", "Can't export model"), true},
    {23, QT_TRANSLATE_NOOP("Errors", "Can't export orthophoto"), true},
    {24, QT_TRANSLATE_NOOP("Errors", "Can't export orthophoto"), true},
    {25, QT_TRANSLATE_NOOP("Errors", "Can't export panorama"), false},
    {26, QT_TRANSLATE_NOOP("Errors", "Can't export point cloud"), false},
    {27, QT_TRANSLATE_NOOP("Errors", "Can't generate report"), false},
    {28, QT_TRANSLATE_NOOP("Errors", "Can't export texture"), false},
    {40, QT_TRANSLATE_NOOP("Errors", "Can't save file"), false},
    {44, QT_TRANSLATE_NOOP("Errors", "Can't undistort photos"), false},
};

const WrapperRow* rowOf(int commandType) {
    for (const WrapperRow& row : kWrapperRows) {
        if (row.type == commandType)
            return &row;
    }
    return nullptr;
}

bool reportFailure(int commandType, bool ok) {
    if (ok)
        return true;
    if (const char* failure = failureSource(commandType))
        uiServices().showWarning(ui_services::errorsText(failure));
    return false;
}

}  // namespace

const char* failureSource(int commandType) {
    const WrapperRow* row = rowOf(commandType);
    return row ? row->failure : nullptr;
}

bool checksPhotos(int commandType) {
    const WrapperRow* row = rowOf(commandType);
    return row && row->checkPhotos;
}

bool runChunk(int commandType, const std::shared_ptr<Chunk>& chunk, const std::function<bool()>& baseRun) {
    // Cameras whose photos the user goes on without are left out of the run.
    PhotoCheck photos;
    if (checksPhotos(commandType)) {
        const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
        std::set<std::int32_t> frameKeys;
        if (frame)
            frameKeys.insert(frame->key());
        if (!photos.run(chunk, frameKeys, chunk ? chunk->enabledCameraKeys() : std::set<std::int32_t>()))
            return false;
    }
    return reportFailure(commandType, baseRun());
}

bool runDocument(int commandType, const std::function<bool()>& baseRun) {
    return reportFailure(commandType, baseRun());
}

QStringList filterList(const std::vector<OutputFormat>& formats) {
    QStringList filters;
    for (const OutputFormat& format : formats)
        filters << format.filter;
    return filters;
}

int formatFromFilter(const std::vector<OutputFormat>& formats, const QString& selectedFilter, int previous) {
    for (const OutputFormat& format : formats) {
        if (format.filter == selectedFilter)
            return format.format;
    }
    return previous;
}

int formatFromPath(const std::vector<OutputFormat>& formats, const QString& path, int previous) {
    const QString suffix = QFileInfo(path).suffix();
    if (suffix.isEmpty())
        return previous;
    const QString extension = "." + suffix.toLower();
    for (const OutputFormat& format : formats) {
        if (format.extension == extension)
            return format.format;
    }
    return previous;
}

QString filterOfFormat(const std::vector<OutputFormat>& formats, int format) {
    for (const OutputFormat& entry : formats) {
        if (entry.format == format)
            return entry.filter;
    }
    return QString();
}

std::string chooseOutputFile(const QStringList& filters, QString* selectedFilter) {
    return uiServices().chooseSaveFile(QString(), "export", filters.join(";;"), selectedFilter).toStdString();
}

}  // namespace export_command
