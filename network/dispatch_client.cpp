/*
 * Runs a node's side of a JSON conversation with a server: it says hello, then handles run, abort
 * and cleanup messages one at a time until the connection yields a null message. A run message is
 * validated into job parameters and executed on a processing thread, which reports progress and
 * closes with a finished message. The receiving thread and the job thread share one locked sender
 * and an abort flag, which stops a job at its next progress report. A failure's reason comes from
 * a check, an exception or a recorded fault, and failing those from the last line the job thread
 * printed, which needs recordOutputLines() to have been called before. Separate helpers compute
 * the waits between connection attempts and the lines that announce them.
 */
#include "network/dispatch_client.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <streambuf>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "document/photos/photo_load_watch.h"
#include "foundation/threads.h"
#include "network/jobs/job_cache.h"
#include "tasks/network_data_root.h"

namespace dispatch_client_json {

// An unsigned key member; absent leaves key as it is. False for another type.
bool readKey(const Json::Value& object, const char* name, std::int32_t& key) {
    // Absent and null differ here: a member present as null is not integral and is refused, while
    // a missing one keeps the caller's default, -1 in parseRun().
    if (!object.isMember(name))
        return true;
    const Json::Value& value = object[name];
    if (!value.isIntegral() || !value.isUInt())
        return false;
    key = static_cast<std::int32_t>(value.asUInt());
    return true;
}

// Unlike readKey(), the member is required: an absent one reads as null, which is not integral, so
// the result is false and count stays untouched.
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

// A "batch" that is there but no valid key; absent or null is a server that sends none.
bool refusedBatch(const Json::Value& params) {
    const Json::Value& batch = params.isObject() ? params["batch"] : Json::Value::nullSingleton();
    return !batch.isNull() && !(batch.isString() && network::validBatchKey(batch.asString()));
}

}  // namespace dispatch_client_json

bool DispatchClient::Sender::send(const Json::Value& message) {
    // The job thread sends progress and finished messages while the receiving thread may send a
    // refusal; the lock keeps two messages from mixing on the one connection.
    std::lock_guard<std::mutex> guard(mutex_);
    return connection_->send(message);
}

// Maps the job's 0 to 100 onto the current subrange and sends it only when its whole part changes
// or repeatMs has passed. With subrange(50, 100), 30 percent gives 50 + 50 * 30 / 100 = 65; going
// on to 65.9 sends nothing until the repeat time is up.
void DispatchClient::Progress::progress(double percent) {
    // Thrown inside the job's own call, so the job unwinds up to the catch in
    // ProcessingThread::run(). A job that reports no progress does not notice the abort here.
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

// Called between jobs, once the previous one has been waited for. It clears an abort left from
// before, which would otherwise stop the next job at its first report.
void DispatchClient::Progress::reset() {
    rangeStart_ = 0.0;
    rangeEnd_ = 100.0;
    // Below any normal percentage, so that even a first report of 0 differs in its whole part and
    // is sent at once.
    lastSent_ = -1.0;
    abort_.store(false);
}

namespace {

// Bounds a recorded line: the bytes beyond it are dropped up to the next newline, so a job
// printing without line breaks cannot grow the buffer without end.
constexpr std::size_t kMaxReasonBytes = 1024;

// Each thread's line being written and its last complete one.
thread_local std::string currentLine;
thread_local std::string lastLine;

// A line counts as complete only at its newline, and an empty one does not replace the last: after
// "no space\n\n" the last line is still "no space". Text still without a newline stays in
// currentLine and is not returned by takeLastLine().
void recordText(const char* text, std::streamsize count) {
    for (std::streamsize i = 0; i < count; ++i) {
        if (text[i] == '\n') {
            if (!currentLine.empty())
                lastLine.swap(currentLine);
            currentLine.clear();
        } else if (currentLine.size() < kMaxReasonBytes) {
            currentLine += text[i];
        }
    }
}

// Passes output on to the wrapped buffer while recording it. It sets up no buffer of its own, so
// text arrives either by single characters in overflow() or in blocks in xsputn(), and both must
// record it.
class LineRecorder : public std::streambuf {
public:
    explicit LineRecorder(std::streambuf* target) : target_(target) {}

protected:
    int overflow(int c) override {
        // An end-of-file argument carries no character, so nothing is recorded or written;
        // not_eof() reports success.
        if (c == traits_type::eof())
            return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        recordText(&ch, 1);
        return target_ ? target_->sputc(ch) : c;
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        recordText(text, count);
        return target_ ? target_->sputn(text, count) : count;
    }
    // Passes the flush on, so that std::endl still reaches the real output.
    int sync() override { return target_ ? target_->pubsync() : 0; }

private:
    std::streambuf* target_;
};

}  // namespace

void DispatchClient::recordOutputLines() {
    // A second installation would wrap the first recorder and record each character twice.
    static std::once_flag once;
    std::call_once(once, [] {
        // Never deleted: std::cout points at it until the process ends.
        static LineRecorder* recorder = new LineRecorder(std::cout.rdbuf());
        std::cout.rdbuf(recorder);
    });
}

// Returns the line of the calling thread, since the storage is per thread: what a job prints from
// other threads is not found here. The swap empties the store, so a line is handed out once.
std::string DispatchClient::takeLastLine() {
    std::string line;
    line.swap(lastLine);
    return line;
}

Json::Value DispatchClient::helloMessage(const std::string& version) {
    char host[256] = {};
    // A name too long for the buffer may come back without a terminator; the zeroed array and the
    // byte held back guarantee one. On failure the host name is sent empty.
    if (::gethostname(host, sizeof(host) - 1) != 0)
        host[0] = '\0';
    Json::Value params(Json::objectValue);
    params["hostname"] = host;
    params["version"] = version;
    // The cores the process may run on (its affinity), which the jobs' thread pools use.
    params["cores"] = static_cast<Json::UInt>(usableProcessors().size());
    Json::Value message(Json::objectValue);
    message["method"] = "hello";
    message["params"] = params;
    return message;
}

// Shortens paths under the root in a message, both in the form given and in its absolute form.
// With root "/data/", "can't open /data/p/a.jpg" becomes "can't open p/a.jpg", while "/mnt/data/x"
// stays whole because the match there follows a letter.
std::string DispatchClient::relativeToRoot(const std::string& reason, const std::string& root) {
    std::string text = reason;
    std::vector<std::string> prefixes;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::u8path(root), error);
    for (std::string form : {root, error ? root : absolute.lexically_normal().u8string()}) {
        // Trailing slashes go first, so that "/data" and "/data/" give the same prefix with
        // exactly one slash.
        while (form.size() > 1 && form.back() == '/')
            form.pop_back();
        // These forms would match far too much: a prefix made from "/" or "." would strip slashes
        // or "./" from unrelated text. For a root of "." the absolute form still serves.
        if (!form.empty() && form != "/" && form != ".")
            prefixes.push_back(form + "/");
    }
    // The longer form first, so that a shorter one never cuts into it.
    std::sort(prefixes.begin(), prefixes.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& prefix : prefixes) {
        for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at)) {
            // Only where a path starts: at the beginning, or after a space, quote or parenthesis.
            const char before = at == 0 ? ' ' : text[at - 1];
            if (before == ' ' || before == '"' || before == '\'' || before == '(' || before == ':') {
                // The position stays put after an erase, since the text behind it has moved up;
                // the other branch must step past the match or the search would find it forever.
                text.erase(at, prefix.size());
            } else {
                at += prefix.size();
            }
        }
    }
    return text;
}

// Builds the closing message of a run. Subtasks go out only on success and the error only on
// failure, while photos left out are named in both cases. The parameters may be null, as when a
// run is refused before there are any. The reason is used as given, so the caller shortens its
// paths beforehand.
Json::Value DispatchClient::finishedMessage(bool success, const NetworkJobParams* parameters,
                                            const std::string& reason, bool batchFault,
                                            const std::string& root) {
    Json::Value params(Json::objectValue);
    params["success"] = success;
    // A failure names them too: with none left to work on, they are its cause.
    if (parameters && !parameters->photosLeftOut().empty()) {
        Json::Value lines(Json::arrayValue);
        for (const std::string& line : parameters->photosLeftOut())
            lines.append(relativeToRoot(line, root));
        params["photos_left_out"] = lines;
        if (parameters->photosLeftOutMore() > 0)
            params["photos_left_out_more"] = static_cast<Json::UInt64>(parameters->photosLeftOutMore());
    }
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
        if (!reason.empty())
            error["reason"] = reason;
        if (batchFault)
            error["cause"] = "batch";
        // Sent only together with the batch cause, so a failure that is this node's own never
        // claims to repeat elsewhere.
        if (batchFault && parameters && parameters->batchFaultEverywhere())
            error["same_on_every_node"] = true;
        params["error"] = error;
    }
    Json::Value message(Json::objectValue);
    message["method"] = "finished";
    message["params"] = params;
    return message;
}

// Runs one job and turns its outcome into one finished message. The checks on the project path
// come before the job is created, so a refused path never reaches the job's code. After a failure,
// the later steps look for a better reason in a fixed order, and each applies only if those before
// it left room.
void DispatchClient::ProcessingThread::run() {
    std::cout << "processing job: " << parameters_->taskName() << std::endl;
    // The line just printed is now this thread's last one. Dropping it, and anything older, keeps
    // it from being reported as the reason of a job that fails without printing.
    takeLastLine();
    bool success = false;
    std::string reason;
    std::string project;
    std::string link;
    // A stop, or a lack of memory or devices, is this node's whatever photos failed meanwhile.
    bool nodeCause = false;
    PhotoLoadWatch photos;
    if (!network::resolveUnderRoot(root_, parameters_->path(), project)) {
        reason = "project path outside the root folder: " + parameters_->path();
        std::cout << reason << std::endl;
        parameters_->setBatchFault();
    } else if (network_paths::findLinkLeavingRoot(std::filesystem::u8path(project).parent_path().u8string(),
                                                  root_, link)) {
        reason = "path outside the network data root: " + link;
        std::cout << reason << std::endl;
        parameters_->setBatchFault();
    } else {
        try {
            const std::shared_ptr<NetworkJob> job =
                factory_ ? factory_(parameters_, root_) : createNetworkJob(parameters_, root_);
            if (!job) {
                reason = "no such task: " + parameters_->taskName();
                std::cout << reason << std::endl;
                parameters_->setBatchFault();
            }
            // A refusal noted by an earlier job of this thread is none of this one's.
            takeFileRefusal();
            success = job && job->run(progress_);
        } catch (const aborted& e) {
            nodeCause = true;
            // The handler's destructor sets this flag before the abort, which tells a lost
            // connection from a stop the server asked for.
            reason = connectionLost_.load() ? "connection to the server lost: job stopped" : e.what();
            std::cout << reason << std::endl;
        } catch (const std::exception& e) {
            nodeCause = dynamic_cast<const std::bad_alloc*>(&e) || dynamic_cast<const opencl_not_found*>(&e);
            reason = e.what();
            std::cout << reason << std::endl;
        } catch (...) {
            reason = "unknown exception";
        }
    }
    // A photo of the project that no node can read fails the job alike everywhere: the batch's
    // fault, named by the photo, also where the task's refusal made it the batch's without a
    // reason of its own (the photo is what the user mends). A load that failed here but reads
    // now stays this node's.
    if (!success && !nodeCause && parameters_->batchFaultReason().empty()) {
        // This line replaces a reason already found, even an exception's text, unless the batch
        // fault has a reason of its own.
        const std::string line = network::unreadablePhotoLine(photos);
        if (!line.empty()) {
            std::cout << line << std::endl;
            parameters_->setBatchFault(line);
            reason = line;
        }
    }
    // A project file that did not load fails the job alike everywhere: the batch's fault, named
    // by the file and its fault rather than by what the job printed last for want of it.
    if (!success && !nodeCause && reason.empty() && parameters_->batchFaultReason().empty()) {
        const std::string refused = takeFileRefusal();
        if (!refused.empty()) {
            parameters_->setBatchFault(refused);
            reason = refused;
        }
    }
    // Fallbacks for a job that returned false without throwing: first the reason recorded with the
    // batch fault, then the last line it printed on this thread.
    if (!success && reason.empty())
        reason = parameters_->batchFaultReason();
    if (!success && reason.empty())
        reason = takeLastLine();
    sender_->send(finishedMessage(success, parameters_.get(), relativeToRoot(reason, root_),
                                  parameters_->batchFault(), root_));
    // Cleared after the finished message is sent, so an abort arriving before then is still logged
    // as stopping this job.
    busy_.store(false);
}

// A connection that lasted at least kQuickEndMs resets the wait and is retried at once. A shorter
// one counts like a failed attempt, so a server that accepts and drops connections is not
// hammered.
int DispatchClient::Reconnect::afterConnection(std::int64_t lastedMs) {
    if (lastedMs >= kQuickEndMs) {
        nextMs_ = kRetryFirstMs;
        return 0;
    }
    return afterFailedConnect();
}

// Returns the current wait and doubles the next one up to the cap: with nextMs_ at 2000 it returns
// 2000 and keeps 4000, or kRetryMaxMs if that is lower.
int DispatchClient::Reconnect::afterFailedConnect() {
    const int wait = nextMs_;
    nextMs_ = std::min(2 * nextMs_, kRetryMaxMs);
    return wait;
}

namespace {

// "2 s", or with one decimal when not whole ("0.3 s").
std::string secondsText(std::int64_t ms) {
    std::ostringstream text;
    // Only exact seconds print without a decimal: 2000 gives "2 s", but 2040 gives "2.0 s".
    if (ms % 1000 == 0)
        text << ms / 1000;
    else
        text << std::fixed << std::setprecision(1) << static_cast<double>(ms) / 1000.0;
    text << " s";
    return text.str();
}

}  // namespace

std::string DispatchClient::Reconnect::endedLine(const std::string& server, std::int64_t lastedMs,
                                                 int waitMs) {
    return "server " + server + " ended the connection after " + secondsText(lastedMs) + ": next attempt " +
           (waitMs > 0 ? "in " + secondsText(waitMs) : std::string("at once"));
}

std::string DispatchClient::Reconnect::failedLine(const std::string& server, int waitMs) {
    return "can't connect to server " + server + ": next attempt in " + secondsText(waitMs);
}

// Fills the parameters only after every check has passed, so a false result leaves them untouched.
// The message must be an object, which dispatch() has checked; members missing from it read as
// null.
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
    // The batch's cache key becomes a folder name under the project: anything but the narrow
    // form could reach another batch's folder or out of the cache.
    const Json::Value& batch = params["batch"];
    if (valid && refusedBatch(params)) {
        std::cout << refusedBatchLine(batch) << std::endl;
        return false;
    }
    std::uint64_t index = 0;
    std::uint64_t size = 0;
    // A subtask is optional, but once given it must carry both index and size.
    if (valid && subtask.isObject())
        valid = (subtask["name"].isNull() || subtask["name"].isString()) &&
                isOptionalObject(subtask["params"]) && readCount(subtask, "index", index) &&
                readCount(subtask, "size", size);
    if (!valid) {
        std::cout << "Parse error" << std::endl;
        return false;
    }
    parameters.setPath(params["path"].asString());
    // No batch is stored as an empty key, which cleanup() cannot match because it accepts valid
    // keys only.
    parameters.setBatch(batch.isString() ? batch.asString() : std::string());
    parameters.setTask(task.get("name", "").asString(), paramsFromJson(task["params"]));
    parameters.setChunk(chunk);
    parameters.setFrame(frame);
    if (subtask.isObject())
        parameters.setSubtask(subtask.get("name", "").asString(), paramsFromJson(subtask["params"]), index,
                              size);
    return true;
}

std::string DispatchClient::refusedBatchLine(const Json::Value& batch) {
    std::string text = batch.isString() ? "\"" + batch.asString() + "\"" : std::string("not a string");
    // Keeps a huge key from flooding the log and the reply. The limit counts the opening quote,
    // and a cut text ends in "..." without its closing quote.
    if (text.size() > 2 * network::kMaxBatchKeyBytes)
        text = text.substr(0, 2 * network::kMaxBatchKeyBytes) + "...";
    return "refused: the batch key must be 1 to " + std::to_string(network::kMaxBatchKeyBytes) +
           " letters, digits or '-', got " + text;
}

// The progress and the thread keep pointers to members of this handler, so it has to stay in place
// for as long as a job may run.
DispatchClient::RequestHandler::RequestHandler(JsonConnection& connection, const std::string& root,
                                               JobFactory factory)
    : sender_(&connection),
      progress_(&sender_),
      thread_(&sender_, &progress_, root, std::move(factory)),
      root_(root) {}

DispatchClient::RequestHandler::~RequestHandler() {
    // The order matters: were the abort set first, the job could stop before the flag is up and
    // report an ordinary abort. The wait comes last because the job uses the sender and progress
    // that are destroyed next.
    thread_.setConnectionLost();
    progress_.setAbort();
    thread_.wait();
}

void DispatchClient::RequestHandler::handle(const Json::Value& message) {
    // A server's message must never end the node.
    try {
        // A failure drops this one message; the loop in processRequests() goes on to the next.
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
        // One job at a time: the parameters and progress set below are shared with the processing
        // thread. No further message is handled until the running job has ended.
        thread_.wait();
        auto parameters = std::make_shared<NetworkJobParams>();
        if (!parseRun(message, *parameters)) {
            // A refused key is the server's fault, not the item's: the failure says why, where
            // silence would only hold the item until its time-out.
            const Json::Value& params = message["params"];
            if (dispatch_client_json::refusedBatch(params))
                sender_.send(finishedMessage(false, nullptr, refusedBatchLine(params["batch"]), true));
            return;
        }
        current_ = parameters;
        thread_.setParameters(parameters);
        // Has to come before the start: a reset afterwards could wipe the new job's progress.
        progress_.reset();
        thread_.start();
    } else if (method.asString() == "abort") {
        // The monitor's Stop ends here: the operator reads in this node's log what it did.
        if (thread_.busy() && current_)
            std::cout << "abort requested: stopping " << current_->taskName() << std::endl;
        else
            std::cout << "abort requested: no job is running" << std::endl;
        // Set even when no job is running; the reset before the next start clears it.
        progress_.setAbort();
        thread_.wait();
    } else if (method.asString() == "cleanup") {
        cleanup(message["params"]);
    }
}

// Removes a batch's cache folder, after stopping this node's job if it belongs to that batch. A
// request of the wrong shape is ignored silently, a refused key is logged.
void DispatchClient::RequestHandler::cleanup(const Json::Value& params) {
    if (!params.isObject() || !params["path"].isString() || !params["batch"].isString())
        return;
    const std::string path = params["path"].asString();
    const std::string key = params["batch"].asString();
    if (!network::validBatchKey(key)) {
        std::cout << refusedBatchLine(params["batch"]) << std::endl;
        return;
    }
    // The server aborted this batch's item first; a job of another batch runs on.
    if (current_ && current_->batch() == key) {
        progress_.setAbort();
        // The folder may go only once the job has ended, or it could still be using files there.
        thread_.wait();
    }
    if (network::jobs::removeBatchCache(root_, path, key))
        std::cout << "batch " << key << " ended: its cache folder removed" << std::endl;
    else
        std::cout << "can't remove the cache folder of batch " << key << " of " << path << std::endl;
}

void DispatchClient::processRequests(JsonConnection& connection, const std::string& root, JobFactory factory,
                                     const std::string& version) {
    // Sent directly on the connection: no handler or job exists yet that could send at the same
    // time.
    connection.send(helloMessage(version));
    RequestHandler handler(connection, root, std::move(factory));
    // A null message ends the loop. Leaving the function then destroys the handler, which stops a
    // job still running and waits for it before the caller gets the connection back.
    for (Json::Value message = connection.receive(); !message.isNull(); message = connection.receive())
        handler.handle(message);
}
