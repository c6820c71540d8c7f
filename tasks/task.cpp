#include "tasks/task.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "document/chunk.h"
#include "document/frame.h"
#include "foundation/progress.h"
#include "tasks/task_params.h"

TypedValue getParamOrDefault(const TaskParams& params, const std::string& key, const TypedValue& def) {
    const auto it = params.find(key);
    return it == params.end() ? def : it->second;
}

// ---- Encoding ----

namespace {

// Floats differ when they compare unequal or either is NaN.
template <class T>
bool differs(T a, T b) {
    return a != b || std::isnan(a) || std::isnan(b);
}

// The stored value, or nothing when the key is missing.
const TypedValue* find(const TaskParams& params, const char* key) {
    const auto it = params.find(key);
    return it == params.end() ? nullptr : &it->second;
}

}  // namespace

void encodeIntParam(TaskParams& params, const char* key, std::int32_t value, std::int32_t defaultValue) {
    if (value != defaultValue)
        params[key] = TypedValue::fromInt(value);
}

void encodeBoolParam(TaskParams& params, const char* key, bool value, bool defaultValue) {
    if (value != defaultValue)
        params[key] = TypedValue::fromInt(value ? 1 : 0);
}

std::int32_t countToInt32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

void encodeCountParam(TaskParams& params, const char* key, std::int64_t value, std::int64_t defaultValue) {
    if (value != defaultValue)
        params[key] = TypedValue::fromInt(countToInt32(value));
}

void encodeUIntParam(TaskParams& params, const char* key, std::uint32_t value, std::uint32_t defaultValue) {
    if (value != defaultValue)
        params[key] = TypedValue::fromUInt(value);
}

void encodeFloatParam(TaskParams& params, const char* key, float value, float defaultValue) {
    if (differs(value, defaultValue))
        params[key] = TypedValue::fromFloat(value);
}

void encodeDoubleParam(TaskParams& params, const char* key, double value, double defaultValue) {
    if (differs(value, defaultValue))
        params[key] = TypedValue::fromDouble(value);
}

void encodeTextParam(TaskParams& params, const char* key, const std::string& value,
                     const std::string& defaultValue) {
    if (value != defaultValue)
        params[key] = TypedValue::fromString(value);
}

void encodeKeySetParam(TaskParams& params, const char* key, const std::set<std::int32_t>& value) {
    if (value.empty())
        return;
    // A set iterates in ascending order, which is the order on the wire.
    std::vector<std::uint32_t> keys;
    keys.reserve(value.size());
    for (const std::int32_t k : value)
        keys.push_back(static_cast<std::uint32_t>(k));
    params[key] = TypedValue::fromUInt32Array(keys);
}

void encodeDoublesParam(TaskParams& params, const char* key, const std::vector<double>& value) {
    if (!value.empty())
        params[key] = TypedValue::fromDoubleArray(value);
}

// ---- Decoding ----

void decodeIntParam(const TaskParams& params, const char* key, std::int32_t& field) {
    field = getParamOrDefault(params, key, TypedValue::fromInt(field)).toInt();
}

void decodeBoolParam(const TaskParams& params, const char* key, bool& field) {
    field = getParamOrDefault(params, key, TypedValue::fromInt(field ? 1 : 0)).toBool();
}

void decodeCountParam(const TaskParams& params, const char* key, std::int64_t& field) {
    if (const TypedValue* value = find(params, key))
        field = value->toInt64();
}

void decodeUIntParam(const TaskParams& params, const char* key, std::uint32_t& field) {
    field = getParamOrDefault(params, key, TypedValue::fromUInt(field)).toUInt();
}

void decodeFloatParam(const TaskParams& params, const char* key, float& field) {
    field = getParamOrDefault(params, key, TypedValue::fromFloat(field)).toFloat();
}

void decodeDoubleParam(const TaskParams& params, const char* key, double& field) {
    field = getParamOrDefault(params, key, TypedValue::fromDouble(field)).toDouble();
}

void decodeTextParam(const TaskParams& params, const char* key, std::string& field) {
    if (const TypedValue* value = find(params, key))
        field = value->toString();
}

void decodeKeySetParam(const TaskParams& params, const char* key, std::set<std::int32_t>& field) {
    field.clear();
    if (const TypedValue* value = find(params, key))
        for (const std::uint32_t k : value->toUIntVector())
            field.insert(static_cast<std::int32_t>(k));
}

void decodeDoublesParam(const TaskParams& params, const char* key, std::vector<double>& field) {
    field.clear();
    if (const TypedValue* value = find(params, key))
        field = value->toDoubleVector();
}

// ---- AbstractTask ----

AbstractTask::~AbstractTask() = default;

int AbstractTask::type() const {
    return 0;
}

std::string AbstractTask::name() const {
    return std::string();
}

int AbstractTask::level() const {
    return FrameLevel;
}

bool AbstractTask::applyToFrames(const std::shared_ptr<Chunk>& chunk, const std::set<std::int32_t>& frameKeys,
                                 ProgressCallback* progress) {
    if (level() != FrameLevel || !chunk)
        return false;
    return applyToFrameList(chunk->framesByKeys(frameKeys), progress);
}

bool AbstractTask::applyToDocument(const std::shared_ptr<Workspace>&, ProgressCallback*) {
    return false;
}

bool AbstractTask::applyToChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) {
    if (level() != FrameLevel || !chunk)
        return false;
    return applyToFrameList(chunk->frames(), progress);
}

bool AbstractTask::applyToFrame(const std::shared_ptr<Frame>&, ProgressCallback*) {
    return false;
}

bool AbstractTask::applyToFrameList(const std::vector<std::shared_ptr<Frame>>& frames,
                                    ProgressCallback* progress) {
    const double n = static_cast<double>(frames.size());
    bool result = false;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const double start = 100.0 * static_cast<double>(i) / n;
        const double end = 100.0 * static_cast<double>(i + 1) / n;
        ProgressCallbackAdaptor frameProgress(progress, start, end, true);
        if (applyToFrame(frames[i], &frameProgress))
            result = true;
        frameProgress.progress(100);
    }
    return result;
}

bool AbstractTask::isApplicableToDocument(const std::shared_ptr<Workspace>&) const {
    return false;
}

bool AbstractTask::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    if (level() != FrameLevel || !chunk)
        return false;
    for (const auto& frame : chunk->frames())
        if (isApplicableToFrame(frame))
            return true;
    return false;
}

bool AbstractTask::isApplicableToFrame(const std::shared_ptr<Frame>&) const {
    return false;
}

const std::vector<TaskParamRow>& AbstractTask::paramRows() const {
    static const TaskParamRows none;
    return none;
}

void AbstractTask::encodeParams(TaskParams& params) const {
    for (const TaskParamRow& row : paramRows())
        row.encode(*this, params);
}

void AbstractTask::decodeParams(const TaskParams& params) {
    for (const TaskParamRow& row : paramRows())
        row.decode(*this, params);
}
