// The information box the panes show for a chunk, a camera or a marker until the information
// dialog exists: the lines in a read-only text under an OK button, run through the
// user-interface seam, which parents and shows it (headless services record it as
// "InformationDialog").
#pragma once

#include <QString>
#include <QStringList>

class CameraBase;
class MarkerBase;
class QWidget;
class UiServices;

namespace information_box {

// The modal box titled title over parent (may be null), run through the services given.
void show(UiServices& ui, QWidget* parent, const QString& title, const QStringList& lines);

// The camera's photo path (when its active-frame camera has a photo) and whether it is aligned.
QStringList cameraLines(const CameraBase& camera);
// The number of photos the marker is placed on in its chunk's active frame.
QStringList markerLines(const MarkerBase& marker);

// show() with the lines above, titled with the label.
void showCamera(UiServices& ui, QWidget* parent, const CameraBase& camera);
void showMarker(UiServices& ui, QWidget* parent, const MarkerBase& marker);

}  // namespace information_box
