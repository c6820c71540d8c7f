// What the export commands (and undistort photos and save project) do alike: the run wrapper
// that turns a failed run into one warning box of the command's own, the output file asked with
// the folder key "export", the format taken from the filter left selected (or, in a batch, from
// the extension), and availability from a default task's chunk test.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include "commands/command.h"
#include "commands/command_types.h"

class Chunk;
class Workspace;

namespace export_command {

// The wrapper, by the command table's row of the type: the photo check of the chunk's active
// frame where the row asks for it (declined: false, nothing run, no message), then the base run;
// false from it shows the row's failure text (context "Errors") once. An error raised by the run
// passes through unchanged, so the guarded entry shows its own text.
bool runChunk(UiServices& ui, CommandType commandType, const std::shared_ptr<Chunk>& chunk,
              const std::function<bool()>& baseRun);
bool runDocument(UiServices& ui, CommandType commandType, const std::function<bool()>& baseRun);

// One output format of a command's file dialog: its filter text, its extension with the dot in
// lower case, and the value of the task's format parameter.
struct OutputFormat {
    QString filter;
    QString extension;
    int format = 0;
};

// The filters in the order given, ready to be joined by ";;".
QStringList filterList(const std::vector<OutputFormat>& formats);
// The format of the filter left selected; previous when it matches none.
int formatFromFilter(const std::vector<OutputFormat>& formats, const QString& selectedFilter, int previous);
// The batch form: the format of the path's lower-cased extension; previous when it matches none.
int formatFromPath(const std::vector<OutputFormat>& formats, const QString& path, int previous);
// The format a save dialog's answer gives: the filter's, unless the path's extension names
// another offered format, which then decides (the first with that extension); previous when
// neither names one.
int formatOfChoice(const std::vector<OutputFormat>& formats, const QString& path,
                   const QString& selectedFilter, int previous);
// A batch path typed without an extension (bare or hidden: "out", ".out"; export_names::
// extensionOf) gets the one given (with its dot), as the file dialogs give it; a path whose file
// name has an extension stays as it is. Spaces and dots at the end of
// the name are dropped first (utf8::cleanedFileName): "e.obj." is "e.obj".
std::string withExtension(const std::string& path, const QString& extension);
// The same with the extension of the format among the formats; the path unchanged when none has it.
std::string withFormatExtension(const std::string& path, const std::vector<OutputFormat>& formats,
                                int format);

// Whether the file name of path ends in extension (with its dot, lower case) in any case or in
// one of its usual spellings (.tif/.tiff, .jpg/.jpeg).
bool namesExtension(const std::string& path, const QString& extension);
// The refusal of a script's or a batch's name whose extension is not the format's among the
// formats (a format listed more than once takes each entry's extension), naming the extensions
// expected; empty when it is one, for a name without extension, bare or hidden (written as given,
// as the export tasks write it), or when the format has none.
std::string extensionRefusal(const std::string& path, const std::vector<OutputFormat>& formats, int format);

// The filter of a format, for preselection; empty when none has it.
QString filterOfFormat(const std::vector<OutputFormat>& formats, int format);

// The save dialog with an empty caption, the folder key "export", the filters joined by ";;" and,
// when selectedFilter is given, that filter preselected (it receives the one chosen). The chosen
// path in UTF-8; empty when the user cancelled. Without askReplace the chooser asks nothing about
// replacing the chosen file: the command names every file it writes in filesToWrite, and the
// write gate asks about them all at once.
std::string chooseOutputFile(UiServices& ui, const QStringList& filters, QString* selectedFilter,
                             bool askReplace = false);

// The files of a raster export to path (expanded): a KMZ archive alone, or the image with the
// world, projection, header and KML files beside it and, split in blocks or tiles, every
// "<base>-<column>-<row>" and "<base>-L<level>-…" file of the folder. Of those files, only the
// ones with the extensions written (raster_export::writtenExtensions); empty: any a raster
// export may write.
WriteSet rasterFiles(const std::string& path, bool kmz, bool tiles,
                     const std::vector<std::string>& written = {});

// A default task's chunk test: the availability of an export command built on it.
template <class Task>
bool taskApplies(const std::shared_ptr<Chunk>& chunk) {
    return Task().isApplicableToChunk(chunk);
}

}  // namespace export_command

// Puts the wrapper around the local run of a chunk command of the table.
template <class Base>
class ExportCommand : public Base {
public:
    bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) override {
        return export_command::runChunk(this->services(), this->type(), chunk,
                                        [this, &chunk] { return Base::runChunkWithProgress(chunk); });
    }
};
