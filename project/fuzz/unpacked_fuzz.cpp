// Fuzz target: the unpacked project's document, chunk and frame files on outside bytes. The first
// byte chooses the file the rest becomes (0 the document file, 1 chunk 0's chunk.xml, 2 its frame
// 0's frame.xml); the other two files are small valid ones that lead to it, with the cameras and
// marker a frame file names. The project is opened and every chunk and frame it lists is loaded
// with its products, so each reader sees the bytes in the place it reads from.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/records/camera.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "project/unpacked_project.h"

namespace {

const char* const kDocument =
    "<document version=\"1.1.0\"><chunks next_id=\"1\" active_id=\"0\"><chunk id=\"0\" "
    "path=\"chunk0/chunk.xml\"/></chunks></document>";
const char* const kChunk =
    "<chunk label=\"c\"><sensors next_id=\"1\"><sensor id=\"0\" label=\"s\" type=\"frame\"><resolution "
    "width=\"60\" height=\"40\"/></sensor></sensors><cameras next_id=\"3\"><camera id=\"0\" label=\"a\" "
    "sensor_id=\"0\" enabled=\"true\"/><camera id=\"1\" label=\"b\" sensor_id=\"0\" enabled=\"true\"/>"
    "<camera id=\"2\" label=\"c\" sensor_id=\"0\" enabled=\"true\"/></cameras><markers next_id=\"1\">"
    "<marker id=\"0\" label=\"m\"/></markers><frames next_id=\"1\"><frame id=\"0\" "
    "path=\"frame0/frame.xml\"/></frames></chunk>";
const char* const kFrame = "<frame/>";

void writeFile(const std::filesystem::path& path, const char* data, size_t size) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(data, std::streamsize(size));
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
    writeFile(path, text.data(), text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool registered = [] {
        registerUnpackedProjectStore();
        return true;
    }();
    (void)registered;
    if (size == 0)
        return 0;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("lumak_unpacked_fuzz_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    const std::filesystem::path files[3] = {folder / "project.lkx", folder / "chunk0" / "chunk.xml",
                                            folder / "chunk0" / "frame0" / "frame.xml"};
    const std::string fixed[3] = {kDocument, kChunk, kFrame};
    const int chosen = data[0] % 3;
    for (int i = 0; i < 3; ++i) {
        if (i == chosen)
            writeFile(files[i], reinterpret_cast<const char*>(data + 1), size - 1);
        else
            writeFile(files[i], fixed[i]);
    }
    std::streambuf* const previous = std::cout.rdbuf(nullptr);
    {
        const std::shared_ptr<Workspace> workspace = Workspace::create();
        if (workspace->open(files[0].string())) {
            for (const std::shared_ptr<Chunk>& chunk : workspace->chunks()) {
                for (const std::shared_ptr<Frame>& frame : chunk->frames()) {
                    if (const std::shared_ptr<PointCloud> cloud = frame->pointCloud()) {
                        cloud->tracks();
                        cloud->points();
                    }
                    for (const std::shared_ptr<Camera>& camera : frame->cameras()) {
                        camera->mask();
                        camera->thumbnail();
                    }
                    frame->denseCloud();
                    frame->model();
                }
            }
        }
    }
    std::cout.rdbuf(previous);
    std::cout.clear();
    std::filesystem::remove_all(folder);
    return 0;
}
