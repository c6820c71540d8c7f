// The processing node's end of the dispatch protocol: it reads "run" and "abort" from the
// dispatch server, runs one work item at a time as a network job on a thread of its own, and
// reports "progress" and "finished".
#pragma once

#include <json/value.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/json_connection.h"
#include "foundation/progress.h"
#include "foundation/threads.h"
#include "network/network_job.h"

class DispatchClient {
public:
    // Makes the job of one "run"; createNetworkJob unless a caller supplies another.
    using JobFactory = std::function<std::shared_ptr<NetworkJob>(const std::shared_ptr<NetworkJobParams>&,
                                                                 const std::string&)>;

    // The job thread and the loop thread share the connection; sends go through this lock so
    // that messages of the two never interleave.
    class Sender {
    public:
        explicit Sender(JsonConnection* connection) : connection_(connection) {}
        virtual ~Sender() = default;
        virtual bool send(const Json::Value& message);

    private:
        JsonConnection* connection_;
        std::mutex mutex_;
    };

    // A job's progress is sent again after this long without a change, so that the server
    // tells a slow item from a stuck node (DispatchServer::kDefaultItemTimeoutMs).
    static constexpr int kProgressRepeatMs = 10000;

    // The job's progress sink: sends at most one "progress" per whole percent of the item, or
    // kProgressRepeatMs after the last, and throws aborted ("aborted by user") once the abort
    // flag is set.
    class Progress : public ProgressCallback {
    public:
        explicit Progress(Sender* sender) : sender_(sender) {}
        void progress(double percent) override;
        void subrange(double from, double to) override;
        void status(const char*) override {}

        // Back to the full range, nothing sent, not aborted.
        void reset();
        void setAbort() { abort_.store(true); }
        // kProgressRepeatMs; smaller in tests.
        int repeatMs = kProgressRepeatMs;

    private:
        Sender* sender_;
        double rangeStart_ = 0.0;
        double rangeEnd_ = 100.0;
        double lastSent_ = -1.0;
        std::chrono::steady_clock::time_point lastSentAt_;
        std::atomic<bool> abort_{false};
    };

    // Puts a pass-through buffer over std::cout's that remembers, per thread, the last line
    // written: the reason a failed job gives. Once per process, at start-up, while no other
    // thread writes there; it stays for the process's life. Later calls change nothing.
    static void recordOutputLines();
    // The last complete line the calling thread wrote through std::cout since the last call, at
    // most 1024 bytes, without its line feed; empty without recordOutputLines.
    static std::string takeLastLine();

    class ProcessingThread : public Thread {
    public:
        ProcessingThread(Sender* sender, ProgressCallback* progress, const std::string& root,
                         JobFactory factory)
            : sender_(sender), progress_(progress), root_(root), factory_(std::move(factory)) {}
        // Right before start: the thread counts as busy from here to the end of its run().
        void setParameters(const std::shared_ptr<NetworkJobParams>& parameters) {
            parameters_ = parameters;
            busy_.store(true);
        }
        // Whether a job given by setParameters has not ended yet.
        bool busy() const { return busy_.load(); }
        // The job is being stopped because the connection ended, not by an "abort": its end
        // then says so instead of "aborted by user".
        void setConnectionLost() { connectionLost_.store(true); }
        // Runs the job and sends "finished", a failure with its reason: the exception's text,
        // else the last line the job printed (takeLastLine). A project path outside the root, or
        // a project folder holding a link that leads out of it (a chunk folder, say), is refused
        // here, whatever job the factory makes, with the failure "finished"; that failure, a task
        // no factory makes, one the job marks (NetworkJobParams::setBatchFault) and one whose
        // run failed to load a photo that still cannot be read (network::unreadablePhotoLine,
        // which becomes the reason) name the batch as their cause. A stop, std::bad_alloc and
        // opencl_not_found stay the node's.
        void run() override;

    private:
        Sender* sender_;
        std::shared_ptr<NetworkJobParams> parameters_;
        ProgressCallback* progress_;
        std::string root_;
        JobFactory factory_;
        std::atomic<bool> connectionLost_{false};
        std::atomic<bool> busy_{false};
    };

    // What the node does with each message of one connection: "run" waits for the job before
    // it, then starts the next on the processing thread ("Parse error" printed, nothing started,
    // for one parseRun refuses; a refused batch key is also answered by a failed "finished"
    // with the refusal as its reason); "abort" says in the log what it stops ("abort requested:
    // stopping <task>", or "abort requested: no job is running"), makes the running job throw
    // aborted at its next progress call and waits for it; "cleanup" (params "path" and "batch", sent when a
    // batch ended without finishing) stops a job of that batch still running and removes the batch's cache
    // folder (network::jobs::removeBatchCache); anything else is ignored. The destructor aborts and waits for
    // a job still running.
    class RequestHandler {
    public:
        RequestHandler(JsonConnection& connection, const std::string& root, JobFactory factory);
        ~RequestHandler();
        RequestHandler(const RequestHandler&) = delete;
        RequestHandler& operator=(const RequestHandler&) = delete;

        // One received message; never throws (a failure is printed and ends that message only).
        void handle(const Json::Value& message);

    private:
        void dispatch(const Json::Value& message);
        void cleanup(const Json::Value& params);

        Sender sender_;
        Progress progress_;
        ProcessingThread thread_;
        std::string root_;
        // The parameters of the job last started.
        std::shared_ptr<NetworkJobParams> current_;
    };

    // Serves one connected connection until it ends: first sends "hello" (this machine's host
    // name, version and cores), then handles each received message through a RequestHandler;
    // returns once no job runs any more. A job still running when the connection ends is aborted at its next
    // progress call.
    static void processRequests(JsonConnection& connection, const std::string& root,
                                JobFactory factory = JobFactory(),
                                const std::string& version = std::string());

    // {"method": "hello", "params": {"hostname", "version", "cores"}}.
    static Json::Value helloMessage(const std::string& version);

    // The wait before a node's next connect. A server that ends a connection within
    // kQuickEndMs of its start has refused the node (a node of another version, say) or is
    // going down, and a connect that fails finds no server: either way the next attempt would
    // fare the same, so the wait doubles from kRetryFirstMs to kRetryMaxMs with each, and a
    // server that is away costs the node a log line every half minute, not every second. A
    // longer connection was served, and its end (a restarted server) is retried at once, with
    // the doubling started afresh.
    class Reconnect {
    public:
        // 10 s: far beyond a refusal's round trip, short against a node's hours of service.
        static constexpr int kQuickEndMs = 10000;
        static constexpr int kRetryFirstMs = 1000;
        static constexpr int kRetryMaxMs = 30000;
        // Milliseconds to wait after a connection that lasted the given milliseconds.
        int afterConnection(std::int64_t lastedMs);
        // Milliseconds to wait after a connect that failed.
        int afterFailedConnect();

        // The node's log lines, server being the address as displayAddress writes it:
        // "server <server> ended the connection after <seconds>: next attempt at once" (or "in
        // <seconds>"), and "can't connect to server <server>: next attempt in <seconds>".
        // Seconds are written "2 s", or "0.3 s" when not whole.
        static std::string endedLine(const std::string& server, std::int64_t lastedMs, int waitMs);
        static std::string failedLine(const std::string& server, int waitMs);

    private:
        int nextMs_ = kRetryFirstMs;
    };

    // The job parameters of a "run" message; false ("Parse error" printed) when "path" or
    // "task" is missing or a member has the wrong type, and false with refusedBatchLine printed
    // for a "batch" that network::validBatchKey refuses. Without "batch" the job keeps the
    // cache layout of servers that send none.
    static bool parseRun(const Json::Value& message, NetworkJobParams& parameters);
    // The line that refuses a batch key, the key shown cut to a bounded length.
    static std::string refusedBatchLine(const Json::Value& batch);

    // The reason with the node's root and the separator after it dropped wherever a path under
    // the root appears (root as given and in its absolute form, a trailing separator or not), so
    // that the server and the window show the paths as the project names them, relative to the
    // root, whatever the node's mount point. A path that only begins like the root ("/data2"
    // under the root "/data") stays as it is.
    static std::string relativeToRoot(const std::string& reason, const std::string& root);

    // A failure carries error.code -1 and error.message "Unexpected error", error.reason when
    // reason is not empty, and error.cause "batch" when the batch is at fault rather than the
    // node (NetworkJobParams::batchFault, or a refused batch key). Either carries the photos
    // the job left out (NetworkJobParams::photosLeftOut) as "photos_left_out", their paths
    // relative to root, and the count of those past them as "photos_left_out_more".
    static Json::Value finishedMessage(bool success, const NetworkJobParams* parameters,
                                       const std::string& reason = std::string(), bool batchFault = false,
                                       const std::string& root = std::string());
};
