#include "viewer/gui/site_lists.h"

#include <gtest/gtest.h>

#include <QDataStream>
#include <QDropEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QWidget>

#include "foundation/startup/test_paths.h"
#include "viewer/datasets/dataset.h"
#include "viewer/gui/gui_test_support.h"
#include "viewer/scene/scene.h"

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace {

// A dataset of no tiles, of a kind, labelled by its path's file name.
class NamedDataset : public Dataset {
public:
    int datasetKind;
    explicit NamedDataset(int kind) : datasetKind(kind) {}
    int kind() const override { return datasetKind; }
    bool open(const std::string&) override { return true; }
    osg::ref_ptr<osg::Node> loadTile(int) override { return nullptr; }
    box3d tileBounds(int) const override { return box3d::empty(); }
    double tileResolution(int) const override { return 0; }
    std::vector<int> tileChildren(int) const override { return {}; }
    bool hasChildren(int) const override { return false; }
};

std::shared_ptr<Dataset> dataset(const std::string& name, int kind = 0) {
    auto d = std::make_shared<NamedDataset>(kind);
    EXPECT_TRUE(d->load("/nowhere/" + name));
    return d;
}

// Makes the application before any widget member of a fixture deriving from it: ctest runs
// each suite in a process of its own, where no earlier test has made it.
struct WithApplication {
    WithApplication() { gui_test::application(); }
};

// The playlist pane's two lists in one window, over a scene of sites A, B, C; A holds d1 to d4.
struct Pane : WithApplication {
    viewer::Scene scene;
    QWidget window;
    viewer::ListSites* sites;
    viewer::ListDatasets* datasets;
    std::shared_ptr<viewer::Site> a, b, c;
    Pane() {
        sites = new viewer::ListSites(scene, &window);
        datasets = new viewer::ListDatasets(scene, &window);
        sites->setIconSize(QSize(192, 108));
        sites->setGeometry(0, 0, 240, 420);
        datasets->setGeometry(0, 420, 240, 120);
        window.resize(240, 540);
        for (auto* site : {&a, &b, &c}) {
            *site = scene.addSite();
            (*site)->setTitle(std::string(1, char('A' + (site - &a))));
        }
        scene.setCurrentSite(a);
        for (int i = 1; i <= 4; ++i)
            a->addDataset(dataset("d" + std::to_string(i) + (i == 2 ? ".oc3" : ".tls"), i == 2 ? 1 : 0));
    }
    QStringList siteTitles() const {
        QStringList titles;
        for (const auto& s : scene.sites())
            titles << QString::fromStdString(s->title());
        return titles;
    }
    static QStringList labels(const viewer::Site& site) {
        QStringList names;
        for (const auto& d : site.datasets())
            names << QString::fromStdString(d->label());
        return names;
    }
};

QMimeData* payload(const char* type, const std::vector<quint64>& ids) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    for (quint64 id : ids)
        out << id;
    auto* data = new QMimeData;
    data->setData(type, bytes);
    return data;
}

}  // namespace

TEST(ViewerSiteLists, ItemsFollowTheScene) {
    Pane pane;
    ASSERT_EQ(pane.sites->count(), 3);
    EXPECT_EQ(pane.sites->item(2)->text(), "C");
    EXPECT_EQ(pane.sites->currentItem(), pane.sites->item(0));
    EXPECT_EQ(pane.sites->item(0)->flags(), Qt::ItemFlags(0x2D));
    // No thumbnail: a transparent 192 x 108 icon.
    const QImage icon = pane.sites->item(1)->icon().pixmap(192, 108).toImage();
    EXPECT_EQ(icon.size(), QSize(192, 108));
    EXPECT_EQ(qAlpha(icon.pixel(96, 54)), 0);
    ASSERT_EQ(pane.datasets->count(), 4);
    EXPECT_EQ(pane.datasets->item(1)->text(), "d2.oc3");
    EXPECT_EQ(pane.datasets->item(1)->checkState(), Qt::Checked);

    // Unchecking hides the dataset, and the Scene says nothing.
    QSignalSpy datasetSignals(&pane.scene, &viewer::Scene::datasetModified);
    QSignalSpy siteSignals(&pane.scene, &viewer::Scene::siteModified);
    pane.datasets->item(2)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(pane.a->datasets()[2]->isVisible());
    EXPECT_EQ(datasetSignals.count() + siteSignals.count(), 0);

    // Clicking a site makes it current; the dataset list follows.
    pane.sites->setCurrentRow(1);
    EXPECT_EQ(pane.scene.currentSite(), pane.b);
    EXPECT_EQ(pane.datasets->count(), 0);
    // No current site: an empty dataset list.
    pane.scene.unloadAll();
    EXPECT_EQ(pane.sites->count(), 0);
    EXPECT_EQ(pane.datasets->count(), 0);
}

TEST(ViewerSiteLists, DropsReorderAndMove) {
    Pane pane;
    // C to the top.
    QSignalSpy workspace(&pane.scene, &viewer::Scene::workspaceModified);
    std::unique_ptr<QMimeData> sites(payload(viewer::kSiteListMime, {viewer::listId(pane.c)}));
    EXPECT_TRUE(pane.sites->dropMimeData(0, sites.get(), Qt::MoveAction));
    EXPECT_EQ(pane.siteTitles(), (QStringList{"C", "A", "B"}));
    ASSERT_EQ(workspace.count(), 1);
    EXPECT_EQ(workspace[0][0].toInt(), 1);
    EXPECT_EQ(pane.sites->item(0)->text(), "C");

    // d1 and d3 below the last.
    const auto& d = pane.a->datasets();
    std::unique_ptr<QMimeData> two(
        payload(viewer::kDatasetListMime, {viewer::listId(d[0]), viewer::listId(d[2])}));
    EXPECT_TRUE(pane.datasets->dropMimeData(4, two.get(), Qt::MoveAction));
    EXPECT_EQ(Pane::labels(*pane.a), (QStringList{"d2.oc3", "d4.tls", "d1.tls", "d3.tls"}));
    EXPECT_EQ(pane.datasets->item(0)->text(), "d2.oc3");

    // d2 from A onto B (row 2 now): both sites announce change 1.
    QSignalSpy siteSignals(&pane.scene, &viewer::Scene::siteModified);
    const auto d2 = pane.a->datasets()[0];
    std::unique_ptr<QMimeData> one(payload(viewer::kDatasetListMime, {viewer::listId(d2)}));
    EXPECT_TRUE(pane.sites->dropMimeData(2, one.get(), Qt::MoveAction));
    EXPECT_EQ(Pane::labels(*pane.a), (QStringList{"d4.tls", "d1.tls", "d3.tls"}));
    EXPECT_EQ(Pane::labels(*pane.b), (QStringList{"d2.oc3"}));
    std::set<viewer::Site*> announced;
    for (const auto& args : siteSignals) {
        EXPECT_EQ(args[1].toInt(), 1);
        announced.insert(args[0].value<viewer::Site*>());
    }
    EXPECT_EQ(announced, (std::set<viewer::Site*>{pane.a.get(), pane.b.get()}));
    // Not onto a site: refused.
    EXPECT_FALSE(pane.sites->dropMimeData(7, one.get(), Qt::MoveAction));
}

TEST(ViewerSiteLists, ForeignAndStalePayloadsAreRefused) {
    Pane pane;
    const QStringList before = pane.siteTitles();
    const QStringList datasetsBefore = Pane::labels(*pane.a);
    // Addresses as another process would send them, an id never issued, a site no longer in the
    // playlist, a dataset of a removed site, a payload cut inside a value.
    const auto gone = std::make_shared<viewer::Site>();
    const auto removed = pane.scene.addSite();
    removed->addDataset(dataset("elsewhere.tls"));
    const quint64 removedDataset = viewer::listId(removed->datasets()[0]);
    pane.scene.removeSite(removed.get());
    struct Case {
        const char* type;
        std::vector<quint64> ids;
        bool toDatasets;
    };
    const Case cases[] = {
        {viewer::kSiteListMime, {quint64(reinterpret_cast<quintptr>(pane.c.get()))}, false},
        {viewer::kSiteListMime, {0xdeadbeefcafeull}, false},
        {viewer::kSiteListMime, {viewer::listId(gone)}, false},
        {viewer::kDatasetListMime, {quint64(reinterpret_cast<quintptr>(pane.a->datasets()[0].get()))}, true},
        {viewer::kDatasetListMime, {removedDataset}, true},
        {viewer::kDatasetListMime, {removedDataset}, false},
        {"text/plain", {1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::unique_ptr<QMimeData> data(payload(c.type, c.ids));
        if (c.toDatasets)
            EXPECT_FALSE(pane.datasets->dropMimeData(0, data.get(), Qt::MoveAction));
        else
            EXPECT_FALSE(pane.sites->dropMimeData(0, data.get(), Qt::MoveAction));
    }
    EXPECT_EQ(pane.siteTitles(), before);
    EXPECT_EQ(Pane::labels(*pane.a), datasetsBefore);

    // A drop event whose source is no list of this window is ignored before any decoding.
    std::unique_ptr<QMimeData> real(payload(viewer::kSiteListMime, {viewer::listId(pane.c)}));
    QDropEvent outside(QPointF(10, 10), Qt::MoveAction, real.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(pane.sites->viewport(), &outside);
    EXPECT_FALSE(outside.isAccepted());
    EXPECT_EQ(pane.siteTitles(), before);
    EXPECT_FALSE(viewer::isOwnListDrag(&outside, pane.sites));
}

TEST(ViewerSiteLists, ScreenshotWithThumbnails) {
    Pane pane;
    image<unsigned char> picture(192, 108, 4);
    for (uint64_t y = 0; y < 108; ++y)
        for (uint64_t x = 0; x < 192; ++x) {
            unsigned char* p = picture.row(y) + 4 * x;
            p[0] = uchar(x);
            p[1] = uchar(2 * y);
            p[2] = 160;
            p[3] = 255;
        }
    pane.a->setThumbnail(&picture);
    pane.c->setThumbnail(&picture);
    pane.window.show();
    const QImage shot = pane.window.grab().toImage();
    ASSERT_TRUE(shot.save(QString(LUMAK_SCREENSHOT_DIR) + "/viewer_site_lists.png"));
    EXPECT_EQ(shot.size(), pane.window.size() * pane.window.devicePixelRatio());
    // A's thumbnail is drawn with its own colours: red rising to the right, blue throughout.
    const QImage icon = pane.sites->item(0)->icon().pixmap(192, 108).toImage();
    EXPECT_EQ(QColor(icon.pixel(100, 50)), QColor(100, 100, 160));
    std::set<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 5)
        for (int x = 0; x < shot.width(); x += 5)
            colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 20u);
}
