#include "tasks/batch_task_records.h"

#include <iostream>
#include <limits>

#include "document/chunk.h"
#include "document/frame.h"

BatchTaskSpec::BatchTaskSpec(const std::string& name, const TaskParams& params)
    : name(name), params(params) {}

BatchTaskSpec::BatchTaskSpec(const std::string& name, const TaskParams& params,
                             const std::vector<std::shared_ptr<Chunk>>& chunkList)
    : name(name), params(params) {
    for (const auto& chunk : chunkList) {
        if (chunk)
            chunks.insert(chunk->key());
    }
}

BatchTaskSpec::BatchTaskSpec(const std::string& name, const TaskParams& params,
                             const std::vector<std::shared_ptr<Frame>>& frameList)
    : name(name), params(params) {
    for (const auto& frame : frameList) {
        const std::shared_ptr<Chunk> chunk = frame ? frame->chunk() : nullptr;
        if (chunk)
            frames[chunk->key()].insert(frame->key());
    }
}

namespace {

bool isArrayKind(TypedValue::Kind kind) {
    return kind != TypedValue::Empty && kind != TypedValue::String;
}

Json::Value numberArray(const TypedValue& value) {
    Json::Value out(Json::arrayValue);
    switch (value.kind()) {
        case TypedValue::Float:
        case TypedValue::Double:
            for (double v : value.toDoubleVector())
                out.append(v);
            break;
        case TypedValue::UInt8:
        case TypedValue::UInt16:
        case TypedValue::UInt32:
        case TypedValue::UInt64:
            for (std::uint64_t v : value.toUInt64Vector())
                out.append(Json::UInt64(v));
            break;
        default:
            for (std::int64_t v : value.toInt64Vector())
                out.append(Json::Int64(v));
            break;
    }
    return out;
}

// An array of numbers as int32, uint32 or double elements; Empty for any other array.
TypedValue arrayFromJson(const Json::Value& json) {
    bool real = false, large = false;
    for (const Json::Value& item : json) {
        if (!item.isNumeric() || item.isBool())
            return {};
        if (item.isInt())
            continue;
        if (item.isUInt())
            large = true;
        else
            real = true;
    }
    if (real) {
        std::vector<double> values;
        for (const Json::Value& item : json)
            values.push_back(item.asDouble());
        return TypedValue::fromDoubleArray(values);
    }
    if (large) {
        std::vector<std::uint32_t> values;
        for (const Json::Value& item : json)
            values.push_back(item.isInt() ? static_cast<std::uint32_t>(item.asInt()) : item.asUInt());
        return TypedValue::fromUInt32Array(values);
    }
    std::vector<std::int32_t> values;
    for (const Json::Value& item : json)
        values.push_back(item.asInt());
    return TypedValue::fromInt32Array(values);
}

bool readKey(const Json::Value& json, std::int32_t& key) {
    if (!json.isInt())
        return false;
    key = json.asInt();
    return true;
}

}  // namespace

Json::Value paramsToJson(const TaskParams& params) {
    if (params.empty())
        return Json::Value(Json::nullValue);
    Json::Value out(Json::objectValue);
    for (const auto& [key, value] : params) {
        if (value.count() != 1) {
            out[key] = isArrayKind(value.kind()) ? numberArray(value) : Json::Value(value.toString());
            continue;
        }
        switch (value.kind()) {
            case TypedValue::Int32:
                out[key] = value.toInt();
                break;
            case TypedValue::UInt32:
                out[key] = value.toUInt();
                break;
            case TypedValue::Float:
                out[key] = static_cast<double>(value.toFloat());
                break;
            case TypedValue::Double:
                out[key] = value.toDouble();
                break;
            default:
                out[key] = value.toString();
                break;
        }
    }
    return out;
}

TaskParams paramsFromJson(const Json::Value& json) {
    TaskParams params;
    if (!json.isObject())
        return params;
    for (const std::string& key : json.getMemberNames()) {
        const Json::Value& member = json[key];
        TypedValue value;
        if (member.isBool())
            value = TypedValue::fromInt(member.asBool() ? 1 : 0);
        else if (member.isInt())
            value = TypedValue::fromInt(member.asInt());
        else if (member.isUInt())
            value = TypedValue::fromUInt(member.asUInt());
        // Whole numbers past 32 bits keep every digit, so that a refusal names the one sent.
        else if (member.isIntegral() && member.isInt64())
            value = TypedValue::fromInt64(member.asInt64());
        else if (member.isIntegral() && member.isUInt64())
            value = TypedValue::fromUInt64(member.asUInt64());
        else if (member.isNumeric())
            value = TypedValue::fromDouble(member.asDouble());
        else if (member.isString())
            value = TypedValue::fromString(member.asString());
        else if (member.isArray())
            value = arrayFromJson(member);
        if (!value.isValid()) {
            std::cout << "skipping json param " << key << std::endl;
            continue;
        }
        params[key] = value;
    }
    return params;
}

Json::Value batchTaskToJson(const BatchTaskSpec& spec) {
    Json::Value out(Json::objectValue);
    out["name"] = spec.name;
    out["params"] = paramsToJson(spec.params);
    if (!spec.chunks.empty()) {
        Json::Value chunks(Json::arrayValue);
        for (std::int32_t key : spec.chunks)
            chunks.append(key);
        out["chunks"] = chunks;
    }
    if (!spec.frames.empty()) {
        Json::Value frames(Json::arrayValue);
        for (const auto& [chunk, keys] : spec.frames) {
            for (std::int32_t frame : keys) {
                Json::Value pair(Json::arrayValue);
                pair.append(chunk);
                pair.append(frame);
                frames.append(pair);
            }
        }
        out["frames"] = frames;
    }
    return out;
}

BatchTaskSpec batchTaskFromJson(const Json::Value& json) {
    BatchTaskSpec spec;
    if (!json.isObject())
        return spec;
    if (json["name"].isString())
        spec.name = json["name"].asString();
    spec.params = paramsFromJson(json["params"]);
    for (const Json::Value& item : json["chunks"]) {
        std::int32_t key = 0;
        if (readKey(item, key))
            spec.chunks.insert(key);
    }
    for (const Json::Value& pair : json["frames"]) {
        std::int32_t chunk = 0, frame = 0;
        if (pair.isArray() && pair.size() == 2 && readKey(pair[0], chunk) && readKey(pair[1], frame))
            spec.frames[chunk].insert(frame);
    }
    return spec;
}
