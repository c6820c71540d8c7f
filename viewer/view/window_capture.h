// Reads a drawn frame back from OpenGL into an image, for the site's thumbnail and default view.
#pragma once

#include <map>
#include <memory>

#include <OpenThreads/Mutex>
#include <osg/Camera>
#include <osg/GraphicsContext>
#include <osg/Image>
#include <osg/ref_ptr>

#include "foundation/image.h"

namespace viewer {

// Installed as a camera's final draw callback for the frames to capture. Runs on the thread that
// draws the context (the GUI thread: the view draws single-threaded).
class WindowCaptureCallback : public osg::Camera::DrawCallback {
public:
    // The buffer glReadBuffer selects: GL_COLOR_ATTACHMENT0 for the view, whose frames are drawn
    // into the widget's framebuffer object; GL_BACK for a double-buffered window.
    explicit WindowCaptureCallback(GLenum readBuffer);

    // What is known of one context: the pixel format fixed when first drawn (GL_RGBA when its
    // traits have alpha bits, else GL_RGB; GL_RGBA without traits), the size following its traits.
    struct ContextData : osg::Referenced {
        ContextData(osg::GraphicsContext* context, GLenum readBuffer);
        // The traits' size into width and height; both untouched without traits.
        void getSize(osg::GraphicsContext* context, int& width, int& height) const;
        // Brings the size up to date and reads the pixels into the image (0 by 0 without traits).
        void read(osg::Image& image);

        osg::GraphicsContext* graphicsContext;
        unsigned int contextID;
        GLenum readBuffer;
        GLenum pixelFormat;
        GLenum pixelType = GL_UNSIGNED_BYTE;
        int width = 0;
        int height = 0;
    };

    ContextData* getContextData(osg::GraphicsContext* context) const;
    void operator()(osg::RenderInfo& renderInfo) const override;

    // The last frame read, bottom row first as OpenGL returns it.
    osg::Image* image() const { return image_.get(); }

private:
    GLenum readBuffer_;
    mutable OpenThreads::Mutex mutex_;
    mutable std::map<osg::GraphicsContext*, osg::ref_ptr<ContextData>> contexts_;
    osg::ref_ptr<osg::Image> image_;
};

// The size a picture is scaled to so that it covers 192 × 108 with its aspect ratio kept (integer
// arithmetic, the short side exactly fitting), and the offset of the centred 192 × 108 cut in it.
// All zero for a picture without pixels.
struct ThumbnailCrop {
    int width = 0;
    int height = 0;
    int column = 0;
    int row = 0;
};
ThumbnailCrop thumbnailCrop(int width, int height);

// A site's thumbnail from a captured frame (bottom row first, as OpenGL reads it): 192 × 108,
// RGBA, top row first. Frames of GL_RGB or GL_RGBA unsigned bytes are taken; null for any other
// format or an empty frame, so no read runs past the frame's rows.
std::unique_ptr<image<unsigned char>> makeThumbnail(const osg::Image& frame);

}  // namespace viewer
