/*
 * Opens, recognises and saves image files by path. The loading functions open a binary stream and
 * hand it to the foundation's readers; when it doesn't open they return None, false or null. A
 * save goes through saveImageToPath, which gives a writing callback to writeFileReplacing. That
 * function fills and syncs a temporary file in writeAndSync, then stages it in the thread's open
 * FileTransaction or renames it over the target. Reasons for a failure travel through errno, the
 * transaction's notes and the per-thread writeReplacingFault string.
 */
#include "document/images/image_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ios>
#include <memory>

#include "document/images/file_transaction.h"
#include "foundation/file_stamp.h"
#include "foundation/image_properties.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"
#include "foundation/staged_output.h"
#include "foundation/utf8.h"

int imageFormatFromBytes(const std::string& data) {
    if (data.size() < 2)
        return ImageFormat::None;
    // Compared as unsigned values: where plain char is signed, a byte 0xFF would read as -1 and
    // miss the JPEG row.
    const unsigned char b0 = static_cast<unsigned char>(data[0]);
    const unsigned char b1 = static_cast<unsigned char>(data[1]);
    struct Signature {
        unsigned char b0, b1;
        int code;
    };
    static const Signature kSignatures[] = {
        {0xFF, 0xD8, ImageFormat::JPEG}, {'I', 'I', ImageFormat::TIFF}, {'M', 'M', ImageFormat::TIFF},
        {0x89, 'P', ImageFormat::PNG},   {'B', 'M', ImageFormat::BMP},  {'v', '/', ImageFormat::EXR},
        {'P', '5', ImageFormat::PNM},    {'P', '6', ImageFormat::PNM},  {'P', 'f', ImageFormat::PNM},
        {0x01, 0xDA, ImageFormat::SGI},  {'B', 'Z', ImageFormat::BZ2},
    };
    // No pair of bytes occurs twice in the table, so the order of its rows doesn't matter.
    for (const Signature& s : kSignatures)
        if (b0 == s.b0 && b1 == s.b1)
            return s.code;
    return ImageFormat::None;
}

int imageFormatFromFile(const std::string& path) {
    utf8::ifstream stream(path.c_str(), std::ios_base::in | std::ios_base::binary);
    if (!stream)
        return ImageFormat::None;
    return imageFormatFromStream(stream);
}

bool imageSizeFromFile(const std::string& path, uint64_t& width, uint64_t& height) {
    utf8::ifstream stream(path.c_str(), std::ios_base::in | std::ios_base::binary);
    if (!stream)
        return false;
    // Filled locally, so that width and height keep their old values when reading fails.
    ImageInfo info;
    if (!readImageInfo(stream, ImageFormat::None, 0, info))
        return false;
    width = info.width;
    height = info.height;
    return true;
}

bool isMpoPath(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return false;
    // The tail keeps its dot and whatever follows: "dir.mpo/file" gives ".mpo/file", which doesn't
    // match.
    return utf8::toLower(path.substr(dot)) == ".mpo";
}

image<unsigned char>* loadJpegReduced(const std::string& path, const ChannelLayout& layout, int frame) {
    utf8::ifstream stream(path.c_str(), std::ios_base::in | std::ios_base::binary);
    if (!stream)
        return nullptr;
    ImageProperties options;
    options[ImageKey::JpegScale] = TypedValue::fromInt(8);
    return ::loadImage<unsigned char>(stream, ImageFormat::JPEG, layout, frame, options);
}

image<unsigned char>* loadImage(const std::string& path, const ChannelLayout& layout, int frame) {
    utf8::ifstream stream(path.c_str(), std::ios_base::in | std::ios_base::binary);
    if (!stream)
        return nullptr;
    return ::loadImage<unsigned char>(stream, ImageFormat::None, layout, frame);
}

namespace {

// Writes through `write` into the new file open on fd, then syncs and closes it (always).
bool writeAndSync(int fd, const std::function<bool(std::ostream&)>& write, const std::string& temporary) {
    // The buffer owns fd from here on: closing the buffer closes the descriptor, so nobody may
    // close it again.
    __gnu_cxx::stdio_filebuf<char> buffer(fd, std::ios_base::out | std::ios_base::binary);
    std::ostream stream(&buffer);
    bool ok;
    try {
        ok = write(stream);
    } catch (...) {
        // An exception, such as a cancelled save, skips the caller's own clean-up, so the
        // temporary file has to go here before the exception travels on.
        buffer.close();
        utf8::remove(temporary);
        throw;
    }
    stream.flush();
    // Each step needs the one before: the stream's bytes must reach the system before fsync can
    // put them on disk, and fsync needs fd still open.
    ok = ok && stream.good() && buffer.pubsync() == 0 && ::fsync(fd) == 0;
    // close() stands first so that it also runs when ok is already false; a failed close fails the
    // write too.
    return buffer.close() != nullptr && ok;
}

// Notes the failed write in the open transaction: "<path>: <the system's reason>".
void noteWriteFault(const std::string& path, int error) {
    if (FileTransaction::isOpen())
        FileTransaction::noteFault(
            path + ": " +
            (error != 0 ? std::string(std::strerror(error)) : std::string("it can't be written")));
}

template <class T>
bool saveImageToPath(const std::string& path, const image<T>& img) {
    const int format = imageFormatFromPath(path);
    // Find out whether the format can be written before anything touches the disk.
    std::unique_ptr<ImageWriter> probe(createImageWriter(format));
    if (!probe)
        return false;
    return writeFileReplacing(path, [&](std::ostream& stream) {
        // writeFileReplacing sets errno to 0 just before this callback, so a nonzero value below
        // was set during the save.
        if (::saveImage<T>(stream, format, img))
            return true;
        // The library's own words are the save's reason, with the system's when it gave one.
        if (const std::string fault = saveImageFault(); !fault.empty())
            FileTransaction::noteFault(path + ": " + fault +
                                       (errno != 0 ? " (" + std::string(std::strerror(errno)) + ")" : ""));
        return false;
    });
}

}  // namespace

bool readFileBytes(const std::string& path, std::string& bytes) {
    // A folder opens as a stream whose end lies at the largest offset; only regular files have a
    // size worth reading.
    struct stat status;
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    utf8::ifstream stream(path.c_str(), std::ios_base::in | std::ios_base::binary);
    if (!stream)
        return false;
    stream.seekg(0, std::ios_base::end);
    const std::streamoff size = stream.tellg();
    stream.seekg(0, std::ios_base::beg);
    // tellg gives -1 on failure, so this test covers that as well as an empty file.
    if (!stream || size <= 0)
        return false;
    std::string buffer(static_cast<size_t>(size), '\0');
    stream.read(&buffer[0], size);
    // A short read, for instance of a file that shrank after it was measured, fails here before
    // bytes is touched.
    if (stream.gcount() != size)
        return false;
    bytes.swap(buffer);
    return true;
}

// Looks at the path afresh, so the answer describes the file as it is now, not as it was when the
// read failed.
std::string unreadFileReason(const std::string& path) {
    if (isFolderAt(path))
        return kFolderInPlaceOfFile;
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0)
        return "the file is empty";
    return "the file cannot be read";
}

std::string& writeReplacingFault() {
    thread_local std::string fault;
    return fault;
}

bool writeFileReplacing(const std::string& path, const std::function<bool(std::ostream&)>& write) {
    // Without a file name the temporary file would land in the current folder.
    if (path.empty() || path.back() == '/')
        return false;
    // A project save writes only inside its project's folder, whatever links lie on the way.
    if (const std::string outside = FileTransaction::confinementFault(path); !outside.empty()) {
        FileTransaction::noteFault(outside);
        errno = EXDEV;
        return false;
    }
    writeReplacingFault().clear();
    if (std::string refused = unreplaceableTarget(path); !refused.empty()) {
        // The note has to come before the move below, which takes the text out of refused.
        if (FileTransaction::isOpen())
            FileTransaction::noteFault(refused);
        writeReplacingFault() = std::move(refused);
        errno = EINVAL;
        return false;
    }
    // A new file of a unique name, never one planted under a predictable name.
    std::string temporary;
    // Lying in the target's folder keeps the later rename within one file system, where it
    // replaces the target in one step.
    const int fd = utf8::createTemporaryBeside(path, temporary, FileTransaction::temporaryTag());
    if (fd < 0) {
        noteWriteFault(path, errno);
        return false;
    }
    errno = 0;
    bool ok = writeAndSync(fd, write, temporary);
    if (ok && FileTransaction::isOpen()) {
        // Once staged, the temporary file belongs to the transaction and must not be removed here.
        // A fault reported by checkFault makes ok false, which skips the rename and leads to the
        // clean-up below.
        ok =
            FileTransaction::checkFault(FileTransaction::Step::Written, path) == FileTransaction::Fault::None;
        if (ok) {
            FileTransaction::stage(temporary, path);
            return true;
        }
    }
    ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        // Saved first because removing the file and noting the fault may change errno; it is put
        // back for the caller.
        const int error = errno;
        utf8::remove(temporary);
        noteWriteFault(path, error);
        errno = error;
    }
    return ok;
}

bool saveImage(const std::string& path, const image<unsigned char>& img) {
    return saveImageToPath(path, img);
}

bool saveImage(const std::string& path, const image<unsigned short>& img) {
    return saveImageToPath(path, img);
}

bool saveImage(const std::string& path, const image<float>& img) {
    return saveImageToPath(path, img);
}
