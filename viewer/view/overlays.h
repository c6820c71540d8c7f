// What frames every site like a slide: the background colour with a tiled pattern behind the 3D
// scene, and in front of it the site's title under a decoration bar, its description and author,
// in the style of the preferences. All coordinates are window pixels with the origin at the
// lower left; anchored positions count from the left and top edges, negative ones from the right
// and bottom edges.
#pragma once

#include <string>

#include <QColor>
#include <QFont>

#include <osg/Camera>
#include <osg/Geometry>
#include <osg/Image>
#include <osg/ref_ptr>
#include <osgText/Text>

namespace viewer {

class Site;

// The overlay style, kept in ten "main/" settings keys of the program's settings store.
struct HudStyle {
    QColor backgroundColor{255, 255, 255, 255};
    QColor patternColor{238, 238, 238, 255};
    QColor decorationColor{155, 191, 66, 255};
    QColor textColor{0, 0, 0, 255};
    QFont headerFont;
    QFont footerFont;
    int topMargin = 136;
    int bottomMargin = 142;
    int leftMargin = 198;
    int rightMargin = 198;

    // Each key with the current value as its default; values that don't convert take Qt's.
    void load();
    void save() const;
};

osg::Vec4 toVec4(const QColor& colour);
// The resource's alpha under the colour's red, green and blue, RGBA rows bottom first.
osg::ref_ptr<osg::Image> makeTintedImage(const QString& resource, const QColor& colour);

// A window-sized quad whose texture repeats at its pixel size from the top-left corner.
class TiledBackground : public osg::Geometry {
public:
    TiledBackground(osg::Image* image, int width, int height);
    void resize(int width, int height);

    struct EventCallback : osg::Drawable::EventCallback {
        void event(osg::NodeVisitor* visitor, osg::Drawable* drawable) override;
    };

private:
    int imageWidth_, imageHeight_;
};

// An image at its pixel size whose lower-left corner lies y pixels below the top edge.
class AlignedImage : public osg::Geometry {
public:
    AlignedImage(int width, int height);
    void setImage(osg::Image* image);
    void setPosition(float x, float y, float z);
    void setWindowSize(int width, int height);

    struct EventCallback : osg::Drawable::EventCallback {
        void event(osg::NodeVisitor* visitor, osg::Drawable* drawable) override;
    };

private:
    void place();

    int windowWidth_, windowHeight_;
    int imageWidth_ = 0, imageHeight_ = 0;
    float x_ = 0, y_ = 0, z_ = 0;
};

// A text whose alignment point lies y pixels below the top edge.
class AlignedText : public osgText::Text {
public:
    AlignedText(int width, int height);
    void setPosition(float x, float y, float z);
    void setWindowSize(int width, int height);
    // Character size and font resolution in pixels.
    void setFontHeight(int pixels);

    struct EventCallback : osg::Drawable::EventCallback {
        void event(osg::NodeVisitor* visitor, osg::Drawable* drawable) override;
    };

private:
    void place();

    int windowWidth_, windowHeight_;
    float x_ = 0, y_ = 0, z_ = 0;
};

namespace HudCamera {
// Keeps the camera's orthographic projection at the window's pixel size.
struct EventCallback : osg::NodeCallback {
    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override;
};
}  // namespace HudCamera

// The background camera: drawn first, cleared to the background colour, the pattern over it.
void buildBackground(const HudStyle& style, osg::Camera* camera, int width, int height);
// The overlay camera of a site (drawn last, depth cleared): title with its bar, description and
// author, each only when not empty; no children for a null site.
void buildSiteOverlay(const HudStyle& style, osg::Camera* camera, int width, int height, const Site* site);

}  // namespace viewer
