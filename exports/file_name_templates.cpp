/*
 * Fills path templates by running one replacement pass per placeholder over the same string. The
 * camera form does its own passes first and hands the result to the frame form; the frame and
 * chunk forms share one helper and differ only in which of the two objects they start from. Names
 * are cleaned before insertion, folders keep their separators. Since the passes follow one
 * another, a later one also sees text that an earlier one inserted.
 */
#include "exports/file_name_templates.h"

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/workspace.h"

namespace file_name_templates {

// The placeholder must not be empty: an empty one matches at every position, so the loop would
// never end.
void replaceAll(std::string& text, const std::string& placeholder, const std::string& value) {
    size_t at = text.find(placeholder);
    while (at != std::string::npos) {
        text.replace(at, placeholder.size(), value);
        // Stepping over the inserted value ends the loop even when the value holds the placeholder
        // itself, as the label "North {chunklabel}" does.
        at = text.find(placeholder, at + value.size());
    }
}

std::string pathComponent(const std::string& value) {
    // These two names hold no character that the loop below replaces, so they need their own case:
    // ".." becomes "__".
    if (value == "." || value == "..")
        return std::string(value.size(), '_');
    std::string clean = value;
    // Without the cast, bytes of non-ASCII UTF-8 text would be negative where char is signed,
    // compare below 0x20 and be lost.
    for (char& c : clean)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '_';
    return clean;
}

std::string folderOf(const std::string& path) {
    std::string folder = path;
    for (char& c : folder)
        if (c == '\\')
            c = '/';
    const size_t slash = folder.rfind('/');
    // For "/a.tif" the folder is empty, so "{imagefolder}/b" still gives "/b".
    return slash == std::string::npos ? folder : folder.substr(0, slash);
}

namespace {

// The steps shared by the frame and chunk forms; chunk is the frame's or the given one.
std::string expandForFrame(std::string result, const std::shared_ptr<Frame>& frame,
                           const std::shared_ptr<Chunk>& chunk, uint64_t fileNumber) {
    const std::shared_ptr<Workspace> workspace = chunk ? chunk->workspace() : nullptr;
    if (frame) {
        // The index counts from zero, the file names from one.
        replaceAll(result, "{frame}", std::to_string(frame->index() + 1));
        const std::shared_ptr<Camera> first = frame->cameraCount() > 0 ? frame->cameraAt(0) : nullptr;
        const std::shared_ptr<Photo> photo = first ? first->photo() : nullptr;
        if (photo)
            replaceAll(result, "{imagefolder}", folderOf(photo->path()));
    }
    if (chunk)
        replaceAll(result, "{chunklabel}", pathComponent(chunk->label()));
    if (workspace) {
        const std::string path = workspace->path();
        replaceAll(result, "{projectfolder}", folderOf(path));
        replaceAll(result, "{projectname}", pathComponent(fileBaseName(path)));
    }
    replaceAll(result, "{filenum}", std::to_string(fileNumber));
    return result;
}

}  // namespace

}  // namespace file_name_templates

std::string expandFileNameTemplate(const std::string& text, const std::shared_ptr<Frame>& frame,
                                   uint64_t fileNumber) {
    // Without a frame there is no chunk and hence no workspace, so only {filenum} is filled in.
    return file_name_templates::expandForFrame(text, frame, frame ? frame->chunk() : nullptr, fileNumber);
}

std::string expandFileNameTemplate(const std::string& text, const std::shared_ptr<Chunk>& chunk,
                                   uint64_t fileNumber) {
    return file_name_templates::expandForFrame(text, chunk ? chunk->frame() : nullptr, chunk, fileNumber);
}

std::string expandCameraFileNameTemplate(const std::string& text, const std::shared_ptr<Camera>& camera,
                                         uint64_t fileNumber) {
    using file_name_templates::pathComponent;
    using file_name_templates::replaceAll;
    std::string result = text;
    std::shared_ptr<Frame> frame;
    if (camera) {
        frame = camera->frame();
        if (const std::shared_ptr<Photo> photo = camera->photo()) {
            std::string name = photo->path();
            for (char& c : name)
                if (c == '\\')
                    c = '/';
            const size_t slash = name.rfind('/');
            if (slash != std::string::npos)
                name = name.substr(slash + 1);
            // Searched after the folder is cut off, so a dot in a folder name does not count.
            // "a.b.tif" gives "a.b" and "tif"; a name without a dot is all stem, with an empty
            // extension.
            const size_t dot = name.rfind('.');
            replaceAll(result, "{filename}",
                       pathComponent(dot == std::string::npos ? name : name.substr(0, dot)));
            replaceAll(result, "{fileext}",
                       pathComponent(dot == std::string::npos ? "" : name.substr(dot + 1)));
        }
        replaceAll(result, "{camera}", pathComponent(camera->label()));
    }
    return expandFileNameTemplate(result, frame, fileNumber);
}
