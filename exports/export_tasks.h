// The import and export tasks as the task factory knows them: each class answers its type id,
// name and level and has no parameters yet, so every apply operation does nothing (false).
#pragma once

#include <string>

#include "tasks/task.h"

class TaskExportCameras : public AbstractTask {
public:
    int type() const override { return 11; }
    std::string name() const override { return "ExportCameras"; }
    int level() const override { return ChunkLevel; }
};

class TaskExportDem : public AbstractTask {
public:
    int type() const override { return 12; }
    std::string name() const override { return "ExportDem"; }
    int level() const override { return FrameLevel; }
};

class TaskExportDepth : public AbstractTask {
public:
    int type() const override { return 13; }
    std::string name() const override { return "ExportDepth"; }
    int level() const override { return FrameLevel; }
};

class TaskExportMasks : public AbstractTask {
public:
    int type() const override { return 14; }
    std::string name() const override { return "ExportMasks"; }
    int level() const override { return FrameLevel; }
};

class TaskExportMatches : public AbstractTask {
public:
    int type() const override { return 15; }
    std::string name() const override { return "ExportMatches"; }
    int level() const override { return FrameLevel; }
};

class TaskExportModel : public AbstractTask {
public:
    int type() const override { return 16; }
    std::string name() const override { return "ExportModel"; }
    int level() const override { return FrameLevel; }
};

class TaskExportModelTiles : public AbstractTask {
public:
    int type() const override { return 17; }
    std::string name() const override { return "ExportModelTiles"; }
    int level() const override { return FrameLevel; }
};

class TaskExportOrthophoto : public AbstractTask {
public:
    int type() const override { return 18; }
    std::string name() const override { return "ExportOrthophoto"; }
    int level() const override { return FrameLevel; }
};

class TaskExportPanorama : public AbstractTask {
public:
    int type() const override { return 19; }
    std::string name() const override { return "ExportPanorama"; }
    int level() const override { return FrameLevel; }
};

class TaskExportPoints : public AbstractTask {
public:
    int type() const override { return 20; }
    std::string name() const override { return "ExportPoints"; }
    int level() const override { return FrameLevel; }
};

class TaskExportReport : public AbstractTask {
public:
    int type() const override { return 21; }
    std::string name() const override { return "ExportReport"; }
    int level() const override { return FrameLevel; }
};

class TaskImportCameras : public AbstractTask {
public:
    int type() const override { return 22; }
    std::string name() const override { return "ImportCameras"; }
    int level() const override { return ChunkLevel; }
};

class TaskImportMasks : public AbstractTask {
public:
    int type() const override { return 23; }
    std::string name() const override { return "ImportMasks"; }
    int level() const override { return FrameLevel; }
};

class TaskImportModel : public AbstractTask {
public:
    int type() const override { return 24; }
    std::string name() const override { return "ImportModel"; }
    int level() const override { return FrameLevel; }
};

class TaskInvertMasks : public AbstractTask {
public:
    int type() const override { return 25; }
    std::string name() const override { return "InvertMasks"; }
    int level() const override { return FrameLevel; }
};

class TaskUndistortPhotos : public AbstractTask {
public:
    int type() const override { return 37; }
    std::string name() const override { return "UndistortPhotos"; }
    int level() const override { return FrameLevel; }
};

// Puts the creators of these classes into their rows of the task factory. Called once at
// start-up by the programs, like the registration of the project stores.
void registerExportTasks();
