/*
 * Gathers the print options and the target file, then draws the sheets under a progress runner.
 * Control runs one way from exec: configure fills the members, the write gate rules on the chosen
 * path, and run passes print to the progress runner. The members are the only link between these
 * steps, so print depends on what configure left in them.
 */
#include "commands/command_print_markers.h"

#include <QSettings>
#include <QString>
#include <QVariantMap>

#include "commands/export_command.h"
#include "commands/processing_settings.h"
#include "commands/ui_services.h"
#include "processing/markers/target_sheets.h"

CommandPrintMarkers::~CommandPrintMarkers() = default;

bool CommandPrintMarkers::exec() {
    // The services check comes first because configure uses them at once.
    if (!servicesGiven() || !configure())
        return false;
    WriteSet files;
    // The path is known only after configure, so the set is built here. A refusal by the gate ends
    // the && chain before run is reached.
    files.add(path);
    const write_gate::RunAgreement agreement;
    return write_gate::approve(services(), files, services().workspace()) &&
           services().runGuarded([this] { return run(); });
}

bool CommandPrintMarkers::configure() {
    UiServices& ui = services();
    QSettings& settings = ui.settings();
    // The member's present value is the fallback, so a new command with no stored keys opens on 10
    // and 5.
    centerRadius = processing_settings::readFloat(settings, "mask/target_radius", centerRadius);
    targetsPerPage = processing_settings::readInt(settings, "mask/target_count", targetsPerPage);

    QVariantMap values{
        {"marker_type", markerType},
        {"center_radius", QString::number(double(centerRadius), 'g', 6)},
        {"targets_per_page", targetsPerPage},
        {"path", QString::fromStdString(path)},
    };
    if (!ui.execDialog("PrintMarkersDialog", values))
        return false;
    markerType = values.value("marker_type").toInt();
    // The field's text as a float; text that is no number gives 0.
    centerRadius = values.value("center_radius").toString().trimmed().toFloat();
    targetsPerPage = values.value("targets_per_page").toInt();
    // Six significant digits are stored, so 2.3456789 is remembered as 2.34568, while this print
    // uses the member as read.
    settings.setValue("mask/target_radius", QString::number(double(centerRadius), 'g', 6));
    settings.setValue("mask/target_count", targetsPerPage);

    path = export_command::chooseOutputFile(
        services(), {QStringLiteral("PDF Documents (*.pdf)"), QStringLiteral("All Files (*.*)")}, nullptr);
    return !path.empty();
}

bool CommandPrintMarkers::run() {
    if (services().runWithProgress([this](ProgressCallback* progress) { return print(progress); }))
        return true;
    services().showWarning(ui_services::errorsText("Can't print markers"));
    return false;
}

bool CommandPrintMarkers::print(ProgressCallback* progress) {
    PrintMarkersSettings settings;
    settings.targetType = markerType;
    settings.dotRadius = centerRadius;
    settings.targetsPerPage = targetsPerPage;
    settings.path = path;
    return printMarkers(settings, progress);
}
