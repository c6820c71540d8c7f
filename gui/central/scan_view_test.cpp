#include "gui/central/scan_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSettings>
#include <QTabBar>
#include <QToolBar>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "gui/central/tab_group.h"
#include "gui/panes/photos_pane.h"
#include "gui/shell/actions.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/main_window_stand_in_test_util.h"
#include "gui/shell/scene.h"
#include "gui/shell/shell_translator_test_util.h"
#include "gui/views/model/model_view.h"
#include "gui/views/model/testing/display_test_application.h"
#include "gui/views/photo/photo_view.h"

namespace scan_view_test {

// The main window of the process: the action set's toolbar buttons live on its toolbar, so it
// stays for every test while each test makes its own area.
shell_test::MainWindowStandIn& mainWindow() {
    static auto* window = new shell_test::MainWindowStandIn(Actions::instance());
    return *window;
}

// An area in the main window over a workspace of one chunk (one frame), with the model view as
// tab 0 of the first group; cameras get a small photo in memory.
class ScanViewTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        model_view_testing::displayApplication();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(dir_.string()));
        QSettings().clear();
        mainWindow();
        workspace = Workspace::create();
        chunk = workspace->createChunk();
        if (chunk->frameCount() == 0)
            chunk->addFrame();
        sensor = chunk->addSensor();
        sensor->setResolution(40, 30);
        workspace->setActiveChunk(chunk);
        scene.setWorkspace(workspace);
        area = new ScanView(scene, &mainWindow());
        area->setupModelView(0);
        mainWindow().setCentralWidget(area);
        settle();
    }
    void TearDown() override {
        delete area;
        settle();
        scene.setWorkspace(nullptr);
        TempFolderTest::TearDown();
    }
    // Delivers the scene's queued signals and the views' deferred deletions.
    static void settle() {
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::shared_ptr<CameraBase> addCamera(const std::string& label) {
        const std::shared_ptr<Camera> camera = chunk->frameAt(0)->addCamera();
        camera->base()->setLabel(label);
        camera->base()->setSensor(sensor);
        auto photo = std::make_shared<Photo>();
        photo->setPath("/nowhere/" + label);
        image<unsigned char> pixels(40, 30, 3);
        pixels.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
        photo->setImageData(&pixels);
        camera->setPhoto(photo);
        return camera->base();
    }
    TabGroup* group(int index) const { return area->group(index); }
    // The tab texts of a group, "*" after the current one.
    std::vector<std::string> tabs(int index) const {
        std::vector<std::string> texts;
        const TabGroup* g = group(index);
        for (int i = 0; i < g->count(); ++i)
            texts.push_back(g->tabText(i).toStdString() + (i == g->currentIndex() ? "*" : ""));
        return texts;
    }
    std::vector<std::string> menuTexts(TabGroup* g, int index) {
        std::vector<std::string> texts;
        const std::unique_ptr<QMenu> menu = g->contextMenu(index);
        if (menu) {
            for (QAction* action : menu->actions())
                texts.push_back(action->isSeparator() ? "-" : action->text().toStdString());
        }
        return texts;
    }
    void runMenuEntry(TabGroup* g, int index, const QString& text) {
        const std::unique_ptr<QMenu> menu = g->contextMenu(index);
        ASSERT_TRUE(menu);
        for (QAction* action : menu->actions()) {
            if (action->text() == text) {
                action->trigger();
                settle();
                return;
            }
        }
        FAIL() << "no entry " << text.toStdString();
    }
    void moveToOtherGroup(TabGroup* g, int index) { runMenuEntry(g, index, "Move to Other Tab Group"); }

    ScriptedDialogs dialogs;
    Scene scene;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Sensor> sensor;
    ScanView* area = nullptr;
};

using Tabs = std::vector<std::string>;

TEST_F(ScanViewTest, StartsWithTheModelViewAsTheCurrentViewOfOneActiveGroup) {
    ASSERT_EQ(area->groupCount(), 1);
    EXPECT_TRUE(group(0)->isActive());
    EXPECT_EQ(tabs(0), Tabs{"Model*"});
    ASSERT_TRUE(area->modelView());
    EXPECT_EQ(area->currentView(), area->modelView());
    EXPECT_EQ(photo_view::neighbours().currentView(), area->modelView());
    EXPECT_EQ(area->sizeHint(), QSize(600, 400));
    EXPECT_EQ(group(0)->sizeHint(), QSize(600, 400));
    // The model view tab has no close button and ignores close requests.
    EXPECT_EQ(group(0)->tabBar()->tabButton(0, QTabBar::RightSide), nullptr);
    Q_EMIT group(0)->tabCloseRequested(0);
    settle();
    EXPECT_EQ(tabs(0), Tabs{"Model*"});
    // The only tab of the only group stays where it is.
    area->moveTab(group(0), 0);
    EXPECT_EQ(area->groupCount(), 1);
    EXPECT_EQ(tabs(0), Tabs{"Model*"});
}

// A tab is added only when the group has no photo tab; otherwise the current photo tab, or the
// lowest one while the model view is current, is retitled and shows the new camera.
TEST_F(ScanViewTest, OpenCameraReusesThePhotoTabOfTheActiveGroup) {
    const auto a = addCamera("a.jpg"), b = addCamera("b.jpg"), c = addCamera("c.jpg"), d = addCamera("d.jpg");
    area->openCamera(a);
    EXPECT_EQ(tabs(0), (Tabs{"Model", "a.jpg*"}));
    auto* first = qobject_cast<PhotoView*>(group(0)->widget(1));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->camera()->base(), a);

    area->openCamera(b);
    EXPECT_EQ(tabs(0), (Tabs{"Model", "b.jpg*"}));
    EXPECT_EQ(group(0)->widget(1), first);
    EXPECT_EQ(first->camera()->base(), b);

    area->openCameraNewTab(c);
    EXPECT_EQ(tabs(0), (Tabs{"Model", "b.jpg", "c.jpg*"}));
    // With the model view current the lowest photo tab takes the camera.
    area->showView(area->modelView());
    area->openCamera(d);
    EXPECT_EQ(tabs(0), (Tabs{"Model", "d.jpg*", "c.jpg"}));
    EXPECT_EQ(first->camera()->base(), d);

    // An open camera only comes forward, in the same tab or a new one.
    area->openCamera(c);
    EXPECT_EQ(tabs(0), (Tabs{"Model", "d.jpg", "c.jpg*"}));
    area->openCameraNewTab(d);
    EXPECT_EQ(tabs(0), (Tabs{"Model", "d.jpg*", "c.jpg"}));
    EXPECT_EQ(area->currentView(), first);
    EXPECT_EQ(area->findPhotoView(d.get()), first);
    EXPECT_EQ(area->findPhotoView(a.get()), nullptr);
    area->openCamera(nullptr);
    EXPECT_EQ(tabs(0), (Tabs{"Model", "d.jpg*", "c.jpg"}));
}

// The photo view steps through the photos pane's rows, and the pane opens photos, through the
// hooks the area installs.
TEST_F(ScanViewTest, PhotoViewStepsThroughThePhotosPaneRows) {
    const auto a = addCamera("a.jpg"), b = addCamera("b.jpg"), c = addCamera("c.jpg");
    PhotosPane pane(&scene, nullptr, Qt::WindowFlags(), false);
    chunk->emitModified(Chunk::CamerasChanged);
    settle();
    settle();
    area->openCamera(a);
    auto* view = qobject_cast<PhotoView*>(area->currentView());
    ASSERT_TRUE(view);
    ASSERT_TRUE(photo_view::neighbours().openNext);
    photo_view::neighbours().openNext(a);
    EXPECT_EQ(tabs(0), (Tabs{"Model", "b.jpg*"}));
    EXPECT_EQ(view->camera()->base(), b);
    EXPECT_TRUE(b->selected());
    EXPECT_FALSE(a->selected());
    photo_view::neighbours().openPrev(a);
    EXPECT_EQ(tabs(0), (Tabs{"Model", "c.jpg*"}));
    photos_pane::neighbours().showCameraInNewTab(a);
    EXPECT_EQ(tabs(0), (Tabs{"Model", "c.jpg", "a.jpg*"}));
}

// Two cameras of one label are two photos: tabs are found by camera, not by text.
TEST_F(ScanViewTest, FindsTabsByCameraNotByLabel) {
    const auto one = addCamera("same.jpg"), other = addCamera("same.jpg");
    area->openCamera(one);
    area->openCameraNewTab(other);
    EXPECT_EQ(tabs(0), (Tabs{"Model", "same.jpg", "same.jpg*"}));
    area->openCamera(one);
    EXPECT_EQ(tabs(0), (Tabs{"Model", "same.jpg*", "same.jpg"}));
    EXPECT_EQ(qobject_cast<PhotoView*>(area->currentView())->camera()->base(), one);
}

// The current view owns the view actions and the toolbar: a model view's set or a photo view's.
TEST_F(ScanViewTest, SwitchingTabsRefillsTheToolbarAndMovesTheActions) {
    const auto a = addCamera("a.jpg");
    Actions& actions = Actions::instance();
    QToolBar* toolbar = mainWindow().toolbar;
    const auto shows = [toolbar](QAction* action) { return toolbar->actions().contains(action); };
    EXPECT_TRUE(shows(actions.actToolMove));
    EXPECT_FALSE(shows(actions.actPhotoToolMove));
    EXPECT_TRUE(actions.actResetView->isEnabled());

    area->openCamera(a);
    EXPECT_FALSE(shows(actions.actToolMove));
    EXPECT_TRUE(shows(actions.actPhotoToolMove));
    EXPECT_FALSE(actions.actResetView->isEnabled());
    EXPECT_TRUE(actions.actPhotoZoomIn->isEnabled());
    EXPECT_EQ(photo_view::neighbours().currentView(), area->currentView());
    // A view that is not the current one leaves the shared actions alone.
    area->modelView()->updateActions();
    for (QAction* modelAction : {actions.actToolMove, actions.actViewPoints, actions.actResetView})
        EXPECT_FALSE(modelAction->isEnabled()) << modelAction->text().toStdString();
    auto* photo = qobject_cast<PhotoView*>(area->currentView());
    ASSERT_TRUE(photo);

    group(0)->setCurrentIndex(0);
    EXPECT_TRUE(shows(actions.actToolMove));
    EXPECT_FALSE(shows(actions.actPhotoToolMove));
    EXPECT_FALSE(actions.actPhotoZoomIn->isEnabled());
    EXPECT_TRUE(actions.actResetView->isEnabled());
    photo->updateActions();
    EXPECT_FALSE(actions.actPhotoZoomIn->isEnabled());
}

TEST_F(ScanViewTest, ContextMenuOffersTheMoveOnPhotoTabsOnly) {
    area->openCamera(addCamera("a.jpg"));
    EXPECT_EQ(menuTexts(group(0), 0), Tabs{"Close Other Tabs"});
    EXPECT_EQ(menuTexts(group(0), 1), (Tabs{"Close Other Tabs", "-", "Move to Other Tab Group"}));
    EXPECT_TRUE(menuTexts(group(0), 2).empty());
    EXPECT_TRUE(menuTexts(group(0), -1).empty());
    // Opening a tab's menu brings the tab forward.
    EXPECT_EQ(group(0)->contextTab(), 1);
    menuTexts(group(0), 0);
    EXPECT_EQ(area->currentView(), area->modelView());
}

// The first move creates a second group on the right and activates it; moving its last tab back
// removes it and makes the first group active again.
TEST_F(ScanViewTest, MoveToOtherTabGroupCreatesAndPrunesTheSecondGroup) {
    const auto a = addCamera("a.jpg"), b = addCamera("b.jpg");
    area->openCamera(a);
    area->openCameraNewTab(b);
    moveToOtherGroup(group(0), 1);
    ASSERT_EQ(area->groupCount(), 2);
    EXPECT_EQ(tabs(0), (Tabs{"Model", "b.jpg*"}));
    EXPECT_EQ(tabs(1), Tabs{"a.jpg*"});
    EXPECT_FALSE(group(0)->isActive());
    EXPECT_TRUE(group(1)->isActive());
    EXPECT_EQ(area->activeGroup(), group(1));
    EXPECT_EQ(area->currentView(), area->findPhotoView(a.get()));
    EXPECT_EQ(mainWindow().focusWidget(), area->currentView());

    // A camera open in the inactive group comes forward there, with the focus.
    area->showView(area->modelView());
    EXPECT_EQ(area->activeGroup(), group(0));
    area->openCamera(a);
    EXPECT_EQ(area->activeGroup(), group(1));
    EXPECT_EQ(tabs(0), (Tabs{"Model*", "b.jpg"}));
    EXPECT_EQ(tabs(1), Tabs{"a.jpg*"});
    EXPECT_EQ(mainWindow().focusWidget(), area->findPhotoView(a.get()));

    // A second photo joins the second group, a later move fills the first one's again.
    moveToOtherGroup(group(0), 1);
    EXPECT_EQ(tabs(0), Tabs{"Model*"});
    EXPECT_EQ(tabs(1), (Tabs{"a.jpg", "b.jpg*"}));
    moveToOtherGroup(group(1), 0);
    EXPECT_EQ(tabs(0), (Tabs{"Model", "a.jpg*"}));
    EXPECT_EQ(tabs(1), Tabs{"b.jpg*"});
    EXPECT_EQ(area->activeGroup(), group(0));
    moveToOtherGroup(group(1), 0);
    ASSERT_EQ(area->groupCount(), 1);
    EXPECT_TRUE(group(0)->isActive());
    EXPECT_EQ(tabs(0), (Tabs{"Model", "a.jpg", "b.jpg*"}));
}

// Closing the other tabs keeps the model view and the clicked tab, and leaves the other group.
TEST_F(ScanViewTest, CloseOtherTabsClosesOnlyThePhotoTabsOfTheGroup) {
    const auto a = addCamera("a.jpg"), b = addCamera("b.jpg"), c = addCamera("c.jpg"), d = addCamera("d.jpg");
    for (const auto& camera : {a, b, c, d})
        area->openCameraNewTab(camera);
    moveToOtherGroup(group(0), 4);
    area->showView(area->modelView());
    runMenuEntry(group(0), 2, "Close Other Tabs");
    EXPECT_EQ(tabs(0), (Tabs{"Model", "b.jpg*"}));
    EXPECT_EQ(tabs(1), Tabs{"d.jpg*"});
    area->openCameraNewTab(c);
    runMenuEntry(group(0), 0, "Close Other Tabs");
    EXPECT_EQ(tabs(0), Tabs{"Model*"});
    EXPECT_EQ(tabs(1), Tabs{"d.jpg*"});
    EXPECT_EQ(area->findPhotoView(b.get()), nullptr);
    // A close request on a photo tab closes it; the emptied second group goes.
    Q_EMIT group(1)->tabCloseRequested(0);
    settle();
    EXPECT_EQ(area->groupCount(), 1);
    EXPECT_EQ(area->currentView(), area->modelView());
}

// Photo views whose camera left the current workspace close at the next workspace or chunk signal.
TEST_F(ScanViewTest, ClosesStalePhotoTabsOnWorkspaceAndChunkSignals) {
    const auto a = addCamera("a.jpg"), b = addCamera("b.jpg"), c = addCamera("c.jpg");
    area->openCamera(a);
    area->openCameraNewTab(b);
    area->openCameraNewTab(c);
    moveToOtherGroup(group(0), 3);
    chunk->removeCameras({b->key()});
    settle();
    EXPECT_EQ(tabs(0), (Tabs{"Model", "a.jpg*"}));
    EXPECT_EQ(tabs(1), Tabs{"c.jpg*"});

    // Another project: every photo tab closes and the emptied second group goes.
    scene.setWorkspace(Workspace::create());
    settle();
    ASSERT_EQ(area->groupCount(), 1);
    EXPECT_EQ(tabs(0), Tabs{"Model*"});
    EXPECT_TRUE(group(0)->isActive());
}

TEST_F(ScanViewTest, OpenMeshMakesItsChunkActiveAndShowsTheModelView) {
    const std::shared_ptr<Chunk> other = workspace->createChunk();
    if (other->frameCount() == 0)
        other->addFrame();
    const std::shared_ptr<MeshModel> mesh = MeshModel::create();
    other->frameAt(0)->setModel(mesh);
    area->openCamera(addCamera("a.jpg"));
    settle();
    int modifications = 0;
    QObject::connect(&scene, &Scene::workspaceModified, area, [&modifications] { ++modifications; });

    area->openMesh(mesh.get());
    settle();
    EXPECT_EQ(workspace->activeChunk(), other);
    EXPECT_EQ(modifications, 1);
    EXPECT_EQ(area->currentView(), area->modelView());
    EXPECT_EQ(mainWindow().focusWidget(), area->modelView());

    // The active chunk again: no modification.
    group(0)->setCurrentIndex(1);
    area->openMesh(mesh.get());
    settle();
    EXPECT_EQ(modifications, 1);
    EXPECT_EQ(area->currentView(), area->modelView());
    // No mesh: no active chunk.
    area->openDenseCloud(nullptr);
    settle();
    EXPECT_EQ(workspace->activeChunkKey(), -1);
    // Without an active chunk the first one is shown: showing its mesh is no change, and the
    // stored key stays unset.
    const std::shared_ptr<Chunk> shown = workspace->activeChunk();
    ASSERT_TRUE(shown);
    if (shown->frameCount() == 0)
        shown->addFrame();
    if (!shown->frameAt(0)->model())
        shown->frameAt(0)->setModel(MeshModel::create());
    settle();
    const int before = modifications;
    area->openMesh(shown->frameAt(0)->model().get());
    settle();
    EXPECT_EQ(modifications, before);
    EXPECT_EQ(workspace->activeChunkKey(), -1);
    EXPECT_EQ(area->currentView(), area->modelView());
}

// The stereo rebuild puts the new model view at tab 0 of the first group, even when that group
// holds nothing else and a second group exists.
TEST_F(ScanViewTest, StereoRebuildKeepsTheModelViewAtTabZeroOfTheFirstGroup) {
    ModelView* before = area->modelView();
    area->setupModelView(0);
    EXPECT_EQ(area->modelView(), before);

    area->openCamera(addCamera("a.jpg"));
    moveToOtherGroup(group(0), 1);
    ASSERT_EQ(area->groupCount(), 2);
    const bool stereoBuffers = before->trySetStereoMode(1);
    before->trySetStereoMode(0);
    area->setupModelView(1);
    settle();
    ASSERT_EQ(area->groupCount(), 2);
    EXPECT_EQ(tabs(0), Tabs{"Model*"});
    ASSERT_TRUE(area->modelView());
    EXPECT_EQ(group(0)->widget(0), area->modelView());
    EXPECT_EQ(group(0)->tabBar()->tabButton(0, QTabBar::RightSide), nullptr);
    EXPECT_EQ(area->modelView()->stereoMode(), stereoBuffers ? 1 : 0);
    EXPECT_EQ(tabs(1), Tabs{"a.jpg*"});
}

// Focus into a view of the inactive group activates it; focus inside the active group changes
// nothing.
TEST_F(ScanViewTest, FocusActivatesTheGroupItLandsIn) {
    area->openCamera(addCamera("a.jpg"));
    area->openCameraNewTab(addCamera("b.jpg"));
    moveToOtherGroup(group(0), 2);
    ASSERT_EQ(area->activeGroup(), group(1));
    const auto focus = [this](QWidget* now) {
        QMetaObject::invokeMethod(area, "onFocusChanged", Q_ARG(QWidget*, nullptr), Q_ARG(QWidget*, now));
    };
    focus(nullptr);
    EXPECT_EQ(area->activeGroup(), group(1));
    focus(area->modelView());
    EXPECT_EQ(area->activeGroup(), group(0));
    EXPECT_FALSE(group(1)->isActive());
    EXPECT_EQ(area->currentView(), group(0)->currentWidget());
    focus(group(0)->widget(1));
    EXPECT_EQ(area->activeGroup(), group(0));
    focus(group(1));
    EXPECT_EQ(area->activeGroup(), group(1));
}

TEST_F(ScanViewTest, LanguageChangeRetitlesTheModelTabOnly) {
    area->openCamera(addCamera("a.jpg"));
    shell_test::ContextMarkingTranslator translator;
    QCoreApplication::installTranslator(&translator);
    settle();
    EXPECT_EQ(tabs(0), (Tabs{"ModelView:Model", "a.jpg*"}));
    QCoreApplication::removeTranslator(&translator);
    settle();
    EXPECT_EQ(tabs(0), (Tabs{"Model", "a.jpg*"}));
}

}  // namespace scan_view_test
