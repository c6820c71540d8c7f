/*
 * Carries an export command from the user's choice of file to the run itself. The format helpers
 * search a command's list of OutputFormat entries in order, so the first fitting entry wins; they
 * settle a format from the chosen filter and the typed name, complete a bare name, or word the
 * refusal of a wrong one. rasterFiles then describes what a raster export may write, as a set of
 * exact names and a name pattern. The run goes last, through runReported, which turns a false
 * result into the command's failure message. The helpers share no state and take all they need as
 * arguments.
 */
#include "commands/export_command.h"

#include <cstdint>
#include <set>

#include <QCoreApplication>
#include <QFileInfo>

#include "commands/failure_report.h"
#include "commands/photo_check.h"
#include "commands/ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "exports/export_names.h"
#include "exports/raster/raster_export_tasks.h"
#include "foundation/output_tap.h"
#include "foundation/utf8.h"

namespace export_command {

namespace {

// The run, and its failure with the reason it printed on the way.
bool runReported(UiServices& ui, CommandType commandType, const std::function<bool()>& baseRun) {
    // Must exist before baseRun starts, because the failure box takes the run's printed reason
    // from it.
    const OutputTap tap;
    if (baseRun())
        return true;
    // A type without a failure text still returns false, but shows nothing.
    if (const char* failure = commandTypeRow(commandType).failure)
        failure_report::show(ui, failure, std::string(), tap);
    return false;
}

}  // namespace

bool runChunk(UiServices& ui, CommandType commandType, const std::shared_ptr<Chunk>& chunk,
              const std::function<bool()>& baseRun) {
    // Cameras whose photos the user goes on without are left out of the run.
    PhotoCheck photos;
    // The check object is declared outside this block so that it lives until the run has returned.
    if (commandTypeRow(commandType).checksPhotos) {
        const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
        std::set<std::int32_t> frameKeys;
        if (frame)
            frameKeys.insert(frame->key());
        // A null chunk, or one without an active frame, reaches the check as empty key sets.
        if (!photos.run(ui, chunk, frameKeys, chunk ? chunk->enabledCameraKeys() : std::set<std::int32_t>()))
            return false;
    }
    return runReported(ui, commandType, baseRun);
}

bool runDocument(UiServices& ui, CommandType commandType, const std::function<bool()>& baseRun) {
    return runReported(ui, commandType, baseRun);
}

QStringList filterList(const std::vector<OutputFormat>& formats) {
    QStringList filters;
    for (const OutputFormat& format : formats)
        filters << format.filter;
    return filters;
}

// The comparison is exact, including case: "chan (*.chan)" does not select "CHAN (*.chan)" and
// leaves previous.
int formatFromFilter(const std::vector<OutputFormat>& formats, const QString& selectedFilter, int previous) {
    for (const OutputFormat& format : formats) {
        if (format.filter == selectedFilter)
            return format.format;
    }
    return previous;
}

int formatFromPath(const std::vector<OutputFormat>& formats, const QString& path, int previous) {
    // Only the part after the last dot of the file name counts: "/out/cams.chan.xml" gives "xml",
    // and "/out.chan/cams" gives nothing.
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

int formatOfChoice(const std::vector<OutputFormat>& formats, const QString& path,
                   const QString& selectedFilter, int previous) {
    // The filter's own entries are tried before the whole list, since two formats may share an
    // extension. With .dxf listed for 8 and then 13, filter 13 and "m.dxf" stay at 13, where a
    // search by path alone would give 8.
    const int filtered = formatFromFilter(formats, selectedFilter, previous);
    const QString extension = "." + QFileInfo(path).suffix().toLower();
    for (const OutputFormat& format : formats)
        if (format.format == filtered && format.extension == extension)
            return filtered;
    // The filter's format is passed as the fallback, so "m.txt" with no .txt entry, or a name
    // without extension, keeps it.
    return formatFromPath(formats, path, filtered);
}

std::string withExtension(const std::string& typed, const QString& extension) {
    const std::string path = utf8::cleanedFileName(typed);
    // Both separators count on every platform, so a dot in a folder name is not taken for an
    // extension.
    const std::size_t slash = path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // A hidden name (".out") has no extension either, as the export tasks read it.
    if (name.empty() || !export_names::extensionOf(name).empty() || extension.isEmpty())
        return path;
    return path + extension.toStdString();
}

std::string withFormatExtension(const std::string& path, const std::vector<OutputFormat>& formats,
                                int format) {
    // A format listed twice gives its first extension: with .txt before .xyz, "p" becomes "p.txt".
    // A format not listed returns the path without the cleaning of its end.
    for (const OutputFormat& entry : formats)
        if (entry.format == format)
            return withExtension(path, entry.extension);
    return path;
}

bool namesExtension(const std::string& path, const QString& extension) {
    // The tasks' reading of a name, so that a name passes here exactly when it passes there.
    const QString suffix = QString::fromStdString(export_names::extensionOf(path)).mid(1);
    if (suffix.isEmpty() || extension.isEmpty())
        return false;
    const QString wanted = extension.mid(1).toLower();
    // Both spellings must stand in the same pair, so the match works in either direction: "tiff"
    // passes for .tif and "tif" for .tiff.
    static const QList<QStringList> spellings = {{"tif", "tiff"}, {"jpg", "jpeg"}};
    if (suffix == wanted)
        return true;
    for (const QStringList& same : spellings)
        if (same.contains(suffix) && same.contains(wanted))
            return true;
    return false;
}

std::string extensionRefusal(const std::string& path, const std::vector<OutputFormat>& formats, int format) {
    // A bare name is written as given.
    const QString name = QFileInfo(QString::fromStdString(path)).fileName();
    if (path.empty() || export_names::extensionOf(path).empty())
        return std::string();
    // Collects the extensions for the message while looking for a match; one match among the
    // format's entries is enough to accept the name. "p.dat" for a format with .txt and .xyz ends
    // up with ".txt or .xyz".
    QStringList expected;
    for (const OutputFormat& entry : formats)
        if (entry.format == format && !entry.extension.isEmpty()) {
            if (namesExtension(path, entry.extension))
                return std::string();
            expected << entry.extension;
        }
    if (expected.isEmpty())
        return std::string();
    // The file choosers drop spaces and dots at a name's end; a name given with them is refused
    // for that, rather than written under a name the chooser would never give.
    if (name.endsWith(QLatin1Char(' ')) || name.endsWith(QLatin1Char('.')))
        return "can't export " + name.toStdString() + ": the name ends in " +
               (name.endsWith(QLatin1Char(' ')) ? "a space" : "a dot") + "; give the name the extension " +
               expected.join(QStringLiteral(" or ")).toStdString() + " at its end";
    return "can't export " + name.toStdString() +
           ": the name's extension is not the export format's; give the name the extension " +
           expected.join(QStringLiteral(" or ")).toStdString();
}

QString filterOfFormat(const std::vector<OutputFormat>& formats, int format) {
    for (const OutputFormat& entry : formats) {
        if (entry.format == format)
            return entry.filter;
    }
    return QString();
}

std::string chooseOutputFile(UiServices& ui, const QStringList& filters, QString* selectedFilter,
                             bool askReplace) {
    return (askReplace ? ui.chooseSaveFile(QString(), "export", filters.join(";;"), selectedFilter)
                       : ui.chooseSaveFileUnasked(QString(), "export", filters.join(";;"), selectedFilter))
        .toStdString();
}

WriteSet rasterFiles(const std::string& path, bool kmz, bool tiles, const std::vector<std::string>& written) {
    WriteSet set;
    if (kmz) {
        // An archive holds everything in one file, so no pattern is added for neighbours.
        set.add(path);
        return set;
    }
    if (!tiles)
        set.add(path);
    // Split as the export splits it, so that the base of the blocks is the one it writes.
    std::string folder, base, extension;
    // The folder's last character is then dropped, except when it is the only one, so that the
    // root "/" stays a folder.
    raster_export::splitPath(path, &folder, &base, &extension);
    if (folder.size() > 1)
        folder.pop_back();
    std::string extensions = "png|jpg|tif|asc|bil|xyz|pgw|jgw|tfw|acw|blw|xzw|prj|hdr|kml";
    if (!written.empty()) {
        extensions.clear();
        // Each name comes with its dot, which substr(1) removes, so none may be empty. ".tif" and
        // ".tfw" become "tif|tfw".
        for (const std::string& name : written)
            extensions += (extensions.empty() ? "" : "|") + write_gate::literalPattern(name.substr(1));
    }
    // The path's own extension is added even when the list has it already; a repeated alternative
    // changes nothing in the match. For base "ortho" the pattern below takes "ortho.tif",
    // "ortho-3-12.tif" and "ortho-L2-3-12.tif", since the level and block parts are both optional.
    if (!extension.empty())
        extensions += "|" + write_gate::literalPattern(extension);
    // Split into blocks, the first block's name is the shortest the export writes.
    set.addFamily(folder,
                  write_gate::literalPattern(base) + "(-L[0-9]+)?(-[0-9]+-[0-9]+)?\\.(" + extensions + ")",
                  tiles ? base + "-0-0" + (extension.empty() ? "" : "." + extension) : std::string());
    return set;
}

}  // namespace export_command
