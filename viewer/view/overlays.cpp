/*
 * Draws a tinted, tiled background behind the scene and a site's title, description, author and
 * decoration bar over it, both in window pixels. The two build functions empty a camera, give it a
 * pixel projection and fill it again from a HudStyle, so either can be run again after the style
 * or the site changes. Resizes arrive through event callbacks: the camera renews its projection
 * and passes the event on, and the drawables then recompute their own corners from the new window
 * size. Images and texts keep the position they were given and derive the final coordinates from
 * it at each change, so repeated resizes add up no error.
 */
#include "viewer/view/overlays.h"

#include <QFontMetrics>
#include <QImage>
#include <QSettings>

#include <osg/Depth>
#include <osg/Geode>
#include <osg/PolygonMode>
#include <osg/Texture2D>
#include <osgGA/EventVisitor>
#include <osgText/Font>

#include "viewer/scene/site.h"
#include "viewer/view/qt_font.h"

namespace viewer {
namespace {

// The window size of every resize event among the visitor's events; false when there is none.
bool resizeEvent(osg::NodeVisitor* visitor, int& width, int& height) {
    // The cast yields null for a null visitor or one of another kind, which counts as no resize.
    auto* events = dynamic_cast<osgGA::EventVisitor*>(visitor);
    if (!events)
        return false;
    bool found = false;
    for (const auto& event : events->getEvents()) {
        const osgGA::GUIEventAdapter* adapter = event->asGUIEventAdapter();
        if (adapter && adapter->getEventType() == osgGA::GUIEventAdapter::RESIZE) {
            // With several resizes in one batch the last one wins. Without one, width and height
            // stay unwritten, so callers may read them only after a true result.
            width = adapter->getWindowWidth();
            height = adapter->getWindowHeight();
            found = true;
        }
    }
    return found;
}

// The unit quad both image geometries start from, textured by the image with nearest filtering.
void buildQuad(osg::Geometry& geometry, osg::Image* image) {
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    // The corners run top left, bottom left, bottom right, top right. The texture coordinates
    // below and the index writes in setQuad and TiledBackground::resize rely on this order.
    vertices->push_back({0, 1, 0});
    vertices->push_back({0, 0, 0});
    vertices->push_back({1, 0, 0});
    vertices->push_back({1, 1, 0});
    osg::ref_ptr<osg::Vec2Array> texcoords = new osg::Vec2Array;
    texcoords->push_back({0, 1});
    texcoords->push_back({0, 0});
    texcoords->push_back({1, 0});
    texcoords->push_back({1, 1});
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    // White leaves the texture's own colours unchanged when the two are multiplied.
    colours->push_back({1, 1, 1, 1});
    osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;
    normals->push_back({0, 0, 1});
    geometry.setVertexArray(vertices.get());
    geometry.setTexCoordArray(0, texcoords.get());
    geometry.setColorArray(colours.get(), osg::Array::BIND_OVERALL);
    geometry.setNormalArray(normals.get(), osg::Array::BIND_OVERALL);
    // AlignedImage::setImage may run more than once on the same geometry; without this, each call
    // would add another quad over the same vertices.
    geometry.removePrimitiveSet(0, geometry.getNumPrimitiveSets());
    geometry.addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));

    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(image);
    texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::NEAREST);
    texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::NEAREST);
    texture->setWrap(osg::Texture::WRAP_S, osg::Texture::REPEAT);
    texture->setWrap(osg::Texture::WRAP_T, osg::Texture::REPEAT);
    // Sizes that are no power of two stay as they are: the pattern repeats at its pixel size.
    texture->setResizeNonPowerOfTwoHint(false);
    osg::StateSet* state = geometry.getOrCreateStateSet();
    state->setTextureAttributeAndModes(0, texture.get(), osg::StateAttribute::ON);
    // The tinted images carry their pattern in the alpha channel, so without blending they would
    // show as solid rectangles.
    state->setMode(GL_BLEND, osg::StateAttribute::ON);
    // Resizes rewrite the arrays while the viewer runs; DYNAMIC tells OSG not to let such a change
    // overlap with drawing in its threaded modes.
    geometry.setDataVariance(osg::Object::DYNAMIC);
}

// Moves the four corners in place, with y growing upwards, so (x0, y0) is the bottom left. The
// geometry must have been through buildQuad first, since the vertex array is used unchecked. The
// dirty calls make OSG recompute the bounds and send the new vertices to the graphics card.
void setQuad(osg::Geometry& geometry, float x0, float y0, float x1, float y1, float z) {
    auto* vertices = static_cast<osg::Vec3Array*>(geometry.getVertexArray());
    (*vertices)[0].set(x0, y1, z);
    (*vertices)[1].set(x0, y0, z);
    (*vertices)[2].set(x1, y0, z);
    (*vertices)[3].set(x1, y1, z);
    vertices->dirty();
    geometry.dirtyBound();
    geometry.dirtyGLObjects();
}

// Shared start of both overlays. Old children are dropped so that a rebuild replaces the content
// rather than stacking on it. The absolute reference frame keeps the scene camera's movement out,
// and the projection makes one unit one pixel with the origin at the bottom left.
void setUpHudCamera(osg::Camera* camera, int width, int height) {
    camera->removeChildren(0, camera->getNumChildren());
    camera->setReferenceFrame(osg::Transform::ABSOLUTE_RF);
    camera->setProjectionMatrix(osg::Matrixd::ortho2D(0, width, 0, height));
    camera->setViewMatrix(osg::Matrixd::identity());
    camera->setEventCallback(new HudCamera::EventCallback);
    camera->setCullingActive(false);
}

}  // namespace

// Each field's current value serves as the default, so a key missing from the settings leaves that
// field as it was. The keys must match those in save().
void HudStyle::load() {
    QSettings settings;
    backgroundColor = settings.value("main/background_color", backgroundColor).value<QColor>();
    patternColor = settings.value("main/pattern_color", patternColor).value<QColor>();
    decorationColor = settings.value("main/decoration_color", decorationColor).value<QColor>();
    textColor = settings.value("main/text_color", textColor).value<QColor>();
    headerFont = settings.value("main/header_font", headerFont).value<QFont>();
    footerFont = settings.value("main/footer_font", footerFont).value<QFont>();
    topMargin = settings.value("main/top_margin", topMargin).toInt();
    bottomMargin = settings.value("main/bottom_margin", bottomMargin).toInt();
    leftMargin = settings.value("main/left_margin", leftMargin).toInt();
    rightMargin = settings.value("main/right_margin", rightMargin).toInt();
}

void HudStyle::save() const {
    QSettings settings;
    settings.setValue("main/background_color", backgroundColor);
    settings.setValue("main/pattern_color", patternColor);
    settings.setValue("main/decoration_color", decorationColor);
    settings.setValue("main/text_color", textColor);
    settings.setValue("main/header_font", headerFont);
    settings.setValue("main/footer_font", footerFont);
    settings.setValue("main/top_margin", topMargin);
    settings.setValue("main/bottom_margin", bottomMargin);
    settings.setValue("main/left_margin", leftMargin);
    settings.setValue("main/right_margin", rightMargin);
}

// Maps channels from 0..255 to 0..1, so 255 becomes 1 and 51 becomes 0.2.
osg::Vec4 toVec4(const QColor& colour) {
    return osg::Vec4(colour.red() / 255.0f, colour.green() / 255.0f, colour.blue() / 255.0f,
                     colour.alpha() / 255.0f);
}

// Takes the shape from the resource's alpha channel and the red, green and blue from the given
// colour; the resource's own colours and the alpha of the given colour are ignored.
osg::ref_ptr<osg::Image> makeTintedImage(const QString& resource, const QColor& colour) {
    // The fixed format gives 32 bits per pixel, which the cast of each scan line to QRgb below
    // depends on.
    const QImage source = QImage(resource).convertToFormat(QImage::Format_ARGB32);
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(source.width(), source.height(), 1, GL_RGBA, GL_UNSIGNED_BYTE, 1);
    for (int y = 0; y < source.height(); ++y) {
        // Qt stores the top row first, OSG the bottom row, so rows are read in reverse: in an
        // image 4 rows high, y = 0 reads row 3.
        const QRgb* in = reinterpret_cast<const QRgb*>(source.constScanLine(source.height() - 1 - y));
        unsigned char* out = image->data(0, static_cast<unsigned int>(y));
        for (int x = 0; x < source.width(); ++x) {
            out[4 * x + 0] = static_cast<unsigned char>(colour.red());
            out[4 * x + 1] = static_cast<unsigned char>(colour.green());
            out[4 * x + 2] = static_cast<unsigned char>(colour.blue());
            out[4 * x + 3] = static_cast<unsigned char>(qAlpha(in[x]));
        }
    }
    return image;
}

TiledBackground::TiledBackground(osg::Image* image, int width, int height)
    : imageWidth_(image->s()), imageHeight_(image->t()) {
    buildQuad(*this, image);
    setEventCallback(new EventCallback);
    resize(width, height);
}

// Stretches the quad over the window and sets the texture coordinates so that the image repeats at
// its own pixel size, anchored at the top left. A 300 by 200 window with a 100 by 80 image gives s
// = 3 and t = 1 - 2.5 = -1.5: three tiles across and two and a half down, the cut one at the
// bottom.
void TiledBackground::resize(int width, int height) {
    setQuad(*this, 0, 0, float(width), float(height), 0);
    auto* texcoords = static_cast<osg::Vec2Array*>(getTexCoordArray(0));
    const float s = float(width) / float(imageWidth_);
    const float t = 1 - float(height) / float(imageHeight_);
    (*texcoords)[0].set(0, 1);
    (*texcoords)[1].set(0, t);
    (*texcoords)[2].set(s, t);
    (*texcoords)[3].set(s, 1);
    texcoords->dirty();
}

void TiledBackground::EventCallback::event(osg::NodeVisitor* visitor, osg::Drawable* drawable) {
    int width, height;
    if (resizeEvent(visitor, width, height))
        static_cast<TiledBackground*>(drawable)->resize(width, height);
}

AlignedImage::AlignedImage(int width, int height) : windowWidth_(width), windowHeight_(height) {
    setEventCallback(new EventCallback);
}

// The image size must be stored before place(), which computes the far corners from it.
void AlignedImage::setImage(osg::Image* image) {
    buildQuad(*this, image);
    imageWidth_ = image->s();
    imageHeight_ = image->t();
    place();
}

void AlignedImage::setPosition(float x, float y, float z) {
    x_ = x;
    y_ = y;
    z_ = z;
    place();
}

void AlignedImage::setWindowSize(int width, int height) {
    windowWidth_ = width;
    windowHeight_ = height;
    place();
}

// Turns the stored position into corners. A negative x or y counts from the right or bottom edge,
// zero and above from the left or top. The y names the image's lower edge: in a window 600 high, y
// = 50 with an image 30 high covers 550 to 580 from the bottom, and y = -40 puts the lower edge at
// 40.
void AlignedImage::place() {
    // Until setImage has built the quad there is nothing to move; position and window size are
    // kept and take effect then.
    if (!getVertexArray())
        return;
    const float x = x_ < 0 ? x_ + float(windowWidth_) : x_;
    const float y = y_ < 0 ? y_ + float(windowHeight_) : y_;
    const float b = float(windowHeight_) - y;
    setQuad(*this, x, b, x + float(imageWidth_), b + float(imageHeight_), z_);
}

void AlignedImage::EventCallback::event(osg::NodeVisitor* visitor, osg::Drawable* drawable) {
    int width, height;
    if (resizeEvent(visitor, width, height))
        static_cast<AlignedImage*>(drawable)->setWindowSize(width, height);
}

AlignedText::AlignedText(int width, int height) : windowWidth_(width), windowHeight_(height) {
    setColor(osg::Vec4(0, 0, 0, 1));
    setAxisAlignment(osgText::TextBase::XY_PLANE);
    setDataVariance(osg::Object::DYNAMIC);
    setEventCallback(new EventCallback);
    place();
}

void AlignedText::setPosition(float x, float y, float z) {
    x_ = x;
    y_ = y;
    z_ = z;
    place();
}

void AlignedText::setWindowSize(int width, int height) {
    windowWidth_ = width;
    windowHeight_ = height;
    place();
}

// Follows the same sign rule as AlignedImage::place(), but which part of the text lands on the
// point depends on its alignment.
void AlignedText::place() {
    const float x = x_ < 0 ? x_ + float(windowWidth_) : x_;
    const float y = y_ < 0 ? y_ + float(windowHeight_) : y_;
    // The qualified name selects the base class's method, which takes the final point; this
    // class's own setPosition stores the unresolved position and calls place().
    osgText::Text::setPosition(osg::Vec3(x, float(windowHeight_) - y, z_));
    dirtyBound();
    dirtyGLObjects();
}

// One unit is one pixel under the overlay camera, so using the same number for size and glyph
// resolution draws the glyphs at the size they were rasterised.
void AlignedText::setFontHeight(int pixels) {
    setCharacterSize(float(pixels));
    setFontResolution(unsigned(pixels), unsigned(pixels));
}

void AlignedText::EventCallback::event(osg::NodeVisitor* visitor, osg::Drawable* drawable) {
    int width, height;
    if (resizeEvent(visitor, width, height))
        static_cast<AlignedText*>(drawable)->setWindowSize(width, height);
}

void HudCamera::EventCallback::operator()(osg::Node* node, osg::NodeVisitor* visitor) {
    int width, height;
    if (resizeEvent(visitor, width, height))
        static_cast<osg::Camera*>(node)->setProjectionMatrix(osg::Matrixd::ortho2D(0, width, 0, height));
    // A node callback takes over the traversal, so without this call the event would not reach the
    // drawables below and they would keep their old window size.
    traverse(node, visitor);
}

void buildBackground(const HudStyle& style, osg::Camera* camera, int width, int height) {
    setUpHudCamera(camera, width, height);
    camera->setRenderOrder(osg::Camera::PRE_RENDER, 0);
    camera->setClearColor(toVec4(style.backgroundColor));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    // The temporary image reference lasts to the end of this statement, by which time the quad's
    // texture holds its own.
    geode->addDrawable(new TiledBackground(
        makeTintedImage(":/images/background1.png", style.patternColor).get(), width, height));
    camera->addChild(geode.get());
    osg::StateSet* state = camera->getOrCreateStateSet();
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    // Places the background at depth 1.0, the far end of the range, so scene geometry drawn later
    // lies in front. LEQUAL lets it pass against a depth buffer cleared to 1.0, where LESS would
    // reject it.
    state->setAttributeAndModes(new osg::Depth(osg::Depth::LEQUAL, 1.0, 1.0, true), osg::StateAttribute::ON);
    state->setAttribute(new osg::PolygonMode(osg::PolygonMode::FRONT_AND_BACK, osg::PolygonMode::FILL));
}

void buildSiteOverlay(const HudStyle& style, osg::Camera* camera, int width, int height, const Site* site) {
    setUpHudCamera(camera, width, height);
    camera->setRenderOrder(osg::Camera::POST_RENDER, 0);
    // Clearing depth alone keeps the colours already drawn visible under the overlay, while their
    // depth values can no longer hide it.
    camera->setClearMask(GL_DEPTH_BUFFER_BIT);
    osg::StateSet* state = camera->getOrCreateStateSet();
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    state->setAttribute(new osg::PolygonMode(osg::PolygonMode::FRONT_AND_BACK, osg::PolygonMode::FILL));
    // With no site the camera is left set up but empty, which also removes the texts of an earlier
    // site.
    if (!site)
        return;

    osg::ref_ptr<osgText::Font> header = new osgText::Font(new QMyFontImplementation(style.headerFont));
    osg::ref_ptr<osgText::Font> footer = new osgText::Font(new QMyFontImplementation(style.footerFont));
    const int hh = QFontMetrics(style.headerFont).height();
    const int fh = QFontMetrics(style.footerFont).height();
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    const auto addText = [&](const std::string& text, osgText::Font* font, int pixels, float x, float y,
                             osgText::TextBase::AlignmentType alignment) {
        if (text.empty())
            return;
        osg::ref_ptr<AlignedText> drawable = new AlignedText(width, height);
        drawable->setFont(font);
        drawable->setFontHeight(pixels);
        drawable->setText(text, osgText::String::ENCODING_UTF8);
        drawable->setAlignment(alignment);
        drawable->setColor(toVec4(style.textColor));
        drawable->setPosition(x, y, 0);
        geode->addDrawable(drawable.get());
    };
    addText(site->title(), header.get(), hh, float(style.leftMargin), float(style.topMargin),
            osgText::TextBase::LEFT_TOP);
    // The description sits a fixed 142 pixels above the bottom edge; only the author follows the
    // bottom margin.
    addText(site->description(), footer.get(), fh, float(style.leftMargin), -142,
            osgText::TextBase::LEFT_TOP);
    // Both offsets are negative to count from the right and bottom edges. With a window 800 wide
    // and a right margin of 20, the text ends at x = 780.
    addText(site->author(), footer.get(), fh, float(-style.rightMargin), float(-style.bottomMargin),
            osgText::TextBase::RIGHT_TOP);
    if (!site->title().empty()) {
        osg::ref_ptr<AlignedImage> bar = new AlignedImage(width, height);
        bar->setImage(makeTintedImage(":/images/decoration1.png", style.decorationColor).get());
        // The bar's lower edge sits a quarter of the title's height above the title's top: with a
        // top margin of 30 and a height of 20, it is 25 pixels below the window's top.
        bar->setPosition(float(style.leftMargin), float(style.topMargin) - 0.25f * float(hh), 0);
        geode->addDrawable(bar.get());
    }
    camera->addChild(geode.get());
}

}  // namespace viewer
