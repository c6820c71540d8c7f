/*
 * Implements the codec by converting each std::string to a Qt type, letting Qt do the work and
 * converting the result back to bytes. It holds no state, and both path methods resolve their base
 * through the same helper.
 */
#include "gui/shell/qt_utf8_codec.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace {

// Arguments and results are cut at a NUL byte, like every other conversion of
// names in the system.
QString fromStd(const std::string& text) {
    return QString::fromUtf8(text.c_str());
}

std::string toStd(const QByteArray& bytes) {
    return std::string(bytes.constData());
}

std::string toStd(const QString& text) {
    return toStd(text.toUtf8());
}

// Only the value 1 takes base as the folder itself; otherwise base counts as a file and its folder
// is used: "/a/b" gives "/a/b" with 1 and "/a" with 0.
QDir baseFolder(const std::string& base, int baseIsFolder) {
    return baseIsFolder == 1 ? QDir(fromStd(base)) : QFileInfo(fromStd(base)).dir();
}

}  // namespace

std::string QtUtf8Codec::toLower(const std::string& text) {
    return toStd(fromStd(text).toLower());
}

std::string QtUtf8Codec::toUpper(const std::string& text) {
    return toStd(fromStd(text).toUpper());
}

std::string QtUtf8Codec::encodeName(const std::string& name) {
    return toStd(QFile::encodeName(fromStd(name)));
}

std::string QtUtf8Codec::decodeName(const std::string& name) {
    return toStd(QFile::decodeName(QByteArray(name.c_str())));
}

std::string QtUtf8Codec::absolutePath(const std::string& path, const std::string& base, int baseIsFolder) {
    // A path that is already absolute ignores the base. cleanPath then resolves the dots: "../c"
    // against the folder "/a/b" gives "/a/c".
    return toStd(QDir::cleanPath(baseFolder(base, baseIsFolder).absoluteFilePath(fromStd(path))));
}

std::string QtUtf8Codec::relativePath(const std::string& path, const std::string& base, int baseIsFolder) {
    return toStd(QDir::cleanPath(baseFolder(base, baseIsFolder).relativeFilePath(fromStd(path))));
}
