#pragma once

#include <fstream>
#include <ios>
#include <string>

// UTF-8 file names and paths.
//
// Every file and folder name in the system is a UTF-8 std::string, and everything
// that opens, creates, deletes or resolves a file goes through this namespace. On
// Linux the kernel takes UTF-8 bytes as they are, so names go straight to POSIX.
//
// Wide strings hold one Unicode code point per wchar_t (UTF-32, the platform's own
// meaning of wchar_t), so they interoperate with the C library's wide functions and
// with QString::fromStdWString. Conversions never report malformed input: invalid
// UTF-8 and code points that cannot be encoded become U+FFFD. Text holding a NUL is
// cut at the NUL by every conversion.
//
// Paths use '/' separators. The case-mapping and absolute/relative helpers take
// the route of an installed Utf8Codec when there is one.
//
// Every helper may be called from any thread at once.
namespace utf8 {

// The standard file streams, opened by a UTF-8 name. A failed open sets failbit; a
// successful one clears the state, so a stream can be reopened after a failure. An input
// stream opens only a regular file (or a link to one): a folder, device or FIFO fails at once,
// where opening a FIFO would wait for a writer for ever.
class ifstream : public std::basic_ifstream<char> {
public:
    ifstream() = default;
    // Opens with mode | in.
    explicit ifstream(const char* utf8Name, std::ios_base::openmode mode = std::ios_base::in);
    ~ifstream() override;
    void open(const char* utf8Name, std::ios_base::openmode mode = std::ios_base::in);
};

class ofstream : public std::basic_ofstream<char> {
public:
    ofstream() = default;
    // Opens with mode | out.
    explicit ofstream(const char* utf8Name, std::ios_base::openmode mode = std::ios_base::out);
    ~ofstream() override;
    void open(const char* utf8Name, std::ios_base::openmode mode = std::ios_base::out);
};

class fstream : public std::basic_fstream<char> {
public:
    fstream() = default;
    // Opens with mode exactly as given.
    explicit fstream(const char* utf8Name,
                     std::ios_base::openmode mode = std::ios_base::in | std::ios_base::out);
    ~fstream() override;
    void open(const char* utf8Name, std::ios_base::openmode mode = std::ios_base::in | std::ios_base::out);
};

// The path rules of a user-interface toolkit, replacing the built-in ones. The
// installer owns the object; it stays installed for the life of the process.
class Utf8Codec {
public:
    virtual ~Utf8Codec() = default;
    virtual std::string toLower(const std::string& text) = 0;
    virtual std::string toUpper(const std::string& text) = 0;
    // UTF-8 name to the platform's local 8-bit file-name encoding and back. The
    // helpers here call neither.
    virtual std::string encodeName(const std::string& name) = 0;
    virtual std::string decodeName(const std::string& name) = 0;
    // baseIsFolder: 1 when base names the folder itself, 0 when it names a file
    // (usually the project document) whose folder is meant.
    virtual std::string absolutePath(const std::string& path, const std::string& base, int baseIsFolder) = 0;
    virtual std::string relativePath(const std::string& path, const std::string& base, int baseIsFolder) = 0;
};

// Installs codec (null uninstalls) and returns the one installed before. Call it
// before other threads start: the pointer is read without a lock.
Utf8Codec* setCodec(Utf8Codec* codec);

// UTF-8 to wide (code points). widen is the same conversion under the name the
// file helpers use.
std::wstring toWide(const std::string& utf8);
std::wstring widen(const std::string& utf8);
// Wide (code points) to UTF-8; narrow is the same conversion.
std::string wideToUtf8(const std::wstring& wide);
std::string narrow(const std::wstring& wide);

// The process's current folder; empty when it cannot be read.
std::string currentPath();

// An absolute path with "." and ".." steps resolved lexically against the current
// folder and doubled separators collapsed; the file need not exist. A trailing '/'
// is kept. The input comes back unchanged when the current folder cannot be read.
std::string fullPath(const std::string& path);

// The path with the spaces and dots at the end of its file name dropped, as the file choosers
// take a typed name: "e.obj  " and "e.obj." name "e.obj". A name of dots alone ("." and "..")
// is a step, not a name, and stays; so does a path ending in a separator.
std::string cleanedFileName(const std::string& path);

// The first two bytes when the second is ':' ("C:"), otherwise empty.
std::string driveOfPath(const std::string& path);

// False for a path beginning with '/' or with an ASCII letter and ':'; true
// otherwise, the empty path and a leading backslash included.
bool isRelativePath(const std::string& path);

// Case mapping: the codec's, or towlower/towupper of the current C locale per code
// point.
std::string toLower(const std::string& text);
std::string toUpper(const std::string& text);

// One folder level; false when it exists already, its parent is missing or the
// right is lacking.
bool mkdir(const std::string& path);

// Deletes a file (not a folder); true when it was deleted.
bool remove(const std::string& path);

// Whether the path names a regular file, symbolic links followed; false for folders, devices,
// FIFOs and missing files. Never blocks.
bool isRegularFile(const std::string& path);

// Creates a new, empty file beside path, named path + ".tmp", tag (letters and digits, to tell
// whose file it is) and ten random letters, and returns its descriptor open for reading and
// writing (close-on-exec), with temporary set to its name. The file is created exclusively: never
// an existing file and never through a symbolic link planted under the name, so two saves of one
// target never share a file. Permissions 0666 less the umask. -1, leaving temporary empty, when
// no file can be made there.
int createTemporaryBeside(const std::string& path, std::string& temporary,
                          const std::string& tag = std::string());

// Pushes the entries of a folder (files created, renamed or removed in it) to the disk; false
// when the folder cannot be opened or synced.
bool syncFolder(const std::string& folder);

// The pair with which documents store paths relative to themselves and resolve
// them again. Without a codec: absolutePath returns an absolute path unchanged and
// resolves a relative one against the base folder (the current folder for a
// relative base); relativePath gives '/'-separated steps from the base folder,
// comparing names exactly, or the full path when the roots differ. A base file in
// the root folder has "/" as its folder. baseIsFolder as in Utf8Codec.
std::string absolutePath(const std::string& path, const std::string& base, int baseIsFolder);
std::string relativePath(const std::string& path, const std::string& base, int baseIsFolder);

}  // namespace utf8
