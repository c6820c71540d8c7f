// One keystroke in the coordinate system dialog's filter: the whole list rebuilt and the tree
// refilled, against PROJ 9 listing the same kinds of systems from its database with the same
// substring filter and the same tree refill. One thread each, the settings store empty.
// - Dialog: CoordinateSystemDialog::updateList under the filter: the 4591 built-in rows made into
//   systems and admitted, the recent store read, the entries matched by name or authority and
//   sorted into the tree by kind and datum.
// - Proj: proj_get_crs_info_list_from_database for "EPSG" (geographic 2D and projected systems,
//   no deprecated ones; the context and its database opened and warmed before timing), the same
//   byte-wise match on the name or "EPSG::" and the code, and the same tree refill grouped by kind
//   and projection method (the list carries no datum name). PROJ's list is longer than the
//   built-in table: items/s counts the rows each side scanned, the fair ratio.
// Compare pinned and interleaved:
//   taskset -c 4 bench_gui_dialogs_coordinate_system --benchmark_enable_random_interleaving=true
//     --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <proj.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "crs/epsg_tables.h"
#include "gui/dialogs/coordinate_system_dialog.h"
#include "gui/shell/shell_test_application.h"

namespace coordinate_system_dialog_bench {

const char* const kFilters[] = {"", "UTM zone 3", "4326"};

// Every benchmark reads an empty settings store of its own.
QTemporaryDir& settingsFolder() {
    static QTemporaryDir folder;
    static const bool redirected = [] {
        shell_test::application();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
        QSettings().clear();
        return true;
    }();
    (void)redirected;
    return folder;
}

void Dialog(benchmark::State& state) {
    settingsFolder();
    CoordinateSystemDialog dialog;
    dialog.findChild<QLineEdit*>("editFilter")->setText(QString::fromLatin1(kFilters[state.range(0)]));
    dialog.updateList();
    auto* tree = dialog.findChild<QTreeWidget*>("treeCoordinates");
    for (auto _ : state) {
        dialog.updateList();
        benchmark::DoNotOptimize(tree->topLevelItemCount());
    }
    state.SetItemsProcessed(state.iterations() * kEpsgSystemCount);
    state.SetLabel(std::to_string(dialog.entries().size()) + " rows");
}

struct Peer {
    Peer() {
        context = proj_context_create();
        params = proj_get_crs_list_parameters_create();
        params->typesCount = 2;
        params->types = types;
        params->allow_deprecated = 0;
        // Opens the database and warms its pages.
        int count = 0;
        proj_crs_info_list_destroy(proj_get_crs_info_list_from_database(context, "EPSG", params, &count));
    }
    ~Peer() {
        params->types = nullptr;
        proj_get_crs_list_parameters_destroy(params);
        proj_context_destroy(context);
    }
    PJ_TYPE types[2] = {PJ_TYPE_GEOGRAPHIC_2D_CRS, PJ_TYPE_PROJECTED_CRS};
    PJ_CONTEXT* context;
    PROJ_CRS_LIST_PARAMETERS* params;
};

struct Match {
    int index;
    std::string name;
    std::string authority;
};

void fillGroup(QTreeWidgetItem* node, std::vector<Match>& group) {
    std::stable_sort(group.begin(), group.end(),
                     [](const Match& a, const Match& b) { return a.name < b.name; });
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<int>(group.size()));
    for (const Match& m : group) {
        auto* item =
            new QTreeWidgetItem({QString::fromStdString(m.name), QString::fromStdString(m.authority)});
        item->setData(0, Qt::UserRole, m.index);
        items.append(item);
    }
    node->addChildren(items);
}

void Proj(benchmark::State& state) {
    settingsFolder();
    Peer peer;
    const std::string filter = kFilters[state.range(0)];
    QTreeWidget tree;
    tree.setColumnCount(2);
    tree.setUniformRowHeights(true);
    int rows = 0;
    for (auto _ : state) {
        int count = 0;
        PROJ_CRS_INFO** list =
            proj_get_crs_info_list_from_database(peer.context, "EPSG", peer.params, &count);
        rows = count;
        tree.clear();
        std::vector<Match> geographic;
        std::map<std::string, std::vector<Match>> projected;
        for (int i = 0; i < count; ++i) {
            Match m{i, list[i]->name, std::string("EPSG::") + list[i]->code};
            if (!filter.empty() && m.name.find(filter) == std::string::npos &&
                m.authority.find(filter) == std::string::npos)
                continue;
            if (list[i]->type == PJ_TYPE_GEOGRAPHIC_2D_CRS)
                geographic.push_back(std::move(m));
            else
                projected[list[i]->projection_method_name ? list[i]->projection_method_name : ""].push_back(
                    std::move(m));
        }
        QList<QTreeWidgetItem*> categories;
        if (!geographic.empty()) {
            categories.append(new QTreeWidgetItem({QStringLiteral("Geographic Coordinate Systems")}));
            fillGroup(categories.back(), geographic);
        }
        if (!projected.empty()) {
            categories.append(new QTreeWidgetItem({QStringLiteral("Projected Coordinate Systems")}));
            for (auto& [method, group] : projected) {
                auto* node = new QTreeWidgetItem({QString::fromStdString(method)});
                fillGroup(node, group);
                categories.back()->addChild(node);
            }
        }
        tree.addTopLevelItems(categories);
        if (!filter.empty())
            tree.expandAll();
        proj_crs_info_list_destroy(list);
        benchmark::DoNotOptimize(tree.topLevelItemCount());
    }
    state.SetItemsProcessed(state.iterations() * rows);
    state.SetLabel(std::to_string(rows) + " rows");
}

BENCHMARK(Dialog)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(Proj)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace coordinate_system_dialog_bench
