/*
 * Builds the overlay and background cameras without opening a viewer, then reads back what was
 * built: text positions, quad corners, texture coordinates, image bytes and stored settings.
 * Window changes are simulated by sending a resize event through the camera's subgraph, which
 * reaches the callbacks that place the items again, or by calling the quad's own resize. Each test
 * starts with view_test::application(), before a style with its fonts or an image from the Qt
 * resources is created.
 */
#include "viewer/view/overlays.h"

#include <gtest/gtest.h>

#include <QFontMetrics>

#include <osg/Geode>
#include <osgGA/EventQueue>
#include <osgGA/EventVisitor>

#include "viewer/scene/site.h"
#include "viewer/view/view_test_application.h"

namespace {

// The drawables of the camera's one geode, by class.
struct Overlay {
    std::vector<viewer::AlignedText*> texts;
    std::vector<viewer::AlignedImage*> images;
    // Keeps plain pointers into the camera's geode, so the camera must outlive this and must not
    // be rebuilt while they are in use. A camera without children leaves both lists empty.
    explicit Overlay(osg::Camera* camera) {
        if (camera->getNumChildren() == 0)
            return;
        osg::Geode* geode = camera->getChild(0)->asGeode();
        for (unsigned i = 0; i < geode->getNumDrawables(); ++i) {
            if (auto* text = dynamic_cast<viewer::AlignedText*>(geode->getDrawable(i)))
                texts.push_back(text);
            if (auto* image = dynamic_cast<viewer::AlignedImage*>(geode->getDrawable(i)))
                images.push_back(image);
        }
    }
    // Matches the whole text exactly and returns null when nothing matches, so callers that
    // dereference the result first check how many texts there are.
    viewer::AlignedText* text(const std::string& content) const {
        for (auto* t : texts)
            if (t->getText().createUTF8EncodedString() == content)
                return t;
        return nullptr;
    }
};

// Delivers one window resize to the camera's subgraph as the viewer's event traversal does.
void resize(osg::Camera* camera, int width, int height) {
    osg::ref_ptr<osgGA::EventQueue> queue = new osgGA::EventQueue;
    queue->windowResize(0, 0, width, height);
    osgGA::EventQueue::Events events;
    queue->takeEvents(events);
    osgGA::EventVisitor visitor;
    for (auto& event : events)
        visitor.addEvent(event.get());
    // Starting at the camera lets one traversal reach both the camera's own callback, which resets
    // the projection, and the drawables' callbacks, which move the texts and the bar.
    camera->accept(visitor);
}

// The position read here is the one held by the osgText base class: the final point in window
// pixels from the lower left, after the margins have been applied.
osg::Vec3 anchor(const viewer::AlignedText* text) {
    return text->getPosition();
}

// Only the title varies, so an empty one isolates what depends on the title.
std::shared_ptr<viewer::Site> captionedSite(const std::string& title) {
    auto site = std::make_shared<viewer::Site>();
    site->setTitle(title);
    site->setDescription("description");
    site->setAuthor("author");
    return site;
}

}  // namespace

TEST(Overlays, TextsKeepTheirMarginsWhenTheWindowResizes) {
    view_test::application();
    const viewer::HudStyle style;
    osg::ref_ptr<osg::Camera> camera = new osg::Camera;
    const auto site = captionedSite("title");
    viewer::buildSiteOverlay(style, camera.get(), 800, 600, site.get());
    Overlay overlay(camera.get());
    ASSERT_EQ(overlay.texts.size(), 3u);
    ASSERT_EQ(overlay.images.size(), 1u);
    struct Case {
        int width, height;
        osg::Vec3 title, description, author;
    };
    // With the default margins the title lies at 600 - 136 = 464 and the author at 800 - 198 =
    // 602. At 1000 by 700 these become 564 and 802, while the description stays at (198, 142)
    // because it hangs from the left and bottom edges.
    const Case cases[] = {
        {800, 600, {198, 464, 0}, {198, 142, 0}, {602, 142, 0}},
        {1000, 700, {198, 564, 0}, {198, 142, 0}, {802, 142, 0}},
    };
    for (const Case& c : cases) {
        resize(camera.get(), c.width, c.height);
        EXPECT_EQ(anchor(overlay.text("title")), c.title) << c.width;
        EXPECT_EQ(anchor(overlay.text("description")), c.description) << c.width;
        EXPECT_EQ(anchor(overlay.text("author")), c.author) << c.width;
        EXPECT_EQ(overlay.text("author")->getAlignment(), osgText::TextBase::RIGHT_TOP);
        EXPECT_EQ(camera->getProjectionMatrix(), osg::Matrixd::ortho2D(0, c.width, 0, c.height));
        // The bar's lower edge a quarter of the header height above the title's top.
        const auto* corners = static_cast<const osg::Vec3Array*>(overlay.images[0]->getVertexArray());
        // The header font depends on the machine, so the offset is computed from its metrics. A
        // height of 40, for example, gives 10 and puts the bar's lower edge at 600 - 136 + 10 =
        // 474.
        const float quarter = 0.25f * float(QFontMetrics(style.headerFont).height());
        EXPECT_FLOAT_EQ((*corners)[1].y(), float(c.height) - 136 + quarter) << c.width;
        // Corner 0 is the upper left, 1 the lower left and 2 the lower right, so the differences
        // below are the bar's width and height.
        EXPECT_FLOAT_EQ((*corners)[1].x(), 198);
        EXPECT_FLOAT_EQ((*corners)[2].x() - (*corners)[1].x(), 180);
        EXPECT_FLOAT_EQ((*corners)[0].y() - (*corners)[1].y(), 12);
    }
}

TEST(Overlays, EmptyTextsAndNoSite) {
    view_test::application();
    const viewer::HudStyle style;
    osg::ref_ptr<osg::Camera> camera = new osg::Camera;
    const auto untitled = captionedSite("");
    viewer::buildSiteOverlay(style, camera.get(), 800, 600, untitled.get());
    Overlay overlay(camera.get());
    // The bar belongs to the title and disappears with it.
    EXPECT_TRUE(overlay.images.empty());
    ASSERT_EQ(overlay.texts.size(), 2u);
    EXPECT_TRUE(overlay.text("description") && overlay.text("author"));

    // Building again on the same camera replaces its children, so the pointers gathered in the
    // overlay above must not be used from here on.
    viewer::buildSiteOverlay(style, camera.get(), 800, 600, nullptr);
    EXPECT_EQ(camera->getNumChildren(), 0u);
    // Only depth is cleared: clearing colour as well would wipe out the scene the overlay is drawn
    // over.
    EXPECT_EQ(camera->getClearMask(), GLbitfield(GL_DEPTH_BUFFER_BIT));
    EXPECT_EQ(camera->getRenderOrder(), osg::Camera::POST_RENDER);
    osg::ref_ptr<osg::Camera> background = new osg::Camera;
    viewer::buildBackground(style, background.get(), 800, 600);
    EXPECT_EQ(background->getNumChildren(), 1u);
    EXPECT_EQ(background->getRenderOrder(), osg::Camera::PRE_RENDER);
    EXPECT_EQ(background->getClearColor(), osg::Vec4(1, 1, 1, 1));
}

TEST(Overlays, PatternRepeatsAtItsPixelSizeFromTheTopLeft) {
    view_test::application();
    QColor colour(10, 20, 30, 40);
    const osg::ref_ptr<osg::Image> tile = viewer::makeTintedImage(":/images/background1.png", colour);
    ASSERT_EQ(tile->s(), 44);
    ASSERT_EQ(tile->t(), 44);
    // A second tint with a different colour and full opacity. Equal alpha in both images shows
    // that the 40 given as the first colour's alpha has no effect.
    const osg::ref_ptr<osg::Image> other =
        viewer::makeTintedImage(":/images/background1.png", QColor(200, 0, 0));
    int opaque = 0;
    for (int y = 0; y < 44; ++y)
        for (int x = 0; x < 44; ++x) {
            const unsigned char* p = tile->data(unsigned(x), unsigned(y));
            // Packs three bytes into one number, which is equal only when red, green and blue all
            // match.
            EXPECT_EQ(p[0] + 256 * p[1] + 65536 * p[2], 10 + 256 * 20 + 65536 * 30);
            // The colour tints; the transparency is the picture's.
            EXPECT_EQ(p[3], other->data(unsigned(x), unsigned(y))[3]);
            opaque += p[3] > 0;
        }
    // Some texels must show and some must stay clear, otherwise the tile would be blank or a solid
    // square.
    EXPECT_GT(opaque, 0);
    EXPECT_LT(opaque, 44 * 44);

    struct Case {
        int width, height;
        float s, tBottom;
    };
    // The bottom coordinate is 1 - height / 44. A height of 44 reaches 0, 22 stops at 0.5 in
    // mid-tile, and 50 goes below 0 to about -0.14, where the texture repeats.
    const Case cases[] = {{88, 44, 2, 0}, {100, 50, 100 / 44.0f, 1 - 50 / 44.0f}, {44, 22, 1, 0.5f}};
    for (const Case& c : cases) {
        // Starts at a size that none of the cases use, so the expected values can only come from
        // resize.
        osg::ref_ptr<viewer::TiledBackground> background = new viewer::TiledBackground(tile.get(), 10, 10);
        background->resize(c.width, c.height);
        const auto* uv = static_cast<const osg::Vec2Array*>(background->getTexCoordArray(0));
        const auto* xy = static_cast<const osg::Vec3Array*>(background->getVertexArray());
        // Corner 0 is the top-left: texture coordinate (0, 1) there, a tile per 44 pixels from it.
        EXPECT_EQ((*xy)[0], osg::Vec3(0, float(c.height), 0));
        EXPECT_EQ((*uv)[0], osg::Vec2(0, 1));
        EXPECT_FLOAT_EQ((*uv)[2].x(), c.s) << c.width;
        EXPECT_FLOAT_EQ((*uv)[2].y(), c.tBottom) << c.width;
        EXPECT_EQ((*xy)[2], osg::Vec3(float(c.width), 0, 0));
    }
}

TEST(Overlays, StyleRoundTripsThroughTheSettings) {
    view_test::application();
    viewer::HudStyle style;
    EXPECT_EQ(style.decorationColor, QColor(155, 191, 66, 255));
    EXPECT_EQ(style.bottomMargin, 142);
    style.patternColor = QColor(1, 2, 3, 4);
    style.headerFont.setPointSize(31);
    style.leftMargin = 17;
    style.save();
    // A fresh style holds the defaults, so the changed values can only have come from the store.
    viewer::HudStyle read;
    read.load();
    EXPECT_EQ(read.patternColor, QColor(1, 2, 3, 4));
    EXPECT_EQ(read.headerFont.pointSize(), 31);
    EXPECT_EQ(read.leftMargin, 17);
    EXPECT_EQ(read.topMargin, 136);
    // Channels are divided by 255: 51 gives 0.2 and 102 gives 0.4.
    EXPECT_EQ(viewer::toVec4(QColor(255, 0, 51, 102)), osg::Vec4(1, 0, 0.2f, 0.4f));
    // Empties the store so that the changed style does not carry over into other tests that read
    // it.
    QSettings().clear();
}
