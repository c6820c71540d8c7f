// The Chunk attributes that reach the sparse cloud and the model of the chunk object's bound
// frame; the Chunk type takes them into its attribute table.
#pragma once

#include <memory>
#include <string>

#include "scripting/python_api.h"

class AbstractTask;
class Frame;

namespace scripting {

// The refusal of an item read from the project on first use (a model, cloud, mask, thumbnail,
// texture page, depth map or part of the sparse cloud) whose read was refused: kept, the line its
// read printed, or, when that is empty, "can't load <what>: <path>: <why>", why being the late
// read's fault of the frame's file when it has one, else that the file cannot be read.
std::string readRefusal(const std::string& kept, const char* what, const std::string& path,
                        const std::shared_ptr<Frame>& frame = nullptr);
// Raises that refusal as RuntimeError and gives null: every getter of such an item raises it at
// every read rather than None, which a script takes for an item the project does not hold and
// builds or sets one in its place.
PyObject* raiseReadRefusal(const std::string& refusal);

// The refusal of a model frame holds whose file was refused ("can't load model: <file>: <reason>"),
// which chunk.model raises and a step on the model prints; empty when there is none such.
std::string modelReadRefusal(const std::shared_ptr<Frame>& frame);
// runOnFrame for a step on the frame's model: one whose file was refused gives False with that
// refusal on the script's output rather than the step's "no model".
PyObject* runOnModel(const std::shared_ptr<AbstractTask>& task, const std::shared_ptr<Frame>& frame);

// point_cloud and model, ended by the table's terminator; valid for the program's lifetime.
PyGetSetDef* chunkProductAttributes();

}  // namespace scripting
