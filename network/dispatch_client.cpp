#include "network/dispatch_client.h"

#include <cmath>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <utility>

#include "tasks/network_data_root.h"

namespace dispatch_client_json {

// An unsigned key member; absent leaves key as it is. False for another type.
bool readKey(const Json::Value& object, const char* name, std::int32_t& key) {
    if (!object.isMember(name))
        return true;
    const Json::Value& value = object[name];
    if (!value.isIntegral() || !value.isUInt())
        return false;
    key = static_cast<std::int32_t>(value.asUInt());
    return true;
}

bool readCount(const Json::Value& object, const char* name, std::uint64_t& count) {
    const Json::Value& value = object[name];
    if (!value.isIntegral() || !value.isUInt64())
        return false;
    count = value.asUInt64();
    return true;
}

bool isOptionalObject(const Json::Value& value) {
    return value.isNull() || value.isObject();
}

}  // namespace dispatch_client_json

bool DispatchClient::Sender::send(const Json::Value& message) {
    std::lock_guard<std::mutex> guard(mutex_);
    return connection_->send(message);
}

void DispatchClient::Progress::progress(double percent) {
    if (abort_.load())
        throw aborted();
    const double value = rangeStart_ + (rangeEnd_ - rangeStart_) * percent / 100.0;
    const auto now = std::chrono::steady_clock::now();
    if (std::trunc(value) != std::trunc(lastSent_) ||
        now - lastSentAt_ >= std::chrono::milliseconds(repeatMs)) {
        Json::Value message(Json::objectValue);
        message["method"] = "progress";
        message["params"] = value;
        sender_->send(message);
        lastSent_ = value;
        lastSentAt_ = now;
    }
}

void DispatchClient::Progress::subrange(double from, double to) {
    rangeStart_ = from;
    rangeEnd_ = to;
}

void DispatchClient::Progress::reset() {
    rangeStart_ = 0.0;
    rangeEnd_ = 100.0;
    lastSent_ = -1.0;
    abort_.store(false);
}

Json::Value DispatchClient::finishedMessage(bool success, const NetworkJobParams* parameters) {
    Json::Value params(Json::objectValue);
    params["success"] = success;
    if (success && parameters && !parameters->subtasks().empty()) {
        Json::Value subtasks(Json::arrayValue);
        for (const SubtaskSpec& spec : parameters->subtasks()) {
            Json::Value subtask(Json::objectValue);
            subtask["name"] = spec.name;
            subtask["params"] = paramsToJson(spec.params);
            subtask["size"] = spec.size;
            subtask["duration"] = spec.duration;
            subtasks.append(subtask);
        }
        params["subtasks"] = subtasks;
    }
    if (!success) {
        Json::Value error(Json::objectValue);
        error["code"] = -1;
        error["message"] = "Unexpected error";
        params["error"] = error;
    }
    Json::Value message(Json::objectValue);
    message["method"] = "finished";
    message["params"] = params;
    return message;
}

void DispatchClient::ProcessingThread::run() {
    std::cout << "processing job: " << parameters_->taskName() << std::endl;
    bool success = false;
    std::string project;
    std::string link;
    if (!network::resolveUnderRoot(root_, parameters_->path(), project)) {
        std::cout << "project path outside the root folder: " << parameters_->path() << std::endl;
    } else if (network_paths::findLinkLeavingRoot(std::filesystem::u8path(project).parent_path().u8string(), root_,
                                                  link)) {
        std::cout << "path outside the network data root: " << link << std::endl;
    } else {
        try {
            const std::shared_ptr<NetworkJob> job =
                factory_ ? factory_(parameters_, root_) : createNetworkJob(parameters_, root_);
            success = job && job->run(progress_);
        } catch (const std::exception& e) {
            std::cout << e.what() << std::endl;
        } catch (...) {
        }
    }
    sender_->send(finishedMessage(success, parameters_.get()));
}

bool DispatchClient::parseRun(const Json::Value& message, NetworkJobParams& parameters) {
    using namespace dispatch_client_json;
    const Json::Value& params = message["params"];
    const bool shaped = params.isObject() && params["path"].isString() && params["task"].isObject();
    if (!shaped) {
        std::cout << "Parse error" << std::endl;
        return false;
    }
    const Json::Value& task = params["task"];
    const Json::Value& subtask = params["subtask"];
    std::int32_t chunk = -1;
    std::int32_t frame = -1;
    bool valid = readKey(params, "chunk", chunk) && readKey(params, "frame", frame) &&
                 (task["name"].isNull() || task["name"].isString()) && isOptionalObject(task["params"]) &&
                 isOptionalObject(subtask);
    std::uint64_t index = 0;
    std::uint64_t size = 0;
    if (valid && subtask.isObject())
        valid = (subtask["name"].isNull() || subtask["name"].isString()) &&
                isOptionalObject(subtask["params"]) && readCount(subtask, "index", index) &&
                readCount(subtask, "size", size);
    if (!valid) {
        std::cout << "Parse error" << std::endl;
        return false;
    }
    parameters.setPath(params["path"].asString());
    parameters.setTask(task.get("name", "").asString(), paramsFromJson(task["params"]));
    parameters.setChunk(chunk);
    parameters.setFrame(frame);
    if (subtask.isObject())
        parameters.setSubtask(subtask.get("name", "").asString(), paramsFromJson(subtask["params"]), index,
                              size);
    return true;
}

DispatchClient::RequestHandler::RequestHandler(JsonConnection& connection, const std::string& root,
                                               JobFactory factory)
    : sender_(&connection), progress_(&sender_), thread_(&sender_, &progress_, root, std::move(factory)) {}

DispatchClient::RequestHandler::~RequestHandler() {
    progress_.setAbort();
    thread_.wait();
}

void DispatchClient::RequestHandler::handle(const Json::Value& message) {
    // A server's message must never end the node.
    try {
        dispatch(message);
    } catch (const std::exception& e) {
        std::cout << "message from server failed: " << e.what() << std::endl;
    }
}

void DispatchClient::RequestHandler::dispatch(const Json::Value& message) {
    if (!message.isObject())
        return;
    const Json::Value& method = message["method"];
    if (!method.isString())
        return;
    if (method.asString() == "run") {
        thread_.wait();
        auto parameters = std::make_shared<NetworkJobParams>();
        if (!parseRun(message, *parameters))
            return;
        thread_.setParameters(parameters);
        progress_.reset();
        thread_.start();
    } else if (method.asString() == "abort") {
        progress_.setAbort();
        thread_.wait();
    }
}

void DispatchClient::processRequests(JsonConnection& connection, const std::string& root,
                                     JobFactory factory) {
    RequestHandler handler(connection, root, std::move(factory));
    for (Json::Value message = connection.receive(); !message.isNull(); message = connection.receive())
        handler.handle(message);
}
