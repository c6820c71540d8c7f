/*
 * Drives the widget through real shows and framebuffer grabs, then checks which eye passes ran,
 * which colours reached the pixels and where queued text landed. A recording subclass stands in
 * for the model view in most tests, and the last one uses the real view. The fixture points
 * QSettings at the test's temporary folder before a widget exists, because both the widget and the
 * view use settings. Tests set up the drawing, show the widget, clear the recorded passes where
 * the count matters, and then grab a frame.
 */
#include "gui/views/model/model_widget_gl.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QSettings>

#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/scene.h"
#include "gui/views/model/model_view.h"
#include "gui/views/model/testing/display_test_application.h"

namespace model_widget_gl_test {

// A widget whose passes record their eye and draw what the test asks.
class PassRecorder : public ModelWidgetGL {
public:
    using ModelWidgetGL::ModelWidgetGL;
    // Eyes in pass order. Showing a widget can already paint, so tests clear this before the frame
    // they count.
    std::vector<int> eyes;
    std::function<void(Renderer&, int)> draw;

protected:
    void render(Renderer& renderer, int eye) override {
        eyes.push_back(eye);
        if (draw)
            draw(renderer, eye);
    }
};

// The widgets draw through Mesa under Xvfb, whose formats have no stereo buffers.
class ModelWidgetGLTest : public TempFolderTest {
protected:
    // The base set-up comes first because dir_ is used for the settings path. Clearing then starts
    // the test without stored values.
    void SetUp() override {
        TempFolderTest::SetUp();
        model_view_testing::displayApplication();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(dir_.string()));
        QSettings().clear();
    }
    // Showing only posts work to the event loop; the rounds of processing let the resize,
    // initializeGL and first paints happen before the test goes on.
    template <class Widget>
    void showSized(Widget& widget) {
        widget.resize(120, 90);
        widget.show();
        for (int i = 0; i < 10; ++i)
            QApplication::processEvents();
    }
};

TEST_F(ModelWidgetGLTest, StereoModeSwitches) {
    PassRecorder widget(nullptr, 0);
    showSized(widget);
    widget.grabFramebuffer();
    ASSERT_FALSE(widget.hasStereoBuffers());
    EXPECT_EQ(widget.stereoMode(), 0);
    // Only 1 can be refused: 2 is accepted and stored as 0, the anaglyph mode.
    EXPECT_TRUE(widget.trySetStereoMode(2));
    EXPECT_EQ(widget.stereoMode(), 0);
    EXPECT_FALSE(widget.trySetStereoMode(1));
    EXPECT_EQ(widget.stereoMode(), 0);
    EXPECT_TRUE(widget.trySetStereoMode(0));
}

TEST_F(ModelWidgetGLTest, UnavailableHardwareStereoIsReportedOnceAndFallsBackToAnaglyph) {
    // Stored as 1 so that the 0 read back below can only come from initializeGL.
    QSettings().setValue("main/stereo_mode", 1);
    // Must exist before the widget is shown, since the message box is raised from initializeGL.
    ScriptedDialogs dialogs;
    PassRecorder widget(nullptr, 1);
    // The requested mode takes effect only in initializeGL, which has not run yet.
    EXPECT_EQ(widget.stereoMode(), 0);
    showSized(widget);
    widget.grabFramebuffer();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text,
              "Stereo mode is not supported. Please check your hardware configuration.");
    EXPECT_EQ(dialogs.boxes[0].title, "Velmoro Lumakorde");
    EXPECT_EQ(dialogs.boxes[0].icon, QMessageBox::Information);
    EXPECT_EQ(QSettings().value("main/stereo_mode").toInt(), 0);
    EXPECT_EQ(widget.stereoMode(), 0);

    widget.setStereoEnabled(true);
    widget.eyes.clear();
    widget.grabFramebuffer();
    EXPECT_EQ(widget.eyes, (std::vector<int>{1, 2}));
    EXPECT_EQ(dialogs.boxes.size(), 1u);
}

TEST_F(ModelWidgetGLTest, AnaglyphKeepsTheLeftEyeInRedAndMonoRunsOnePass) {
    PassRecorder widget(nullptr, 0);
    // The left eye clears to white, the right one to black: only red stays from the left.
    widget.draw = [](Renderer& r, int eye) { r.clear(eye == 2 ? 0x000000u : 0xffffffu); };
    showSized(widget);
    widget.setStereoEnabled(true);
    widget.eyes.clear();
    const QImage stereo = widget.grabFramebuffer();
    EXPECT_EQ(widget.eyes, (std::vector<int>{1, 2}));
    // The left pass writes white through a red-only mask, giving red 255; the right pass writes
    // black to green and blue only, so red survives.
    EXPECT_EQ(stereo.pixelColor(60, 45), QColor(255, 0, 0));

    widget.setStereoEnabled(false);
    widget.eyes.clear();
    const QImage mono = widget.grabFramebuffer();
    EXPECT_EQ(widget.eyes, (std::vector<int>{0}));
    // White also shows that the stereo frame restored the full colour mask; a leftover green-blue
    // mask would keep this clear from writing red.
    EXPECT_EQ(mono.pixelColor(60, 45), QColor(255, 255, 255));
}

// Looking down -z at x, y in 0..width, 0..height with one pixel per unit.
ViewProjection pixelView(int width, int height) {
    ViewProjection view;
    view.width = width;
    view.height = height;
    for (int i = 0; i < 4; ++i)
        view.transform(i, i) = 1;
    // Puts points at z = 0 at a depth of 100, between the near plane 1 and the far plane 1000.
    view.transform(2, 3) = 100;
    view.right = width;
    view.top = height;
    view.near = 1;
    view.far = 1000;
    view.perspective = false;
    return view;
}

TEST_F(ModelWidgetGLTest, TextsArePlacedFromTheBottomEdgeInTheRenderersColour) {
    // A line placed at the top edge comes down to show whole, its top at the edge.
    const int top = QFontMetrics{QFont()}.ascent();
    // Only the last case moves: 90 from the bottom is widget y = 0, which is clamped down to the
    // ascent. With an ascent of 12 the baseline is drawn 78 from the bottom.
    const struct {
        const char* name;
        bool world;
        int left, baselineFromBottom, drawnFromBottom;
    } cases[] = {{"window text at y = 10", false, 4, 10, 10},
                 {"text at a world point", true, 60, 30, 30},
                 {"window text at the top edge", false, 4, 90, 90 - top}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PassRecorder widget(nullptr, 0);
        widget.draw = [&c](Renderer& r, int) {
            r.clear(0);
            r.view = pixelView(120, 90);
            r.applyView();
            if (c.world)
                r.drawText(vector3d{double(c.left), double(c.baselineFromBottom), 0}, "WWW",
                           Color{255, 255, 0, 255});
            else
                r.drawText(c.left, c.baselineFromBottom, "WWW", Color{255, 255, 0, 255});
        };
        showSized(widget);
        const QImage shot = widget.grabFramebuffer();
        const QFontMetrics metrics{QFont()};
        // Image rows count downwards: a baseline 10 from the bottom of 90 rows is row 80.
        const int baseline = shot.height() - c.drawnFromBottom;
        int lit = 0, outside = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor colour = shot.pixelColor(x, y);
                if (colour.red() < 128)
                    continue;
                ++lit;
                EXPECT_LT(colour.blue(), 64) << "yellow, not white";
                // One pixel of slack allows for antialiasing; the right side is left unchecked.
                if (y < baseline - metrics.ascent() - 1 || y > baseline + 1 || x < c.left - 1)
                    ++outside;
            }
        // Without this, a frame with no text at all would pass the position check.
        EXPECT_GT(lit, 10);
        EXPECT_EQ(outside, 0);
    }
}

TEST_F(ModelWidgetGLTest, TheViewClearsToItsBackgroundSetting) {
    // 0x00BBGGRR: 255 is pure red.
    QSettings().setValue("main/background_color", "255");
    Scene scene;
    const auto workspace = Workspace::create();
    {
        ModelView view(scene, nullptr, 0);
        // The view is a local object, so Qt must not delete it on close.
        view.setAttribute(Qt::WA_DeleteOnClose, false);
        showSized(view);
        scene.setWorkspace(workspace);
        EXPECT_EQ(view.viewpoint().width, 120);
        EXPECT_EQ(view.grabFramebuffer().pixelColor(2, 2), QColor(255, 0, 0));
    }
    scene.setWorkspace(nullptr);
}

}  // namespace model_widget_gl_test
