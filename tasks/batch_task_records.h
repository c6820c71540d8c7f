// One task of a network batch: the task's name, its encoded parameters and the chunks or frames
// it runs on, by key, so that the record stays valid while the document is unloaded. Also the
// JSON form in which records and parameter maps travel.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <json/value.h>

#include "tasks/task.h"

class Chunk;
class Frame;

struct BatchTaskSpec {
    std::string name;
    TaskParams params;
    std::set<std::int32_t> chunks;                          // chunk-level tasks
    std::map<std::int32_t, std::set<std::int32_t>> frames;  // frame-level tasks: chunk key -> frame keys

    BatchTaskSpec() = default;
    // Document level.
    BatchTaskSpec(const std::string& name, const TaskParams& params);
    // Chunk level: the keys of the chunks (null entries skipped).
    BatchTaskSpec(const std::string& name, const TaskParams& params,
                  const std::vector<std::shared_ptr<Chunk>>& chunks);
    // Frame level: each frame's key under the key of its chunk (frames without a chunk skipped).
    BatchTaskSpec(const std::string& name, const TaskParams& params,
                  const std::vector<std::shared_ptr<Frame>>& frames);
};

// The parameter map as a JSON object, one member per parameter in name order; an empty map is
// null. A single int32 is an integer, a single uint32 an unsigned integer, a single float or
// double a real; arrays of the numeric kinds are arrays of those numbers, so that key sets
// survive the trip; every other value is its text.
Json::Value paramsToJson(const TaskParams& params);
// The map back: integers within the int32 range as int32, larger ones as uint32, then int64 and
// uint64 (every digit kept), reals as double,
// booleans as int32 0 or 1, texts as text, arrays of integers as int32 arrays (uint32 when one
// element is above the int32 range) and of numbers with a real as double arrays. Members of any
// other type (null, objects, other arrays) are skipped with "skipping json param <name>".
TaskParams paramsFromJson(const Json::Value& json);

// {"name", "params"} with "chunks" (ascending keys) only when there are chunks and "frames"
// (ascending [chunk key, frame key] pairs) only when there are frames.
Json::Value batchTaskToJson(const BatchTaskSpec& spec);
// The record back, starting from a default record; malformed keys or pairs are skipped.
BatchTaskSpec batchTaskFromJson(const Json::Value& json);
