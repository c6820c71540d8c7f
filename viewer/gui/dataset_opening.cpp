#include "viewer/gui/dataset_opening.h"

#include <iostream>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "viewer/gui/message_boxes.h"
#include "viewer/scene/scene.h"

namespace viewer {

bool openDatasets(ViewerUi& ui, Scene& scene, const std::shared_ptr<Site>& site) {
    const QString tiles = QStringLiteral("Lumakorde Tiles (*.tls *.oc3)");
    const QString archive = QStringLiteral("Lumakorde Tile Archive (*.zip)");
    const int format = ui.settings()->value("main/format", 0).toInt();
    QString selected = format == 1 ? archive : tiles;
    const QStringList files =
        ui.chooseOpenFiles(mainWindow(), QString(), "project", tiles + ";;" + archive, &selected);
    if (files.isEmpty())
        return false;
    ui.settings()->setValue("main/format", selected == tiles ? 0 : selected == archive ? 1 : format);
    std::vector<std::string> paths;
    for (const QString& file : files)
        paths.push_back(file.toStdString());
    std::vector<std::string> refusals;
    const bool added = scene.addDatasets(paths, site, &refusals);
    for (const std::string& line : refusals)
        std::cout << line << std::endl;
    if (added)
        return true;
    showWarning(ui, mainWindow(),
                refusalText(QCoreApplication::translate("Errors", "Can't open dataset"), refusals),
                QMessageBox::Ok);
    return false;
}

}  // namespace viewer
