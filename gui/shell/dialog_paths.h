// What the file dialogs of all four programs share below their own choosers: where a platform
// dialog opens, the extension a save dialog's filter gives a bare name, and whether a window can
// be shown at all. QtCore only, so that the small programs take it without the shell.
#pragma once

#include <functional>
#include <string>

#include <QString>
#include <QStringList>

namespace dialog_paths {

// The location handed to a platform file dialog: the folder when it exists, else its nearest
// existing parent (the root at worst), then "/" and the name when one is given. Qt's dialogs read
// a location that does not exist as a file to select, so a missing documents folder would be
// offered as the name "Documents".
QString startLocation(const QString& folder, const QString& name = QString());

// The extension (without the dot) of the first pattern of one filter: "Lens Project Files
// (*.lnz)" gives "lnz", "Models (*.obj *.ply)" "obj"; empty for a pattern of any name ("*",
// "*.*") and for a filter without one.
QString filterExtension(const QString& filter);

// The path with the chosen filter's extension appended when its file name has none ("proj" with
// "Lens Project Files (*.lnz)" becomes "proj.lnz"; a name ending in "." gets the extension
// without a second dot). The chosen filter is selectedFilter when it is one of the entries of
// filters (joined by ";;"), else the first entry. A name with an extension of its own, an empty
// path and a filter of any name give the path unchanged.
QString withFilterExtension(const QString& path, const QString& filters, const QString& selectedFilter);

// How a save chooser's answer becomes the name written.
enum class SaveNaming {
    // A name without an extension gets the filter's (withFilterExtension); one with an extension
    // keeps it, since for an export it may choose the format.
    ExtensionWhenBare,
    // A name whose extension is none of the filters' gets the chosen filter's ("frame04.jpg"
    // becomes "frame04.jpg.xml"), so that a file of one kind never takes the name of another; a
    // filter of any name ("All Files (*)") leaves it as typed.
    KindExtension,
};

// The path a save writes for the chooser's answer under the naming, the spaces and dots at the
// end of the typed name dropped first (utf8::cleanedFileName); an empty path stays empty.
QString savedPath(const QString& path, const QString& filters, const QString& selectedFilter,
                  SaveNaming naming);

// The question asked before a save replaces the file at path, naming that file:
// "<file name> already exists.\nDo you want to replace it?".
QString replaceQuestion(const QString& path);

// The question asked before the program appends to the existing file at path (a log), naming
// it: "<file name> already exists.\nDo you want to append the log to it?".
QString appendQuestion(const QString& path);

// The first of files that path names, under any spelling or through a link; empty when none. A
// save chooser refuses such a name: the open project's file, its photos, an open dataset.
QString fileAmong(const QString& path, const QStringList& files);

// The name a refusal shows for path, as the write gate shows it: the file name, and where path is
// a symbolic link, "<name> (a link to <the file it leads to>)".
QString shownName(const QString& path);

// The refusal of a save over a file that another process, or another document of this one than
// self, holds open by its project lock (foundation/project_lock.h), naming the file and the first
// holder as the write gate does: "<file> is open in another window (<program>, process <pid> on
// <host>) and cannot be replaced. Choose another name."; a file in the chunk folders of a held
// unpacked project: "<file> lies in the folder of <project>, which is open in another window
// (...), and cannot be written. ..."; empty when no one else holds it.
QString heldFileRefusal(const QString& path, const void* self = nullptr);

// The refusal of a save to path whatever the answer, as the write gate refuses it: held
// (heldFileRefusal), or a name or path with no room for what the writers add while they write
// ("<file> can't be written: File name too long. ..."). Empty when the file may be written or asked
// about.
QString writeRefusal(const QString& path, const void* self = nullptr);

// The refusal of appending to the existing file at path when it has other names (hard links):
// the lock of a file open elsewhere lies beside its own name, which may be in another folder, so a
// log is not appended where it could land in such a file; nor to a file that reads as a project's
// own (written_names::projectFileKind), open or not. Empty for any other file of one name or none.
QString linkedAppendRefusal(const QString& path);

// The answer of a save chooser shown once: the path as typed (empty when cancelled) and the filter
// in use.
struct SaveAnswer {
    QString path;
    QString selectedFilter;
};

// The file a save writes, asked about under the name it really has: choose() shows the chooser,
// with the platform's own overwrite question off (it would ask about the name typed, not the one
// written). The answer becomes the written path by savedPath; refused(path), when given, is asked
// first about every path (true: it told the user why the name can't be written); when a file of
// that path exists, confirmReplace(path) is asked. Empty when the user cancelled, the name was
// refused or the replacement declined.
QString chooseSavePath(const std::function<SaveAnswer()>& choose, const QString& filters, SaveNaming naming,
                       const std::function<bool(const QString& path)>& confirmReplace,
                       const std::function<bool(const QString& path)>& refused = {});

// Whether an X server takes connections at the display name "[host]:number[.screen]": a name
// without host (or "unix") at the local socket /tmp/.X11-unix/X<number> (the abstract one first,
// as the X library tries it), a host at its TCP port 6000 + number, a name starting with "/" at
// that socket path. The server must take the connection set-up made with the cookie the X
// library would send (XAUTHORITY, else ~/.Xauthority), as Qt's X platform needs it to: a listener
// that closes or stays silent does not count, nor does a server that refuses the client. Waits at
// most two seconds per address.
bool xServerAnswers(const std::string& display);
// The reason the X server at the display gave when it refused the client ("no reason given" for
// none); empty when no server answered there or it took the client.
std::string xServerRefusal(const std::string& display);

// Whether the environment names a display for windows: DISPLAY with an X server behind it
// (xServerAnswers), WAYLAND_DISPLAY naming a socket
// that exists (absolute, or below XDG_RUNTIME_DIR) with Qt's Wayland platform installed, or a Qt
// platform that needs none (offscreen, minimal, vnc, ...). Without one Qt's X platform aborts the
// program, so the programs check this before they make their application object.
bool waylandAvailable();
bool displayAvailable();

// How many values the argument takes when it is one of Qt's own command-line options (which the
// application object takes out of the arguments: "-platform", "-geometry", "-style", "-reverse",
// ...; also the "-style=<name>" forms), 0 or 1; -1 for any other argument. The programs skip
// these when they look for options of their own.
int qtOptionValueCount(const std::string& argument);

// Why a log file the console would append to takes no line, translated in the context
// "PreferencesDialog": no name, a folder that does not exist, a folder in its place, a file that
// can't be written, or a folder in which it can't be made. Empty when the file will take lines.
QString logFileRefusal(const QString& log);

// The one line a program prints on standard error when displayAvailable() is false, without the
// line end: "<program>: the window needs an X display (DISPLAY is not set)", or, with DISPLAY set,
// "... (the X server at DISPLAY <name> refused the connection: <reason>)" for a server that
// refused the client, else "... (can't connect to DISPLAY <name>)".
QString missingDisplayLine(const QString& program);

}  // namespace dialog_paths
