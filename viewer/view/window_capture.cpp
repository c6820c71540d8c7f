/*
 * Copies the pixels of a drawn frame into one image, which the next frame read overwrites. When
 * called after a draw, the callback selects the buffer to read, finds or creates the record of the
 * current context, and has that record read the pixels at its latest size.
 */
#include "viewer/view/window_capture.h"

#include <osg/GLExtensions>
#include <osg/RenderInfo>
#include <osg/State>

namespace viewer {

WindowCaptureCallback::WindowCaptureCallback(GLenum readBuffer)
    : readBuffer_(readBuffer), image_(new osg::Image) {}

WindowCaptureCallback::ContextData::ContextData(osg::GraphicsContext* context, GLenum buffer)
    : graphicsContext(context),
      contextID(context->getState() ? context->getState()->getContextID() : 0),
      readBuffer(buffer),
      pixelFormat(GL_RGBA) {
    if (const osg::GraphicsContext::Traits* traits = context->getTraits()) {
        pixelFormat = traits->alpha != 0 ? GL_RGBA : GL_RGB;
        width = traits->width;
        height = traits->height;
    }
}

void WindowCaptureCallback::ContextData::getSize(osg::GraphicsContext* context, int& w, int& h) const {
    if (const osg::GraphicsContext::Traits* traits = context->getTraits()) {
        w = traits->width;
        h = traits->height;
    }
}

void WindowCaptureCallback::ContextData::read(osg::Image& image) {
    int w = 0, h = 0;
    getSize(graphicsContext, w, h);
    if (w != width || h != height) {
        width = w;
        height = h;
    }
    // The packing of 1 leaves no padding between rows: 333 RGB pixels take 999 bytes.
    image.readPixels(0, 0, width, height, pixelFormat, pixelType, 1);
}

WindowCaptureCallback::ContextData* WindowCaptureCallback::getContextData(
    osg::GraphicsContext* context) const {
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(mutex_);
    // A context not seen before gets a null entry here, filled just below. The map keeps the
    // reference, so callers must not delete the returned pointer.
    osg::ref_ptr<ContextData>& data = contexts_[context];
    if (!data)
        data = new ContextData(context, readBuffer_);
    return data.get();
}

void WindowCaptureCallback::operator()(osg::RenderInfo& renderInfo) const {
    // Must come before the read, which takes its pixels from the buffer selected here.
    glReadBuffer(readBuffer_);
    osg::GraphicsContext* context = renderInfo.getState()->getGraphicsContext();
    getContextData(context)->read(*image_);
}

}  // namespace viewer
