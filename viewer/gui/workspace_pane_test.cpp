#include "viewer/gui/workspace_pane.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QSignalSpy>
#include <QToolBar>

#include "foundation/startup/test_paths.h"
#include "viewer/datasets/dataset.h"
#include "viewer/gui/actions.h"
#include "viewer/gui/gui_test_support.h"
#include "viewer/gui/properties_dialog.h"
#include "viewer/gui/site_lists.h"
#include "viewer/scene/scene.h"
#include "viewer/scene/site.h"

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace {

class PathDataset : public Dataset {
public:
    int kind() const override { return 0; }
    bool open(const std::string&) override { return true; }
    osg::ref_ptr<osg::Node> loadTile(int) override { return nullptr; }
    box3d tileBounds(int) const override { return box3d::empty(); }
    double tileResolution(int) const override { return 0; }
    std::vector<int> tileChildren(int) const override { return {}; }
    bool hasChildren(int) const override { return false; }
};

std::shared_ptr<Dataset> dataset(const std::string& name) {
    auto d = std::make_shared<PathDataset>();
    EXPECT_TRUE(d->load("/nowhere/" + name));
    return d;
}

QStringList texts(const QMenu& menu) {
    QStringList result;
    for (const QAction* action : menu.actions())
        result << (action->isSeparator() ? QString("-") : action->text());
    return result;
}

QPoint centreOf(const QListWidget& list, int row) {
    return list.visualItemRect(list.item(row)).center();
}

QPoint emptySpace(const QListWidget& list) {
    return QPoint(5, list.viewport()->height() - 3);
}

// The pane over a playlist whose first of two sites holds four datasets.
struct PaneFixture {
    gui_test::FakeUi ui;
    viewer::Scene scene;
    viewer::Actions actions{ui};
    std::unique_ptr<viewer::WorkspacePane> pane;
    std::shared_ptr<viewer::Site> first, second;

    PaneFixture() {
        gui_test::application();
        actions.createActions(&actions);
        actions.retranslate();
        pane = std::make_unique<viewer::WorkspacePane>(ui, scene, &actions);
        pane->resize(260, 560);
        first = scene.addSite();
        first->setTitle("First");
        second = scene.addSite();
        second->setTitle("Second");
        for (const char* name : {"a.tls", "b.oc3", "c.tls", "d.tls"})
            first->addDataset(dataset(name));
        scene.setCurrentSite(first);
        pane->show();
    }
};

}  // namespace

TEST(ViewerWorkspacePane, TheMenusOfferWhatFitsTheItemUnderTheCursor) {
    PaneFixture f;
    QStringList toolbar;
    for (const QAction* action : f.pane->toolBar()->actions())
        toolbar << action->text();
    EXPECT_EQ(toolbar, QStringList({f.actions.openPlaylist->text(), f.actions.savePlaylist->text(),
                                    f.actions.unloadAll->text()}));
    auto* sites = f.pane->siteList();
    auto* datasets = f.pane->datasetList();
    ASSERT_EQ(sites->count(), 2);
    ASSERT_EQ(datasets->count(), 4);
    EXPECT_EQ(texts(*f.pane->siteMenu(emptySpace(*sites))), QStringList({"Add Site"}));
    EXPECT_EQ(texts(*f.pane->siteMenu(centreOf(*sites, 1))),
              QStringList({"Remove", "Update Default View", "-", "Properties..."}));
    EXPECT_EQ(texts(*f.pane->datasetMenu(centreOf(*datasets, 0))),
              QStringList({"Add Datasets...", "-", "Remove", "Convert..."}));
    // Selected datasets do not matter over empty space, nor do the item actions run there.
    datasets->item(0)->setSelected(true);
    EXPECT_EQ(texts(*f.pane->datasetMenu(emptySpace(*datasets))), QStringList({"Add Datasets..."}));
    f.pane->actionDatasetRemove->trigger();
    f.pane->actionDatasetConvert->trigger();
    EXPECT_EQ(f.first->datasets().size(), 4u);
    EXPECT_TRUE(f.ui.boxes.empty());

    // The pane with its site menu and its dataset menu open, drawn as the user sees them: each
    // beside the item it was opened over.
    const QPoint sitePlace(40, 40);
    const QPoint datasetPlace(
        40, datasets->viewport()
                ->mapTo(f.pane.get(), datasets->visualItemRect(datasets->item(1)).bottomLeft())
                .y());
    const std::pair<std::unique_ptr<QMenu>, QPoint> menus[] = {
        {f.pane->siteMenu(centreOf(*sites, 0)), sitePlace},
        {f.pane->datasetMenu(centreOf(*datasets, 1)), datasetPlace},
    };
    QCoreApplication::processEvents();
    QImage shot = f.pane->grab().toImage();
    for (const auto& [menu, place] : menus) {
        menu->popup(f.pane->mapToGlobal(place));
        QCoreApplication::processEvents();
        const QImage menuShot = menu->grab().toImage();
        ASSERT_FALSE(menuShot.isNull());
        QPainter painter(&shot);
        painter.drawImage(place, menuShot);
        menu->hide();
    }
    ASSERT_TRUE(shot.save(QDir(LUMAK_SCREENSHOT_DIR).filePath("viewer_workspace_pane.png")));
    EXPECT_EQ(shot.size(), f.pane->size());
    int differing = 0;
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2)
            differing += shot.pixel(x, y) != shot.pixel(0, 0);
    EXPECT_GT(differing, 200) << "blank pane";
}

TEST(ViewerWorkspacePane, SitesAreAddedAndRemovedAndSelectedDatasetsGoTogether) {
    gui_test::application();
    gui_test::FakeUi ui;
    viewer::Scene scene;
    viewer::WorkspacePane pane(ui, scene, nullptr);
    pane.resize(260, 560);
    pane.show();
    pane.actionSiteAdd->trigger();
    pane.actionSiteAdd->trigger();
    ASSERT_EQ(scene.sites().size(), 2u);
    EXPECT_EQ(scene.sites()[0]->title(), "Untitled");
    EXPECT_EQ(scene.sites()[1]->title(), "Untitled");
    EXPECT_EQ(scene.currentSite(), scene.sites()[0]);
    EXPECT_EQ(pane.siteList()->count(), 2);

    // Remove without a site under the cursor does nothing; over the second it takes that one.
    pane.siteMenu(emptySpace(*pane.siteList()));
    pane.actionSiteRemove->trigger();
    EXPECT_EQ(scene.sites().size(), 2u);
    const auto kept = scene.sites()[0];
    pane.siteMenu(centreOf(*pane.siteList(), 1));
    pane.actionSiteRemove->trigger();
    ASSERT_EQ(scene.sites().size(), 1u);
    EXPECT_EQ(scene.sites()[0], kept);

    for (const char* name : {"a.tls", "b.tls", "c.tls", "d.tls"})
        kept->addDataset(dataset(name));
    auto* list = pane.datasetList();
    ASSERT_EQ(list->count(), 4);
    for (int row : {0, 2, 3})
        list->item(row)->setSelected(true);
    QSignalSpy modified(&scene, &viewer::Scene::siteModified);
    pane.datasetMenu(centreOf(*list, 2));
    pane.actionDatasetRemove->trigger();
    ASSERT_EQ(kept->datasets().size(), 1u);
    EXPECT_EQ(kept->datasets()[0]->label(), "b.tls");
    EXPECT_GE(modified.count(), 1);
    EXPECT_EQ(list->count(), 1);
}

TEST(ViewerWorkspacePane, PropertiesWriteTheTextsBackOnlyWhenAccepted) {
    PaneFixture f;
    f.first->setDescription("old description");
    QSignalSpy modified(&f.scene, &viewer::Scene::siteModified);
    f.ui.dialogAnswer = [](QDialog& dialog) {
        auto& properties = dynamic_cast<viewer::PropertiesDialog&>(dialog);
        EXPECT_EQ(properties.editTitle()->text(), "First");
        properties.editTitle()->setText("Changed");
        properties.reject();
        return properties.result();
    };
    f.pane->siteMenu(centreOf(*f.pane->siteList(), 0));
    f.pane->actionSiteProperties->trigger();
    EXPECT_EQ(f.ui.dialogs, 1);
    EXPECT_EQ(f.first->title(), "First");
    EXPECT_EQ(modified.count(), 0);

    f.ui.dialogAnswer = [](QDialog& dialog) {
        auto& properties = dynamic_cast<viewer::PropertiesDialog&>(dialog);
        properties.editTitle()->setText(QString::fromUtf8("Gipfel über der Stadt"));
        properties.editAuthor()->setText("Ana");
        properties.accept();
        return properties.result();
    };
    f.pane->actionSiteProperties->trigger();
    EXPECT_EQ(f.first->title(), "Gipfel über der Stadt");
    EXPECT_EQ(f.first->description(), "old description");
    EXPECT_EQ(f.first->author(), "Ana");
    EXPECT_GE(modified.count(), 1);
    EXPECT_EQ(f.pane->siteList()->item(0)->text().contains(QString::fromUtf8("Gipfel über der Stadt")), true);
}

TEST(ViewerWorkspacePane, ConvertTakesTheSelectedDatasetsAndUpdateDefaultViewAsksTheView) {
    PaneFixture f;
    auto* list = f.pane->datasetList();
    list->item(0)->setSelected(true);
    list->item(1)->setSelected(true);
    f.pane->datasetMenu(centreOf(*list, 1));
    f.pane->actionDatasetConvert->trigger();
    ASSERT_EQ(f.ui.boxes.size(), 1u);
    EXPECT_EQ(f.ui.boxes[0].text, "Can't convert mixed data types");
    EXPECT_EQ(f.first->datasets().size(), 4u);

    int requests = 0;
    f.pane->setThumbnailRequest([&requests] { ++requests; });
    f.pane->siteMenu(emptySpace(*f.pane->siteList()));
    f.pane->actionSiteThumbnail->trigger();
    EXPECT_EQ(requests, 0);
    f.pane->siteMenu(centreOf(*f.pane->siteList(), 0));
    f.pane->actionSiteThumbnail->trigger();
    EXPECT_EQ(requests, 1);
}
