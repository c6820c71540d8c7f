#include "viewer/view/window_capture.h"

#include <algorithm>
#include <cstring>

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
    image.readPixels(0, 0, width, height, pixelFormat, pixelType, 1);
}

WindowCaptureCallback::ContextData* WindowCaptureCallback::getContextData(
    osg::GraphicsContext* context) const {
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(mutex_);
    osg::ref_ptr<ContextData>& data = contexts_[context];
    if (!data)
        data = new ContextData(context, readBuffer_);
    return data.get();
}

void WindowCaptureCallback::operator()(osg::RenderInfo& renderInfo) const {
    glReadBuffer(readBuffer_);
    osg::GraphicsContext* context = renderInfo.getState()->getGraphicsContext();
    getContextData(context)->read(*image_);
}

namespace {
constexpr int kThumbnailWidth = 192;
constexpr int kThumbnailHeight = 108;
}  // namespace

ThumbnailCrop thumbnailCrop(int width, int height) {
    ThumbnailCrop crop;
    if (width <= 0 || height <= 0)
        return crop;
    const int64_t w = width, h = height;
    if (h * kThumbnailWidth > w * kThumbnailHeight) {
        crop.width = kThumbnailWidth;
        crop.height = int(std::max<int64_t>(kThumbnailHeight, h * kThumbnailWidth / w));
    } else {
        crop.width = int(std::max<int64_t>(kThumbnailWidth, w * kThumbnailHeight / h));
        crop.height = kThumbnailHeight;
    }
    crop.column = (crop.width - kThumbnailWidth) / 2;
    crop.row = (crop.height - kThumbnailHeight) / 2;
    return crop;
}

std::unique_ptr<image<unsigned char>> makeThumbnail(const osg::Image& frame) {
    const ThumbnailCrop crop = thumbnailCrop(frame.s(), frame.t());
    if (crop.width == 0 || !frame.data() || frame.getDataType() != GL_UNSIGNED_BYTE ||
        (frame.getPixelFormat() != GL_RGBA && frame.getPixelFormat() != GL_RGB))
        return nullptr;
    // Four bytes a pixel before scaling: a frame read without alpha has three, and its rows are
    // padded only as its packing says.
    osg::ref_ptr<osg::Image> scaled = new osg::Image;
    scaled->allocateImage(frame.s(), frame.t(), 1, GL_RGBA, GL_UNSIGNED_BYTE, 1);
    const bool alpha = frame.getPixelFormat() == GL_RGBA;
    for (int y = 0; y < frame.t(); ++y) {
        const unsigned char* in = frame.data(0, unsigned(y));
        unsigned char* out = scaled->data(0, unsigned(y));
        for (int x = 0; x < frame.s(); ++x, in += alpha ? 4 : 3, out += 4) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            out[3] = alpha ? in[3] : 255;
        }
    }
    scaled->scaleImage(crop.width, crop.height, 1);
    if (scaled->s() != crop.width || scaled->t() != crop.height)
        return nullptr;
    auto thumbnail = std::make_unique<image<unsigned char>>(kThumbnailWidth, kThumbnailHeight, 4);
    thumbnail->setChannelLayout(ChannelLayout::fromPreset(2));
    for (int i = 0; i < kThumbnailHeight; ++i)
        std::memcpy(thumbnail->row(uint64_t(kThumbnailHeight - 1 - i)),
                    scaled->data(unsigned(crop.column), unsigned(crop.row + i)), kThumbnailWidth * 4);
    return thumbnail;
}

}  // namespace viewer
