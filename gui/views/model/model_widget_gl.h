// The OpenGL widget under the model view: it owns the view's renderer, lets the renderer draw
// text, and runs one pass per frame (mono) or two (anaglyph or quad-buffered stereo).
#pragma once

// The renderer's header brings GLEW, which must precede Qt's OpenGL headers.
#include "render/renderer_gl.h"

#include <string>
#include <vector>

#include <QColor>
#include <QOpenGLWidget>
#include <QPoint>

class ModelWidgetGL;

// Draws the renderer's texts with QPainter over the widget. Texts arrive during a pass, with the
// colour the renderer has just set in GL, and are painted after the passes, when raw GL drawing is
// over.
class TextRendererImpl : public TextRenderer {
public:
    explicit TextRendererImpl(ModelWidgetGL* widget) : widget_(widget) {}

    // At an eye-space point, projected through the renderer's current projection and viewport.
    void drawText(double x, double y, double z, const std::string& text) override;
    // At window pixels from the lower-left corner.
    void drawText(int x, int y, const std::string& text) override;

    struct QueuedText {
        QPoint position;  // widget pixels, origin top-left
        QColor colour;
        std::string text;
    };
    // The texts queued since the last take, in call order.
    std::vector<QueuedText> takeTexts();
    // Drops texts while set (the second eye of a stereo pair repeats the first's).
    void setMuted(bool muted) { muted_ = muted; }

private:
    void queue(QPoint position, const std::string& text);

    ModelWidgetGL* widget_;
    std::vector<QueuedText> texts_;
    bool muted_ = false;
};

class ModelWidgetGL : public QOpenGLWidget {
    Q_OBJECT

public:
    // Stereo mode 1 asks for a surface format with stereo buffers; any other value takes the
    // default format.
    ModelWidgetGL(QWidget* parent, int stereoMode);
    ~ModelWidgetGL() override;

    // Mode 1 on a widget whose actual format has no stereo buffers: false, nothing changes.
    // Otherwise the active mode becomes 1 for 1 and 0 for anything else. No repaint.
    bool trySetStereoMode(int mode);
    // 0 anaglyph, 1 hardware stereo.
    int stereoMode() const { return activeStereoMode; }
    bool stereoEnabled() const { return stereoEnabled_; }
    void setStereoEnabled(bool enabled) { stereoEnabled_ = enabled; }
    // Whether the widget's actual format has stereo buffers.
    bool hasStereoBuffers() const;

    RendererGL& glRenderer() { return renderer; }

protected:
    void initializeGL() override;
    void resizeGL(int width, int height) override;
    void paintGL() override;
    // One pass: eye 0 mono, 1 left, 2 right. Nothing here; the model view draws.
    virtual void render(Renderer& renderer, int eye);

private:
    void paintQueuedTexts();

    RendererGL renderer;
    TextRendererImpl textRenderer;
    int requestedStereoMode;
    int activeStereoMode = 0;
    bool stereoEnabled_ = false;
};
