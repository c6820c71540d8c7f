/*
 * Tests the software renderers in two layers: first the scan converter alone, against a
 * hand-counted triangle and brute-force edge tests, then the mask, normal and colour renderers on
 * small scenes. The scenes use a 64 x 48 pinhole camera at the identity pose, so vertex
 * coordinates are camera coordinates and the expected pixels can be worked out by hand. They cover
 * visibility from both sides, rejected inputs, corners near the camera plane, the choice between
 * texture and vertex colours, and equality of the output for different thread counts.
 */
#include "processing/texture/model_rasterizer.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"
#include "processing/texture/scan_triangle.h"

namespace model_raster_test {

using texture::ScanVertex;

// Coordinates are in the scan converter's units, where whole numbers are pixel centres. The
// attribute is left alone, since these tests look at coverage only.
ScanVertex<1> corner(double x, double y) {
    ScanVertex<1> v;
    v.x = x;
    v.y = y;
    return v;
}

std::vector<std::pair<long long, long long>> covered(const ScanVertex<1>& a, const ScanVertex<1>& b,
                                                     const ScanVertex<1>& c, long long W, long long H) {
    std::vector<std::pair<long long, long long>> out;
    // The band runs from row 0 to H, the whole image. Pixels are stored in the order of the calls,
    // so comparing the vectors checks the order as well.
    texture::scanTriangle(a, b, c, W, 0, H,
                          [&](long long i, long long j, const double*) { out.emplace_back(i, j); });
    return out;
}

TEST(ModelScanConverter, FillRuleCollinearAndBruteForceCentres) {
    // The long edge is x + y = 10. Row 0 and column 0 lie on the top and left edges and stay out,
    // while (9, 1) on the long edge is in.
    const auto half = covered(corner(0, 0), corner(10, 0), corner(0, 10), 20, 20);
    std::vector<std::pair<long long, long long>> expected;
    // Row j holds columns 1 to 10 - j, so the rows have 9, 8, ... 1 pixels, 45 together.
    for (long long j = 1; j <= 9; ++j)
        for (long long i = 1; i <= 10 - j; ++i)
            expected.emplace_back(i, j);
    EXPECT_EQ(half, expected);  // 45 pixels, rows top to bottom, columns left to right
    EXPECT_EQ(half.size(), 45u);

    EXPECT_TRUE(covered(corner(0, 3), corner(5, 3), corner(9, 3), 20, 20).empty());    // one row
    EXPECT_TRUE(covered(corner(0, 0), corner(4, 4), corner(10, 10), 20, 20).empty());  // collinear
    const double inf = std::numeric_limits<double>::infinity();
    // Corners that are not finite must give no pixels instead of an endless or wild span.
    EXPECT_TRUE(covered(corner(0, 0), corner(inf, 5), corner(0, 10), 20, 20).empty());
    EXPECT_TRUE(covered(corner(0, 0), corner(std::nan(""), 5), corner(0, 10), 20, 20).empty());

    // Centres strictly inside are covered, centres clearly outside are not.
    std::mt19937 rng(7);
    // Corners may lie up to five units outside the 30 x 30 image, so many triangles need clipping
    // at its borders. The fixed seed makes a failure repeatable.
    std::uniform_real_distribution<double> pos(-5.0, 35.0);
    for (int t = 0; t < 300; ++t) {
        const ScanVertex<1> v[3] = {corner(pos(rng), pos(rng)), corner(pos(rng), pos(rng)),
                                    corner(pos(rng), pos(rng))};
        std::vector<char> hit(30 * 30, 0);
        for (const auto& p : covered(v[0], v[1], v[2], 30, 30)) {
            // An ASSERT, because the next line uses the position as an index into hit.
            ASSERT_TRUE(p.first >= 0 && p.first < 30 && p.second >= 0 && p.second < 30);
            // The old count is compared before the increment takes effect, so a second visit to a
            // pixel finds 1 and fails.
            ASSERT_EQ(hit[p.second * 30 + p.first]++, 0) << "pixel visited twice";
        }
        // Twice the signed area; its sign tells the winding of the random triangle.
        const double area = (v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[2].x - v[0].x) * (v[1].y - v[0].y);
        for (int j = 0; j < 30; ++j)
            for (int i = 0; i < 30; ++i) {
                double e[3];
                bool nearEdge = false;
                for (int k = 0; k < 3; ++k) {
                    const ScanVertex<1>& a = v[k];
                    const ScanVertex<1>& b = v[(k + 1) % 3];
                    // The cross product is positive on the inner side of the edge once it is
                    // multiplied by the sign of the area, so one test serves both windings.
                    e[k] = ((b.x - a.x) * (j - a.y) - (i - a.x) * (b.y - a.y)) * (area > 0 ? 1 : -1);
                    const double len = std::hypot(b.x - a.x, b.y - a.y);
                    // Divided by the edge length, e is the distance of the centre from the edge
                    // line, so this marks centres within a millionth of a pixel.
                    nearEdge = nearEdge || std::fabs(e[k]) < 1e-6 * len;
                }
                // On an edge the fill rule decides, not the inside test, and rounding could tip
                // the result. Triangles of almost no area have no dependable sign and are left out
                // too.
                if (nearEdge || std::fabs(area) < 1e-9)
                    continue;
                const bool inside = e[0] > 0 && e[1] > 0 && e[2] > 0;
                EXPECT_EQ(hit[j * 30 + i] != 0, inside) << "triangle " << t << " pixel " << i << "," << j;
            }
    }
}

// With a focal length of 32 and the principal point in the middle, x = -2 at z = 4 lands on 32 *
// -2 / 4 + 32 = 16.
Calibration pinhole() {
    Calibration K = initCalibration(Calibration::Pinhole, 64, 48);
    K.fx = K.fy = 32;
    return K;
}

// Only the diagonal is written, so this counts on a new matrix4d being zero elsewhere.
matrix4d identityPose() {
    matrix4d T;
    for (int i = 0; i < 4; ++i)
        T(i, i) = 1;
    return T;
}

void addVertex(MeshModel& m, float x, float y, float z, unsigned char r = 0, unsigned char g = 0,
               unsigned char b = 0) {
    MeshVertex v;
    v.x = x;
    v.y = y;
    v.z = z;
    v.red = r;
    v.green = g;
    v.blue = b;
    m.mesh().vertices.push_back(v);
}

// The order of a, b and c sets the direction of the normal, which the normal map makes visible.
void addFace(MeshModel& m, int a, int b, int c) {
    MeshFace f;
    f.vertices[0] = a;
    f.vertices[1] = b;
    f.vertices[2] = c;
    m.mesh().faces.push_back(f);
}

// The quad x in [-2, 2], y in [-1.5, 1.5] at z = 4: image columns 16 .. 48, rows 12 .. 36.
std::shared_ptr<MeshModel> frontQuad(bool facingCamera = true) {
    auto m = MeshModel::create();
    addVertex(*m, -2, -1.5f, 4, 10, 20, 30);
    addVertex(*m, 2, -1.5f, 4, 10, 20, 30);
    addVertex(*m, 2, 1.5f, 4, 10, 20, 30);
    addVertex(*m, -2, 1.5f, 4, 10, 20, 30);
    // For corners 0, 2, 1 the cross product (4, 3, 0) x (4, 0, 0) is (0, 0, -12), which points
    // back to the camera at the origin. The other branch swaps two corners of each face and so
    // turns the normal round.
    if (facingCamera) {
        addFace(*m, 0, 2, 1);
        addFace(*m, 0, 3, 2);
    } else {
        addFace(*m, 0, 1, 2);
        addFace(*m, 0, 2, 3);
    }
    return m;
}

TEST(SoftwareRasteriser, FrontoParallelQuadInEveryRenderer) {
    const Calibration K = pinhole();
    // Both windings must cover the same pixels, since faces are not culled by orientation.
    for (const bool front : {true, false}) {
        const auto model = frontQuad(front);
        image<unsigned char> mask(64, 48, 1);
        image<float> depth(64, 48, 1), normals(64, 48, 3);
        image<unsigned char> colour(64, 48, 4);
        ASSERT_TRUE(texture::renderModelMask(model.get(), &mask, identityPose(), K));
        ASSERT_TRUE(texture::renderModelNormals(model.get(), &depth, &normals, identityPose(), K));
        ASSERT_TRUE(texture::renderModelImage(model.get(), &colour, identityPose(), K));
        int count = 0;
        for (int j = 0; j < 48; ++j)
            for (int i = 0; i < 64; ++i) {
                // Shifted corners at 15.5 and 47.5, 11.5 and 35.5: columns 16 .. 47, rows 12 .. 35.
                const bool in = i >= 16 && i <= 47 && j >= 12 && j <= 35;
                // Counts the expected pixels, to make sure that the rectangle written here has the
                // size of the quad.
                count += in;
                EXPECT_EQ(mask.row(j)[i], in ? 255 : 0) << i << "," << j;
                // Exact equality is meant: the depth is 4 at all corners, so interpolation has no
                // slope to round.
                EXPECT_EQ(depth.row(j)[i], in ? 4.0f : 0.0f) << i << "," << j;
                const float* n = normals.row(j) + 3 * i;
                if (in) {
                    EXPECT_EQ(n[0], 0.0f);
                    EXPECT_EQ(n[1], 0.0f);
                    // A face seen from behind is drawn too; its normal points away from the camera.
                    EXPECT_EQ(n[2], front ? -1.0f : 1.0f);
                } else {
                    EXPECT_TRUE(n[0] == 0 && n[1] == 0 && n[2] == 0);
                }
                const unsigned char* px = colour.row(j) + 4 * i;
                // Vertex colours fill three channels, so the fourth stays 0 even where the quad is
                // drawn.
                const unsigned char want[4] = {static_cast<unsigned char>(in ? 10 : 0),
                                               static_cast<unsigned char>(in ? 20 : 0),
                                               static_cast<unsigned char>(in ? 30 : 0), 0};
                EXPECT_EQ(std::memcmp(px, want, 4), 0) << i << "," << j;
            }
        EXPECT_EQ(count, 32 * 24);
    }
}

TEST(SoftwareRasteriser, MissingInputsAndMismatchedTargetsLeaveTargetsAlone) {
    const Calibration K = pinhole();
    const auto model = frontQuad();
    const auto empty = MeshModel::create();
    image<unsigned char> mask(64, 48, 1);
    // Marker values that no renderer would leave behind: clearing would give 0, and drawing this
    // mask 255.
    std::memset(mask.data, 7, 64 * 48);
    // One normal image has too few channels and the other half the width; each must be refused by
    // itself.
    image<float> depth(64, 48, 1), normals(64, 48, 3), wrongNormals(64, 48, 1), smallNormals(32, 48, 3);
    std::fill(depth.data, depth.data + 64 * 48, 9.0f);
    EXPECT_FALSE(texture::renderModelMask(empty.get(), &mask, identityPose(), K));
    EXPECT_FALSE(texture::renderModelMask(nullptr, &mask, identityPose(), K));
    EXPECT_FALSE(texture::renderModelMask(model.get(), nullptr, identityPose(), K));
    EXPECT_FALSE(texture::renderModelNormals(empty.get(), &depth, &normals, identityPose(), K));
    EXPECT_FALSE(texture::renderModelNormals(model.get(), &depth, &wrongNormals, identityPose(), K));
    EXPECT_FALSE(texture::renderModelNormals(model.get(), &depth, &smallNormals, identityPose(), K));
    EXPECT_FALSE(texture::renderModelNormals(model.get(), &depth, nullptr, identityPose(), K));
    // The one-channel mask serves as a colour target here, as the model without faces is refused
    // before anything is drawn.
    EXPECT_FALSE(texture::renderModelImage(empty.get(), &mask, identityPose(), K));
    // A renderer that cleared its target before checking the inputs would show up here as a 0.
    for (int k = 0; k < 64 * 48; ++k) {
        ASSERT_EQ(mask.data[k], 7);
        ASSERT_EQ(depth.data[k], 9.0f);
    }
}

TEST(SoftwareRasteriser, CornersBehindOnAndJustInFrontOfTheCameraPlane) {
    const Calibration frame = pinhole();
    Calibration sphere = initCalibration(Calibration::Spherical, 64, 32);
    // Two corners stay at z = 3 and the third gets the given depth, so the depth rule hinges on
    // that corner alone.
    auto faceWith = [](float z) {
        auto m = MeshModel::create();
        addVertex(*m, -1, -1, 3, 50, 50, 50);
        addVertex(*m, 1, -1, 3, 50, 50, 50);
        addVertex(*m, 0.2f, 0.5f, z, 50, 50, 50);
        addFace(*m, 0, 1, 2);
        return m;
    };
    auto coverage = [](const image<float>& img) {
        int n = 0;
        // Samples are counted, not pixels, so a normal map can add up to three per pixel.
        for (uint64_t k = 0; k < img.width * img.height * img.channels; ++k)
            n += img.data[k] != 0;
        return n;
    };
    auto maskCoverage = [](const image<unsigned char>& img) {
        int n = 0;
        for (uint64_t k = 0; k < img.width * img.height * img.channels; ++k)
            n += img.data[k] != 0;
        return n;
    };
    {
        // Frame: a corner at z = -0.001 removes the face from every output.
        const auto m = faceWith(-0.001f);
        image<unsigned char> mask(64, 48, 1), colour(64, 48, 3);
        image<float> depth(64, 48, 1), normals(64, 48, 3);
        // The renderers return true even though nothing gets drawn: a skipped face is not a
        // failure.
        ASSERT_TRUE(texture::renderModelMask(m.get(), &mask, identityPose(), frame));
        ASSERT_TRUE(texture::renderModelNormals(m.get(), &depth, &normals, identityPose(), frame));
        ASSERT_TRUE(texture::renderModelImage(m.get(), &colour, identityPose(), frame));
        EXPECT_EQ(maskCoverage(mask), 0);
        EXPECT_EQ(maskCoverage(colour), 0);
        EXPECT_EQ(coverage(depth), 0);
        EXPECT_EQ(coverage(normals), 0);
    }
    {
        // Spherical: the normal renderer projects every corner.
        const auto m = faceWith(-0.001f);
        image<float> depth(64, 32, 1), normals(64, 32, 3);
        ASSERT_TRUE(texture::renderModelNormals(m.get(), &depth, &normals, identityPose(), sphere));
        // Normals are counted because a drawn unit normal has at least one component other than 0.
        EXPECT_GT(coverage(normals), 0);
    }
    {
        // A corner exactly at z = 0 (projected to the principal point) is kept by the mask and the
        // colour image but rejects the face in the depth and normal maps of a frame camera.
        const auto m = faceWith(0.0f);
        image<unsigned char> mask(64, 48, 1), colour(64, 48, 3);
        image<float> depth(64, 48, 1), normals(64, 48, 3);
        ASSERT_TRUE(texture::renderModelMask(m.get(), &mask, identityPose(), frame));
        ASSERT_TRUE(texture::renderModelNormals(m.get(), &depth, &normals, identityPose(), frame));
        ASSERT_TRUE(texture::renderModelImage(m.get(), &colour, identityPose(), frame));
        EXPECT_GT(maskCoverage(mask), 0);
        EXPECT_GT(maskCoverage(colour), 0);
        EXPECT_EQ(coverage(depth), 0);
    }
    {
        // Just in front of the camera plane the corner projects some 1e14 pixels away: the spans
        // are clamped to the image and the draw finishes at once; no pixel outside the target (a
        // view inside a canary frame) is written.
        const auto m = faceWith(1e-14f);
        // The canvas is the 64 x 48 image with a margin of two pixels on all sides, 68 x 52,
        // filled with a marker.
        std::vector<unsigned char> canvas(68 * 52, 0xAB);
        // The view starts at row 2, column 2, which is element 2 * 68 + 2 = 138, and steps 68
        // elements from row to row.
        image<unsigned char> mask(64, 48, 1, canvas.data() + 2 * 68 + 2, 68);
        std::vector<float> depthCanvas(68 * 52, -5.0f), normalCanvas(3 * 68 * 52, -5.0f);
        image<float> depth(64, 48, 1, depthCanvas.data() + 2 * 68 + 2, 68);
        // Offsets and row steps count floats, so with three channels the start is 3 * 138 = 414
        // and the step 204.
        image<float> normals(64, 48, 3, normalCanvas.data() + 3 * (2 * 68 + 2), 3 * 68);
        ASSERT_TRUE(texture::renderModelMask(m.get(), &mask, identityPose(), frame));
        ASSERT_TRUE(texture::renderModelNormals(m.get(), &depth, &normals, identityPose(), frame));
        EXPECT_GT(maskCoverage(mask), 0);
        for (int j = 0; j < 52; ++j)
            for (int i = 0; i < 68; ++i) {
                // The view takes columns 2 to 65 and rows 2 to 49 of the canvas; the rest is
                // margin and must still hold the marker.
                const bool inside = i >= 2 && i < 66 && j >= 2 && j < 50;
                if (inside)
                    continue;
                ASSERT_EQ(canvas[j * 68 + i], 0xAB) << i << "," << j;
                ASSERT_EQ(depthCanvas[j * 68 + i], -5.0f) << i << "," << j;
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(normalCanvas[3 * (j * 68 + i) + c], -5.0f) << i << "," << j;
            }
    }
}

// Encodes the image in memory, so that the texture tests go through a real decode without touching
// the disk.
std::string pngOf(const image<unsigned char>& img) {
    std::ostringstream out;
    EXPECT_TRUE(saveImage(out, ImageFormat::PNG, img));
    return out.str();
}

TEST(SoftwareRasteriser, ColourFromVertexColoursOrTexture) {
    const Calibration K = pinhole();
    // Two coplanar faces over the same pixels: the earlier face's colour stays.
    auto m = MeshModel::create();
    // The first three vertices are red and the next three green at the same places, so the colour
    // of a pixel names the face that drew it.
    addVertex(*m, -2, -1.5f, 4, 255, 0, 0);
    addVertex(*m, 2, -1.5f, 4, 255, 0, 0);
    addVertex(*m, 2, 1.5f, 4, 255, 0, 0);
    addVertex(*m, -2, -1.5f, 4, 0, 255, 0);
    addVertex(*m, 2, -1.5f, 4, 0, 255, 0);
    addVertex(*m, 2, 1.5f, 4, 0, 255, 0);
    addFace(*m, 0, 2, 1);
    addFace(*m, 3, 5, 4);
    image<unsigned char> rgb(64, 48, 3);
    ASSERT_TRUE(texture::renderModelImage(m.get(), &rgb, identityPose(), K));
    // Pixel (40, 20) lies in both faces: at column 40 their diagonal is at row 11.5 + 24.5 * 0.75
    // = 29.875, and the faces are above it.
    const unsigned char* px = rgb.row(20) + 3 * 40;
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 0);
    image<float> rgbFloat(64, 48, 3);
    ASSERT_TRUE(texture::renderModelImage(m.get(), &rgbFloat, identityPose(), K));
    // The float target keeps the scaled value, whereas the byte target above rounds it back to
    // 255.
    EXPECT_EQ(rgbFloat.row(20)[3 * 40], 255 * 0.003921569f);
    EXPECT_EQ(rgbFloat.row(20)[3 * 40 + 1], 0.0f);

    // A page of one colour: the texture path samples it when every face has its UV face.
    image<unsigned char> page(4, 4, 4);
    // A single colour makes the bilinear sample independent of the UV position, so this checks
    // which source is used, not where it is sampled.
    for (int k = 0; k < 16; ++k) {
        page.data[4 * k] = 40;
        page.data[4 * k + 1] = 80;
        page.data[4 * k + 2] = 120;
        page.data[4 * k + 3] = 255;
    }
    // The layout is set before encoding, so that the fourth channel is known as alpha.
    page.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGBA));
    auto textured = frontQuad();
    textured->setTexture(0, makeTexture(pngOf(page)));
    // The UV corners run round the page as the quad's corners do: (0, 0), (1, 0), (1, 1), (0, 1).
    for (int k = 0; k < 4; ++k) {
        MeshTexVertex t;
        t.u = k == 1 || k == 2 ? 1.f : 0.f;
        t.v = k >= 2 ? 1.f : 0.f;
        textured->texMesh().texVertices.push_back(t);
    }
    image<unsigned char> rgba(64, 48, 4);
    // One UV face for two faces: vertex colours.
    MeshTexFace tf;
    // The same order as the first face of the quad, 0, 2, 1.
    tf.texVertices[0] = 0;
    tf.texVertices[1] = 2;
    tf.texVertices[2] = 1;
    textured->texMesh().texFaces.push_back(tf);
    ASSERT_TRUE(texture::renderModelImage(textured.get(), &rgba, identityPose(), K));
    px = rgba.row(20) + 4 * 30;
    EXPECT_EQ(px[0], 10);
    EXPECT_EQ(px[1], 20);
    EXPECT_EQ(px[2], 30);
    // Alpha 0 shows that the page, whose alpha is 255, was not sampled.
    EXPECT_EQ(px[3], 0);
    // The first entry is still 0, so the face becomes 0, 3, 2 and matches the second face of the
    // quad. Now the counts agree and the texture applies.
    tf.texVertices[1] = 3;
    tf.texVertices[2] = 2;
    textured->texMesh().texFaces.push_back(tf);
    ASSERT_TRUE(texture::renderModelImage(textured.get(), &rgba, identityPose(), K));
    // The nine pixels lie on both sides of the diagonal, so both faces and their UV faces are
    // sampled.
    for (const int i : {20, 30, 40})
        for (const int j : {14, 24, 34}) {
            px = rgba.row(j) + 4 * i;
            EXPECT_NEAR(px[0], 40, 1) << i << "," << j;
            EXPECT_NEAR(px[1], 80, 1);
            EXPECT_NEAR(px[2], 120, 1);
            EXPECT_NEAR(px[3], 255, 1);
        }
    EXPECT_EQ(rgba.row(5)[4 * 5 + 3], 0);  // uncovered
    // A page that does not decode gives no image, rather than one of the vertex colours.
    const std::string whole = pngOf(page);
    // Half of a PNG has bytes but does not decode, which is the damaged case; an empty page would
    // have been drawn in vertex colours.
    textured->setTexture(0, makeTexture(whole.substr(0, whole.size() / 2)));
    // The 7 replaces the 40 or so left by the last drawing, so a cleared or redrawn target could
    // not pass for an untouched one.
    rgba.row(20)[4 * 30] = 7;
    EXPECT_FALSE(texture::renderModelImage(textured.get(), &rgba, identityPose(), K));
    EXPECT_EQ(rgba.row(20)[4 * 30], 7);
}

// Many overlapping faces at many depths, some partly outside the image.
std::shared_ptr<MeshModel> clutter(int faces) {
    auto m = MeshModel::create();
    // The fixed seed keeps the scene stable for one build. The compiler may choose the order in
    // which the arguments below draw from rng, so the scene may differ between compilers; the test
    // needs just one scene for both renders.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> xy(-3.f, 3.f), z(2.f, 6.f);
    std::uniform_int_distribution<int> c(0, 255);
    for (int f = 0; f < faces; ++f) {
        const float cx = xy(rng), cy = xy(rng), cz = z(rng);
        // The offsets in z reach 0.9 at most, so corners lie between 1.1 and 6.9 and no depth rule
        // removes a face.
        for (int k = 0; k < 3; ++k)
            addVertex(*m, cx + 0.5f * xy(rng), cy + 0.5f * xy(rng), cz + 0.3f * xy(rng),
                      static_cast<unsigned char>(c(rng)), static_cast<unsigned char>(c(rng)),
                      static_cast<unsigned char>(c(rng)));
        // No vertices are shared: face 2 uses vertices 6, 7 and 8.
        addFace(*m, 3 * f, 3 * f + 1, 3 * f + 2);
    }
    // Faces at exactly equal depth over the same pixels: the later wins at any thread count.
    for (int f = 0; f < 20; ++f) {
        // Taken before the new vertices are added, so it is the index of the first of them: 9000
        // after 3000 random faces.
        const int base = static_cast<int>(m->mesh().vertices.size());
        addVertex(*m, -1, -1, 2.5f);
        addVertex(*m, 1, -1, 2.5f);
        // The faces share their first two corners and tilt apart by 0.01 per face, so their depths
        // are very close near the common edge.
        addVertex(*m, 0, 1, 2.5f + 0.01f * f);
        addFace(*m, base, base + 1, base + 2);
    }
    return m;
}

TEST(SoftwareRasteriser, ImagesAreBitIdenticalAtAnyThreadCount) {
    const Calibration K = pinhole();
    const auto m = clutter(3000);
    auto render = [&](int threads, image<unsigned char>& mask, image<float>& depth, image<float>& normals,
                      image<unsigned char>& colour) {
        // The thread count is global to the process, so it is put back for the tests that run
        // after this one.
        const int saved = omp_get_max_threads();
        omp_set_num_threads(threads);
        EXPECT_TRUE(texture::renderModelMask(m.get(), &mask, identityPose(), K));
        EXPECT_TRUE(texture::renderModelNormals(m.get(), &depth, &normals, identityPose(), K));
        EXPECT_TRUE(texture::renderModelImage(m.get(), &colour, identityPose(), K));
        omp_set_num_threads(saved);
    };
    image<unsigned char> mask1(64, 48, 1), maskN(64, 48, 1), colour1(64, 48, 3), colourN(64, 48, 3);
    image<float> depth1(64, 48, 1), depthN(64, 48, 1), normals1(64, 48, 3), normalsN(64, 48, 3);
    render(1, mask1, depth1, normals1, colour1);
    // At least four threads are requested even on a machine with fewer processors, so that the
    // second run differs from the serial one.
    render(std::max(4, omp_get_num_procs()), maskN, depthN, normalsN, colourN);
    EXPECT_EQ(std::memcmp(mask1.data, maskN.data, 64 * 48), 0);
    // Comparing bytes demands the same bits in the floats; a tolerance could hide a different face
    // winning a pixel.
    EXPECT_EQ(std::memcmp(depth1.data, depthN.data, 64 * 48 * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(normals1.data, normalsN.data, 3 * 64 * 48 * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(colour1.data, colourN.data, 3 * 64 * 48), 0);
    int covered = 0;
    for (int k = 0; k < 64 * 48; ++k)
        covered += mask1.data[k] != 0;
    // Two empty images would be equal as well, so more than half of the 3072 pixels have to be
    // covered.
    EXPECT_GT(covered, 64 * 48 / 2);
}

}  // namespace model_raster_test
