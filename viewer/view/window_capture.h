// Reads a drawn frame back from OpenGL into an image, for the site's thumbnail and default view.
#pragma once

#include <map>

#include <OpenThreads/Mutex>
#include <osg/Camera>
#include <osg/GraphicsContext>
#include <osg/Image>
#include <osg/ref_ptr>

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

}  // namespace viewer
