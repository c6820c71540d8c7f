#include "formats/pdf/pdf_3d_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "crs/coordinate_system.h"
#include "document/products/mesh_model.h"
#include "document/tie_points/world_transform.h"
#include "formats/pdf/pdf_u3d_writers.h"
#include "formats/points/point_export_test_clouds.h"

namespace {

using pdf3d::CommentSegment;
using point_export_test::fileBytes;
using point_export_test::TempFolder;

TEST(Pdf3dComment, ProductNamesBecomeLinksInTextOrder) {
    const std::string site = pdf3d::kMakerAddress;
    const struct {
        const char* text;
        std::vector<CommentSegment> segments;
    } cases[] = {
        {"", {}},
        {"plain words", {{"plain words", ""}}},
        {"made with Velmoro Lumakorde today",
         {{"made with ", ""}, {"Velmoro Lumakorde", site}, {" today", ""}}},
        // The first table entry is looked for first, yet the segments come out in text order.
        {"Velmoro Ravelstone and Velmoro Lumakorde",
         {{"Velmoro Ravelstone", site}, {" and ", ""}, {"Velmoro Lumakorde", site}}},
        {"Velmoro Lumakorde, Velmoro Lumakorde",
         {{"Velmoro Lumakorde", site}, {", ", ""}, {"Velmoro Lumakorde", site}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pdf3d::splitComment(c.text), c.segments) << c.text;
}

TEST(Pdf3dCamera, DefaultViewpointLooksBackAlongZ) {
    Viewpoint view;
    float rows[12];
    float d = 0;
    pdf3d::cameraMatrix(view, rows, d);
    EXPECT_FLOAT_EQ(d, float(view.focusDistance()));
    const float expected[12] = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, d};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(rows[i], expected[i]) << i;
    EXPECT_EQ(pdf3d::setViewCameraMatrix(nullptr, rows, d), HPDF_INVALID_U3D_DATA);
}

// Two triangles, enough for a scene.
std::shared_ptr<MeshModel> triangleModel() {
    auto model = MeshModel::create();
    model->mesh().vertices.resize(3);
    model->mesh().vertices[1].x = 1;
    model->mesh().vertices[2].y = 1;
    model->mesh().faces.resize(1);
    model->mesh().faces[0].vertices[1] = 1;
    model->mesh().faces[0].vertices[2] = 2;
    return model;
}

// The structural check of qpdf, when it is installed.
void expectQpdfCheckPasses(const std::string& path) {
    if (std::system("command -v qpdf > /dev/null 2>&1") != 0)
        return;
    EXPECT_EQ(std::system(("qpdf --check '" + path + "' > /dev/null 2>&1").c_str()), 0) << path;
}

TEST(MeshWriterPDF, OnePageWithTheSceneTheViewAndTheLinks) {
    TempFolder folder("pdf3d_mesh");
    const auto model = triangleModel();
    MeshWriterPDF writer;
    writer.comment = "Velmoro Lumakorde";
    const std::string path = folder.file("model.pdf");
    ASSERT_TRUE(writer.writeFile(*model, path, nullptr));
    EXPECT_FALSE(std::filesystem::exists(pdf3d::sceneFilePath(path)));
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
    const std::string pdf = fileBytes(path);
    EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
    EXPECT_NE(pdf.find("/Subtype /3D"), std::string::npos);
    EXPECT_NE(pdf.find("model_view"), std::string::npos);
    EXPECT_NE(pdf.find("/URI (https:\\057\\057www.velmoro.com\\057)"), std::string::npos);  // "/" escaped
    // The annotation leaves 30 points below it for the comment line.
    EXPECT_TRUE(std::regex_search(pdf, std::regex(R"(/Rect \[ 10 30 831\.89\d* 585\.27\d* \])")))
        << pdf.size();
    // C2W column by column for the default viewpoint.
    const std::string d = std::to_string(int(Viewpoint().focusDistance()));
    EXPECT_TRUE(std::regex_search(pdf, std::regex(R"(/C2W \[ -1 0 0 0 1 0 0 0 -1 0 0 )" + d)));
    expectQpdfCheckPasses(path);

    writer.comment.clear();
    ASSERT_TRUE(writer.writeFile(*model, path, nullptr));
    const std::string bare = fileBytes(path);
    EXPECT_TRUE(std::regex_search(bare, std::regex(R"(/Rect \[ 10 10 831\.89\d* 585\.27\d* \])")));
    EXPECT_EQ(bare.find("/URI"), std::string::npos);
}

TEST(PointsWriterPDF, DenseCloudBecomesAPdf) {
    TempFolder folder("pdf3d_points");
    PointsWriterPDF writer;
    const std::string path = folder.file("points.pdf");
    ASSERT_TRUE(writer.writeFile(*point_export_test::twoLeafCloud(), path, nullptr));
    EXPECT_FALSE(std::filesystem::exists(pdf3d::sceneFilePath(path)));
    expectQpdfCheckPasses(path);
}

// The view's C2W array of a written PDF, empty when there is none.
std::vector<double> cameraToWorld(const std::string& pdf) {
    std::smatch m;
    std::vector<double> values;
    const std::string text = pdf;
    if (!std::regex_search(text, m, std::regex(R"(/C2W \[ ([^\]]*)\])")))
        return values;
    std::istringstream in(m[1].str());
    for (double v; in >> v;)
        values.push_back(v);
    return values;
}

// A model and a cloud placed millions of metres out by a projected output: a view near the model
// keeps its place relative to it, and a default view taken to geocentric coordinates (the centre
// of the earth, as the export tasks hand it over) gives way to one framing the model; both within
// the reals a PDF viewer accepts.
TEST(MeshWriterPDF, GeoreferencedOutputKeepsTheCameraWithinThePdfReals) {
    TempFolder folder("pdf3d_geo");
    CoordinateSystem utm;
    ASSERT_TRUE(utm.init("EPSG::32633"));
    const WorldTransform world = point_export_test::projectedAroundZone(utm);
    const auto model = triangleModel();
    Viewpoint near;  // 2 units above the model's centre, in internal coordinates
    near.coo = vector3d(0.5, 0.5, 0);
    near.mag = 4.0 / near.height;
    Viewpoint geocentre;
    geocentre.coo = vector3d(-4517590.9, -1210485.3, -4487348.4);
    for (const bool points : {false, true}) {
        for (const Viewpoint* view : {&near, &geocentre}) {
            SCOPED_TRACE(std::string(points ? "points" : "mesh") + (view == &near ? " near" : " geocentre"));
            const std::string path = folder.file("geo.pdf");
            testing::internal::CaptureStdout();
            bool ok = false;
            if (points) {
                PointsWriterPDF writer;
                writer.worldTransform = world;
                writer.viewpoint = *view;
                ok = writer.writeFile(*point_export_test::twoLeafCloud(), path, nullptr);
            } else {
                MeshWriterPDF writer;
                writer.transform = &world;
                writer.viewpoint = *view;
                ok = writer.writeFile(*model, path, nullptr);
            }
            const std::string printed = testing::internal::GetCapturedStdout();
            ASSERT_TRUE(ok) << printed;
            const std::vector<double> c2w = cameraToWorld(fileBytes(path));
            ASSERT_EQ(c2w.size(), 12u);
            // The camera sits within a few model sizes of the origin, where the model now is.
            const double distance = std::sqrt(c2w[9] * c2w[9] + c2w[10] * c2w[10] + c2w[11] * c2w[11]);
            EXPECT_LT(distance, 100.0);
            EXPECT_GT(distance, 0.1);
            if (view == &near && !points) {
                // The camera of the view, counted from the model node's place (the centre of
                // the output box in single precision, as the scene carries it).
                const Viewpoint moved = world.transformCamera(near);
                const vector3d centre = world.toWorld(vector3d(0.5, 0.5, 0));
                const double d = moved.focusDistance();
                for (int i = 0; i < 3; ++i) {
                    const double expected = moved.coo[i] - double(float(centre[i])) + d * moved.rot(i, 2);
                    EXPECT_NEAR(c2w[9 + size_t(i)], expected, 1e-3) << i;
                }
            }
            expectQpdfCheckPasses(path);
        }
    }
}

// A libharu error prints one line and fails that export only, whatever runs beside it.
TEST(Write3dPdf, AnErrorFailsItsOwnCallOnlyAndPrintsOneLine) {
    TempFolder folder("pdf3d_errors");
    const auto model = triangleModel();
    MeshWriterU3D u3d;
    const std::string scene = folder.file("scene.u3d");
    ASSERT_TRUE(u3d.writeFile(*model, scene, nullptr));
    // The scene may be read from the path the PDF then replaces.
    const std::string inPlace = folder.file("in_place.pdf");
    ASSERT_TRUE(u3d.writeFile(*model, inPlace, nullptr));
    ASSERT_TRUE(write3dPdf(inPlace, inPlace, Viewpoint(), ""));
    EXPECT_EQ(fileBytes(inPlace).substr(0, 5), "%PDF-");
    expectQpdfCheckPasses(inPlace);

    const std::string earlier = folder.file("earlier.pdf");
    std::ofstream(earlier) << "earlier";

    testing::internal::CaptureStdout();
    EXPECT_FALSE(write3dPdf(earlier, folder.file("missing.u3d"), Viewpoint(), ""));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_match(printed, std::regex("ERROR: error_no=[0-9]+, detail_no=[0-9]+\n")))
        << printed;
    EXPECT_EQ(fileBytes(earlier), "earlier");

    constexpr int kRounds = 20;
    int good = 0, bad = 0;
    testing::internal::CaptureStdout();
    std::thread failing([&] {
        for (int i = 0; i < kRounds; ++i)
            bad += write3dPdf(folder.file("bad.pdf"), folder.file("missing.u3d"), Viewpoint(), "x") ? 1 : 0;
    });
    std::thread working([&] {
        for (int i = 0; i < kRounds; ++i)
            good += write3dPdf(folder.file("good.pdf"), scene, Viewpoint(), "Velmoro Ravelstone") ? 1 : 0;
    });
    failing.join();
    working.join();
    const std::string lines = testing::internal::GetCapturedStdout();
    EXPECT_EQ(good, kRounds);
    EXPECT_EQ(bad, 0);
    size_t count = 0;
    for (size_t at = lines.find("ERROR: "); at != std::string::npos; at = lines.find("ERROR: ", at + 1))
        ++count;
    EXPECT_EQ(count, size_t(kRounds));
    EXPECT_FALSE(std::filesystem::exists(folder.file("bad.pdf")));
    expectQpdfCheckPasses(folder.file("good.pdf"));
}

}  // namespace
