/*
 * Checks the helpers of the model upload without a network. The reply and page tests run tables of
 * literal bodies, the settings and token tests write an ini file in a temporary folder, and the
 * packaging tests read the zip back. For the coordinate tests placedAt() supplies a transform with
 * a known pose, objVertices() extracts the vertices that were written, and expectVertices()
 * compares them with the expected ones.
 */
#include "commands/model_upload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include <QSettings>

#include "commands/secret_store.h"
#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/records/chunk_transform.h"
#include "document/temp_folder_test_util.h"
#include "formats/mesh/scene_mesh_test_models.h"
#include "project/zip_reader.h"

namespace {

using Map = std::map<std::string, std::string>;

TEST(ModelUploadReplyTest, FlattensTheMembersTheServicesSend) {
    struct Case {
        std::string body;
        Map expected;
    };
    // The table also fixes how lenient the reader is: 1 2 comes out as 12, and a body that ends
    // after a colon gives an empty map instead of an error.
    const Case cases[] = {
        {R"({"result":{"id":"abc"}})", {{"result/id", "abc"}}},
        {R"({"id":123})", {{"id", "123"}}},
        {"{ \"id\" :\n\t\"a b\" ,\r\n \"n\": 1 2 }", {{"id", "a b"}, {"n", "12"}}},
        // An escaped quote stays inside the value, its backslash kept.
        {R"({"title":"say \"hi\"","id":"x"})", {{"title", R"(say \"hi\")"}, {"id", "x"}}},
        {R"({"a":{"b":{"c":"d"}},"e":"f"})", {{"a/b/c", "d"}, {"e", "f"}}},
        // Array elements have no names: only the members after the array count.
        {R"({"list":[1,2],"id":"z"})", {{"id", "z"}}},
        {R"(["id","abc"])", {}},
        {"not json", {}},
        {"", {}},
        {R"({"id":)", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(model_upload::flattenJson(c.body), c.expected) << c.body;

    // The body ends at its first zero byte.
    const QByteArray content("{\"id\":\"abc\"}\0{\"x\":1}", 20);
    // The array has 20 bytes: 12 for the first object, the zero, and 7 that must not show up in
    // the result.
    EXPECT_EQ(model_upload::replyBody(content), "{\"id\":\"abc\"}");
    // Cut at the zero, the body is {"id":1 without its closing brace. The number is still found,
    // because the tokenizer keeps its last pending token.
    EXPECT_EQ(model_upload::flattenJson(model_upload::replyBody(QByteArray("{\"id\":1\0,\"x\":2}", 16))),
              (Map{{"id", "1"}}));
    EXPECT_EQ(model_upload::lookup({{"id", "1"}}, "result/id"), "");
}

TEST(ModelUploadReplyTest, BuildsThePageOnlyFromASuccessWithAPlainIdentifier) {
    struct Case {
        int service;
        int status;
        const char* body;
        QString page;
    };
    // The statuses 199 and 300 come with a body that would otherwise be accepted, so the status
    // alone refuses them. Service 0 with a nested id fails because it looks for "id" while the
    // reader stores "result/id". Number 2 has no service.
    const Case cases[] = {
        {1, 200, R"({"result":{"id":"Ab_9-z"}})", "https://w/show/Ab_9-z"},
        {1, 299, R"({"result":{"id":"a"}})", "https://w/show/a"},
        {0, 201, R"({"id":"7"})", "https://w/projects/7"},
        {1, 300, R"({"result":{"id":"a"}})", ""},
        {1, 199, R"({"result":{"id":"a"}})", ""},
        {0, 200, R"({"result":{"id":"a"}})", ""},
        {1, 200, R"({"result":{"id":"a/../b"}})", ""},
        {1, 200, R"({"result":{"id":"a b"}})", ""},
        {1, 200, R"({"result":{"id":"a?x=1"}})", ""},
        {1, 200, R"({"result":{"id":""}})", ""},
        {2, 200, R"({"id":"a"})", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(model_upload::pageAddress("https://w", c.service, c.status, c.body), c.page) << c.body;
    // The quote matters most: unescaped, it would end the href attribute early.
    EXPECT_EQ(model_upload::pageLink("https://w/x?a=1&b=<2>\""),
              "<a href=\"https://w/x?a=1&amp;b=&lt;2&gt;&quot;\">https://w/x?a=1&amp;b=&lt;2&gt;&quot;</a>");
}

class ModelUploadSettingsTest : public TempFolderTest {};

TEST_F(ModelUploadSettingsTest, TakesOnlyHttpsServiceAddresses) {
    QSettings settings(path("settings.ini").c_str(), QSettings::IniFormat);
    struct Case {
        const char* address;
        QString request;
    };
    // The scheme with nothing after it loses its slashes and then has no host. The empty string is
    // a stored value, so the built-in address does not step in for it.
    const Case cases[] = {
        {"https://api.test", "https://api.test/v1/models"},
        {"https://api.test:8443/base/", "https://api.test:8443/base/v1/models"},
        {"HTTPS://api.test", "HTTPS://api.test/v1/models"},
        {"http://api.test", ""},
        {"ftp://api.test", ""},
        {"https://", ""},
        {"api.test", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        settings.setValue("upload/sketchfab_api_address", c.address);
        EXPECT_EQ(model_upload::requestAddress(settings, 1), c.request) << c.address;
    }
    // With the key gone the built-in address applies; the test pins its scheme and the request
    // path but not the host.
    settings.remove("upload/verold_api_address");
    EXPECT_TRUE(model_upload::requestAddress(settings, 0).startsWith("https://"));
    EXPECT_TRUE(model_upload::requestAddress(settings, 0).endsWith("/projects.json"));
    EXPECT_EQ(model_upload::requestAddress(settings, 2), "");
}

// The OBJ entry's vertices of an archive.
std::vector<vector3d> objVertices(const std::string& archive) {
    std::istringstream bytes(archive);
    ZipReader zip;
    std::vector<vector3d> vertices;
    // An unreadable archive gives an empty list, which the size check in expectVertices() then
    // reports.
    if (!zip.openArchive(bytes) || !zip.open("model.obj"))
        return vertices;
    std::string text;
    zip.readString(text, zip.entrySize("model.obj"));
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string tag;
        vector3d v;
        // The whole first word is compared, so "vt" and "vn" lines are passed over. A "v" line
        // with fewer than three numbers is skipped as well.
        if (words >> tag && tag == "v" && words >> v.x >> v.y >> v.z)
            vertices.push_back(v);
    }
    return vertices;
}

class ModelUploadPackagingTest : public ::testing::Test {
protected:
    // Every packaging test starts from a new chunk with one frame and a mesh of two texture pages,
    // so changes to the transform or the coordinate system do not carry over.
    void SetUp() override {
        chunk = Chunk::create();
        chunk->addFrame()->setModel(scene_mesh_test::twoPages());
    }
    // A transform whose axes are east, north and up at the geographic point, placed there.
    static ChunkTransform placedAt(double latitudeDeg, double longitudeDeg, bool withScale) {
        CoordinateSystem wgs84;
        EXPECT_TRUE(wgs84.initFromAuthority("EPSG::4326"));
        const double lat = latitudeDeg * M_PI / 180, lon = longitudeDeg * M_PI / 180;
        // The three directions are unit vectors in geocentric axes. At latitude 0 and longitude 0
        // they are east (0, 1, 0), north (0, 0, 1) and up (1, 0, 0).
        const vector3d east{-std::sin(lon), std::cos(lon), 0};
        const vector3d north{-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat)};
        const vector3d up{std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
        ChunkTransform transform;
        // The directions become the columns of the rotation, so the internal x, y and z axes point
        // east, north and up.
        for (int r = 0; r < 3; ++r) {
            transform.storedRotation(r, 0) = east[r];
            transform.storedRotation(r, 1) = north[r];
            transform.storedRotation(r, 2) = up[r];
        }
        // Longitude comes first here, while the parameters of this function start with latitude.
        transform.storedTranslation = wgs84.unproject({longitudeDeg, latitudeDeg, 0});
        transform.translationSet = transform.rotationSet = true;
        // Without this flag the transform counts as incomplete, which the test of the unplaced
        // chunk depends on.
        transform.scaleSet = withScale;
        return transform;
    }
    static void expectVertices(const std::vector<vector3d>& actual, const std::vector<vector3d>& expected,
                               double tolerance) {
        // A fatal check leaves this helper at once, so the loop does not index past the shorter
        // list.
        ASSERT_EQ(actual.size(), expected.size());
        for (std::size_t i = 0; i < actual.size(); ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(actual[i][k], expected[i][k], tolerance) << "vertex " << i << " axis " << k;
    }

    std::shared_ptr<Chunk> chunk;
};

TEST_F(ModelUploadPackagingTest, PacksTheObjWithItsMaterialAndJpegPages) {
    const std::string archive = model_upload::packageModel(chunk, 1, nullptr);
    std::istringstream bytes(archive);
    ZipReader zip;
    ASSERT_TRUE(zip.openArchive(bytes)) << zip.error();
    // Two texture pages give two images; the first has no number in its name.
    for (const char* name : {"model.obj", "model.mtl", "model.jpg", "model1.jpg"})
        EXPECT_TRUE(zip.contains(name)) << name;
    ASSERT_TRUE(zip.open("model.jpg"));
    std::string page;
    // Reading two bytes is enough, since a JPEG stream starts with FF D8.
    ASSERT_TRUE(zip.readString(page, 2));
    EXPECT_EQ(page, "\xFF\xD8");
    EXPECT_TRUE(model_upload::packageModel(chunk, 4, nullptr).size() > 0);
    // Format 2 has no entry name. The null chunk and the frame without a model below end in the
    // same empty string.
    EXPECT_EQ(model_upload::packageModel(chunk, 2, nullptr), "");
    EXPECT_EQ(model_upload::packageModel(nullptr, 1, nullptr), "");
    const std::shared_ptr<Chunk> empty = Chunk::create();
    empty->addFrame();
    EXPECT_EQ(model_upload::packageModel(empty, 1, nullptr), "");
}

TEST_F(ModelUploadPackagingTest, SendsAPlacedChunkInMetresEastNorthUpWithUpAsY) {
    CoordinateSystem wgs84;
    ASSERT_TRUE(wgs84.initFromAuthority("EPSG::4326"));
    chunk->setCrs(wgs84);
    // The internal point (0, 1, 0) lands one metre north of the origin. The local frame brings it
    // back to (0, 1, 0), and the turn to y-up writes (0, 0, -1).
    chunk->setTransform(placedAt(47.5, 8.25, true));
    // Internal axes are east, north, up: OBJ gets (east, up, -north).
    expectVertices(objVertices(model_upload::packageModel(chunk, 1, nullptr)),
                   {{0, 0, 0}, {1, 0, 0}, {0, 0, -1}, {1, 1, -1}}, 1e-4);
}

TEST_F(ModelUploadPackagingTest, SendsAnUnplacedChunkByItsMatrixAlone) {
    const ChunkTransform withoutScale = placedAt(47.5, 8.25, false);
    const matrix4d M = withoutScale.matrix();
    // Works out the expected vertex by hand: the matrix applied to the point, then (x, z, -y). No
    // local frame enters, so a packaged mesh that went through one would miss these values by far.
    const auto turned = [&](double x, double y, double z) {
        const vector3d p{M(0, 0) * x + M(0, 1) * y + M(0, 2) * z + M(0, 3),
                         M(1, 0) * x + M(1, 1) * y + M(1, 2) * z + M(1, 3),
                         M(2, 0) * x + M(2, 1) * y + M(2, 2) * z + M(2, 3)};
        return vector3d{p.x, p.z, -p.y};
    };
    CoordinateSystem wgs84;
    ASSERT_TRUE(wgs84.initFromAuthority("EPSG::4326"));
    // A geographic chunk whose transform lacks its scale, and a local one with a full transform.
    for (const bool local : {false, true}) {
        SCOPED_TRACE(local);
        // Each pass fails a different half of the condition in outputMatrix(): first the reference
        // is incomplete in a geographic system, then it is complete but the system is local.
        chunk->setCrs(local ? CoordinateSystem::fromEpsg(0) : wgs84);
        ChunkTransform transform = withoutScale;
        // M was taken with the flag off and serves both passes, so the comparison also requires
        // that the flag leaves the matrix unchanged.
        transform.scaleSet = local;
        chunk->setTransform(transform);
        // The vertices lie millions of metres from the origin, so coordinates written with too few
        // digits would fail here.
        expectVertices(objVertices(model_upload::packageModel(chunk, 1, nullptr)),
                       {turned(0, 0, 0), turned(1, 0, 0), turned(0, 1, 0), turned(1, 1, 1)}, 1e-3);
    }
}

class ModelUploadTokenTest : public TempFolderTest {};

TEST_F(ModelUploadTokenTest, ReadsTheStoreAndMovesAPlainSettingIntoIt) {
    QSettings settings(path("settings.ini").c_str(), QSettings::IniFormat);
    MemorySecretStore store;
    store.secrets["upload/token_sketchfab"] = "kept";
    // No plain setting exists yet, so the answer comes from the store; for the other service both
    // are empty.
    EXPECT_EQ(model_upload::rememberedToken(settings, store, 1), "kept");
    EXPECT_EQ(model_upload::rememberedToken(settings, store, 0), "");

    // The store already holds "kept". The plain value must be returned, must replace it, and its
    // key must disappear.
    settings.setValue("upload/token_sketchfab", "plain");
    EXPECT_EQ(model_upload::rememberedToken(settings, store, 1), "plain");
    EXPECT_EQ(store.secrets["upload/token_sketchfab"], "plain");
    EXPECT_FALSE(settings.contains("upload/token_sketchfab"));

    settings.setValue("upload/token_verold", "");
    EXPECT_EQ(model_upload::rememberedToken(settings, store, 0), "");
    EXPECT_FALSE(settings.contains("upload/token_verold"));
    // count() is used because the index operator would create the entry whose absence is being
    // checked.
    EXPECT_EQ(store.secrets.count("upload/token_verold"), 0u);
}

}  // namespace
