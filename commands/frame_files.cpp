/*
 * Picks the frames an export covers and names the file of each. frameFileNames() gets the frames
 * from selectedFrames(), puts numbers in the path only when there are several, and then expands
 * the template fields per frame.
 */
#include "commands/frame_files.h"

#include <algorithm>

#include "exports/file_name_templates.h"

namespace frame_files {

std::string numberedFrameFileName(const std::string& path, std::size_t frameNumber) {
    std::string slashed = path;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const std::size_t slash = slashed.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::string folder = slashed.substr(0, nameStart);
    const std::string name = slashed.substr(nameStart);
    // The dot is sought in the name alone, so a dot in a folder doesn't count: "/a.b/model" with 3
    // gives "/a.b/model3".
    const std::size_t dot = name.rfind('.');
    const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    return folder + base + std::to_string(frameNumber) + extension;
}

std::vector<std::shared_ptr<Frame>> selectedFrames(const std::shared_ptr<Chunk>& chunk,
                                                   const std::set<std::size_t>& positions) {
    if (!chunk)
        return {};
    std::set<std::int32_t> keys = chunk->frameKeysFromIndices(positions);
    if (keys.empty())
        keys = chunk->frameKeys();
    return chunk->framesByKeys(keys);
}

std::vector<std::string> frameFileNames(const std::string& path, const std::shared_ptr<Chunk>& chunk,
                                        const std::set<std::size_t>& positions) {
    std::vector<std::string> names;
    if (!chunk || path.empty())
        return names;
    // Numbering comes before expansion, so a dot within an expanded value can't move the number:
    // "{frame}.obj" at index 0 becomes "{frame}1.obj" first.
    const std::vector<std::shared_ptr<Frame>> frames = selectedFrames(chunk, positions);
    for (const std::shared_ptr<Frame>& frame : frames)
        names.push_back(expandFileNameTemplate(
            frames.size() > 1 ? numberedFrameFileName(path, frame->index() + 1) : path, frame, 0));
    return names;
}

}  // namespace frame_files
