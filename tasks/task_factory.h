// Tasks made by name, as names travel in batch records and network jobs. The table has one row
// per task type, by type id (the alphabetical order of the names); each row holds the creator
// of its class. The rows of the processing tasks are filled here; the import and export tasks
// live above this library and register their rows (registerExportTasks in exports/).
#pragma once

#include <memory>
#include <string>

#include "tasks/task.h"

// A new default task of one class, held by a shared pointer made in one allocation.
using TaskCreator = std::shared_ptr<AbstractTask> (*)();

// Type ids run from 0 to kTaskTypeCount - 1.
constexpr int kTaskTypeCount = 38;

// The creator of a row; null for a row no class has registered, or a type id out of range.
TaskCreator taskCreator(int type);
// Replaces a row's creator (null clears it) and returns the previous one; null, changing
// nothing, for a type id out of range. Meant for start-up, before tasks are created.
TaskCreator setTaskCreator(int type, TaskCreator creator);

// A new task, parameters at their defaults, of the type whose name() is exactly name (same
// bytes, case-sensitive, no trimming); an empty pointer when no registered type has that name.
// The caller then decodes the job's parameters into it. No shared state is written: safe on any
// thread once registration is done.
std::shared_ptr<AbstractTask> createTask(const std::string& name);
