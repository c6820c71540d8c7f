#include "gui/views/model/model_widget_gl.h"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QSettings>
#include <QSurfaceFormat>

#include "gui/shell/message_boxes.h"

namespace model_widget_detail {

QSurfaceFormat formatForStereoMode(int stereoMode) {
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    if (stereoMode == 1)
        format.setOption(QSurfaceFormat::StereoBuffers, true);
    return format;
}

// The main window, the parent of the widget's message boxes.
QWidget* topLevelOf(QWidget* widget) {
    return widget ? widget->window() : nullptr;
}

}  // namespace model_widget_detail

void TextRendererImpl::drawText(double x, double y, double z, const std::string& text) {
    if (!widget_)
        return;
    // The renderer draws with an identity GL model-view: the point is already in eye space.
    const Renderer& r = widget_->glRenderer();
    const matrix4d& P = r.projection;
    double clip[4];
    for (int i = 0; i < 4; ++i)
        clip[i] = P(i, 0) * x + P(i, 1) * y + P(i, 2) * z + P(i, 3);
    if (!(clip[3] > 0))
        return;
    const double wx = (clip[0] / clip[3] + 1) * 0.5 * r.view.width;
    const double wy = (clip[1] / clip[3] + 1) * 0.5 * r.view.height;
    if (!std::isfinite(wx) || !std::isfinite(wy))
        return;
    queue(QPoint(int(std::lround(wx)), widget_->height() - int(std::lround(wy))), text);
}

void TextRendererImpl::drawText(int x, int y, const std::string& text) {
    if (!widget_)
        return;
    queue(QPoint(x, widget_->height() - y), text);
}

void TextRendererImpl::queue(QPoint position, const std::string& text) {
    if (muted_)
        return;
    GLfloat c[4] = {0, 0, 0, 1};
    glGetFloatv(GL_CURRENT_COLOR, c);
    texts_.push_back({position, QColor::fromRgbF(c[0], c[1], c[2], c[3]), text});
}

std::vector<TextRendererImpl::QueuedText> TextRendererImpl::takeTexts() {
    std::vector<QueuedText> taken;
    taken.swap(texts_);
    return taken;
}

ModelWidgetGL::ModelWidgetGL(QWidget* parent, int stereoMode)
    : QOpenGLWidget(parent), textRenderer(this), requestedStereoMode(stereoMode) {
    setFormat(model_widget_detail::formatForStereoMode(stereoMode));
    renderer.setTextRenderer(&textRenderer);
}

ModelWidgetGL::~ModelWidgetGL() {
    // The renderer's GL objects go with the widget's context current.
    makeCurrent();
    renderer.setTextRenderer(nullptr);
}

bool ModelWidgetGL::hasStereoBuffers() const {
    // Once the widget is shown this is the context's actual format: the driver may have refused
    // the stereo buffers.
    return format().testOption(QSurfaceFormat::StereoBuffers);
}

bool ModelWidgetGL::trySetStereoMode(int mode) {
    if (mode == 1 && !hasStereoBuffers())
        return false;
    activeStereoMode = mode == 1 ? 1 : 0;
    return true;
}

void ModelWidgetGL::initializeGL() {
    renderer.setupState();
    if (requestedStereoMode == 1 && !hasStereoBuffers()) {
        showInformation(
            model_widget_detail::topLevelOf(this),
            QCoreApplication::translate(
                "ModelView", "Stereo mode is not supported. Please check your hardware configuration."));
        QSettings().setValue("main/stereo_mode", 0);
        return;
    }
    activeStereoMode = requestedStereoMode == 1 ? 1 : 0;
}

void ModelWidgetGL::resizeGL(int, int) {}

void ModelWidgetGL::render(Renderer&, int) {}

void ModelWidgetGL::paintGL() {
    // The widget draws into Qt's framebuffer object, whose colour attachment is the draw buffer
    // of the mono and anaglyph passes; only a stereo format has left and right buffers.
    if (stereoEnabled_ && activeStereoMode == 1) {
        glDrawBuffer(GL_BACK_LEFT);
        render(renderer, 1);
        textRenderer.setMuted(true);
        glDrawBuffer(GL_BACK_RIGHT);
        render(renderer, 2);
        textRenderer.setMuted(false);
    } else if (stereoEnabled_) {
        glColorMask(GL_TRUE, GL_FALSE, GL_FALSE, GL_FALSE);
        render(renderer, 1);
        textRenderer.setMuted(true);
        glColorMask(GL_FALSE, GL_TRUE, GL_TRUE, GL_FALSE);
        render(renderer, 2);
        textRenderer.setMuted(false);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    } else {
        render(renderer, 0);
    }
    paintQueuedTexts();
}

void ModelWidgetGL::paintQueuedTexts() {
    const std::vector<TextRendererImpl::QueuedText> texts = textRenderer.takeTexts();
    if (texts.empty())
        return;
    // QPainter's GL engine leaves state of its own behind; the fixed-function state the renderer
    // set up at initialisation comes back afterwards.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    {
        QPainter painter(this);
        painter.setFont(QFont());
        // Positions are baselines: a line placed near an edge is kept whole inside the widget,
        // whatever the font's size on this screen.
        const QFontMetrics metrics = painter.fontMetrics();
        const int highest = metrics.ascent(), lowest = std::max(highest, height() - metrics.descent());
        for (const TextRendererImpl::QueuedText& t : texts) {
            painter.setPen(t.colour);
            QPoint at = t.position;
            if (at.y() >= 0 && at.y() <= height())
                at.setY(std::clamp(at.y(), highest, lowest));
            painter.drawText(at, QString::fromUtf8(t.text.c_str(), int(t.text.size())));
        }
    }
    if (glUseProgram)
        glUseProgram(0);
    if (glBindBuffer) {
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopClientAttrib();
    glPopAttrib();
}
