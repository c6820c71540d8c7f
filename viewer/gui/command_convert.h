// The conversion of the datasets selected in the playlist pane: a tiled model into a tile archive
// or an LOD-tree layer, a tile archive back into a tiled model, dense clouds into one merged
// cloud. The kind follows the first dataset's extension.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QString>

class Dataset;
class ProgressCallback;

namespace viewer {

class ViewerUi;

class CommandConvert {
public:
    CommandConvert(ViewerUi& ui, std::vector<std::shared_ptr<Dataset>> datasets);

    // configure, then run under the progress dialog; a failed run warns "Can't convert dataset"
    // and what the run throws becomes a warning ("Aborted by user", ...). True when a conversion
    // ran and succeeded.
    bool execute();
    // The checks and dialogs; true when the user chose a target. Cancelling shows nothing.
    bool configure();
    // The conversion into the output path, on the progress worker's thread. An output that is an
    // input or an open dataset is refused before anything is written; the file is written under
    // a temporary name beside the output and renamed into place only on success, so a failure
    // leaves no output. Reasons go to standard output.
    bool run(ProgressCallback* progress);

    // The playlist open in the window, refused as an output by that name; none when not set.
    std::function<QString()> openPlaylist;

    const QString& output() const { return output_; }
    void setOutput(const QString& output) { output_ = output; }
    // 1 OBJ, 2 3DS, 3 VRML, 4 PLY, 5 COLLADA, 11 OpenCTM, 0 the LOD-tree layer.
    int meshFormat() const { return meshFormat_; }
    void setMeshFormat(int format) { meshFormat_ = format; }

private:
    ViewerUi& ui_;
    std::vector<std::shared_ptr<Dataset>> datasets_;
    QString output_;
    int meshFormat_ = 0;
};

}  // namespace viewer
