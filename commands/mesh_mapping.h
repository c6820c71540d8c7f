// The UV mapping analysis: per texture page of the active frame's mesh, the UV triangles drawn
// into a 2048 x 2048 grid give a colour, a scaling and an overlap picture and four ratios, shown
// through the seam's mapping dialog, which steps through the pages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Chunk;
class MeshModel;
class ProgressCallback;
class UiServices;
struct RasterContext;
struct RasterTarget;
struct RasterVertex;

// An RGB picture of 8-bit channels, rows top to bottom without padding.
struct RgbPicture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;

    RgbPicture() = default;
    // Filled with one colour.
    RgbPicture(int width, int height, unsigned char red, unsigned char green, unsigned char blue);
    // The three channels of pixel (x, y); inside the picture only.
    const unsigned char* pixel(int x, int y) const {
        return pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x) * 3;
    }
    unsigned char* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * width * 3; }
    bool operator==(const RgbPicture& other) const {
        return width == other.width && height == other.height && pixels == other.pixels;
    }
};

// Built on the stack of showMapping; the frame keeps the mesh alive. The seven vectors hold one
// entry per analysed page, in page order. Column x covers u in
// [x / 2048, (x + 1) / 2048) and row 0 is the top edge v = 1.
class UIMeshMapping {
public:
    static constexpr int kGridSize = 2048;

    std::vector<RgbPicture> colorImages;
    std::vector<RgbPicture> scalingImages;
    std::vector<RgbPicture> overlapImages;
    // Texels covered exactly once over all texels of the grid.
    std::vector<double> fillRatios;
    // Texels covered more than once over texels covered exactly once; 0 with none covered once.
    std::vector<double> overlapRatios;
    // The low and high quantile of the scaling values (UV area over surface area) over the page's
    // mean scaling; 0 for a page without surface (no mean).
    std::vector<double> minScalings;
    std::vector<double> maxScalings;
    // Why the page's colour picture is in vertex colours although the page has a texture (its
    // stored bytes do not decode, and which file they came from); empty when it is not.
    std::vector<std::string> textureFaults;
    MeshModel* model = nullptr;

    // The chunk is set, its active frame has a mesh and the mesh one UV face per face.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    // The entry: run under the guarded runner of the services given.
    static bool showMapping(UiServices& ui, const std::shared_ptr<Chunk>& chunk);

    // The analysis under the progress dialog, then the mapping dialog; false without a mesh or with a
    // UV-face count other than the face count (no message), or after "Can't analyze UV mapping".
    bool run(UiServices& ui);
    // Every page in turn, each on its share of the progress. The pages are 0 to the largest page
    // index of the UV faces, one page for a mesh without UV faces, and never more than the mesh
    // has textures (at least one): a page index past that, or a negative one, comes from a
    // damaged file and its faces are left out. False for a UV-face count other than the face count.
    bool analyze(ProgressCallback* progress);
    // One page's pictures and ratios appended. Faces with a vertex or UV index outside its array,
    // or with a position or UV coordinate that is not finite, are left out.
    bool analyzePage(int32_t page, ProgressCallback* progress);
    // The pixel function of the rasteriser over the colour, scaling (aux) and coverage (auxByte)
    // grids: the larger scaling value, the texture sample or the vertex colour, one more cover.
    static void shadePixel(const RasterVertex& v, RasterContext* ctx, RasterTarget* pixel);

    // The page count analyze uses; 0 with no model.
    uint64_t pageCount() const;

private:
    // analyzePage over the page's faces, in face order, already checked.
    bool analyzePageFaces(int32_t page, const std::vector<size_t>& faces, ProgressCallback* progress);
};
