// The monitor's one network component: a control-protocol connection per run, on a thread of its
// own, that sends the user's queued node and batch commands and polls the server's batch and node
// lists once per cycle. It never touches a widget; the lists leave it by value in its signals.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/threads.h"
#include "network/control_client.h"
#include "network/control_client_meta_types.h"

// A queued command: kind (the table below), a node or batch id and a value (the priority).
struct MonitorCommand {
    enum Kind : std::int32_t {
        Stop = 0,         // ends the run; what is queued behind it is dropped
        PauseNode = 1,    // pauseNode
        StopNode = 2,     // pauseNode, then abortNode even when the pause was refused
        ResumeNode = 3,   // resumeNode
        PauseBatch = 4,   // pauseBatch
        AbortBatch = 5,   // abortBatch
        ResumeBatch = 6,  // resumeBatch
        SetPriority = 7,  // setBatchPriority with value -2 (lowest) ... 2 (highest)
    };
    std::int32_t kind = Stop;
    std::int32_t id = 0;
    std::int32_t value = 0;
};

class MonitorWorker : public QObject {
    Q_OBJECT
public:
    // The socket limit of every request: a server that accepts and never answers ends the run
    // after this long instead of blocking it for ever.
    static constexpr int kDefaultReplyTimeoutMs = 10000;
    static constexpr int kDefaultCycleSleepMs = 1000;

    MonitorWorker();

    // Written by the owner only while the worker's thread is not running; run() reads them once.
    // The host may end in ":port", which wins over the port.
    void setServer(const std::string& host, int port);
    const std::string& host() const { return host_; }
    int port() const { return port_; }

    // Also written only while no run is active.
    void setReplyTimeoutMs(int milliseconds) { replyTimeoutMs_ = milliseconds; }
    void setCycleSleepMs(int milliseconds) { cycleSleepMs_ = milliseconds; }

    // Appends a command under the queue lock and returns at once (the lock is never held while
    // requests are in flight). Any thread.
    void post(const MonitorCommand& command);
    // The commands waiting to be sent, oldest first.
    std::vector<MonitorCommand> pendingCommands();

Q_SIGNALS:
    void batchesUpdated(ControlClient::BatchList batches);
    void nodesUpdated(ControlClient::NodeList nodes);
    void finished();
    void error(QString message);

public Q_SLOTS:
    // One whole connection run: connect, then send commands and poll until a stop is taken or
    // the connection is gone. Emits error() at most once, just before finished(), which it emits
    // exactly once. Commands posted before the run starts are discarded.
    void run();
    // Posts a stop; connected directly, so it runs on the caller's thread while run() is busy.
    void disconnect();
    // Ends the current run and every later one, even one whose thread has not reached run() yet
    // (a posted stop would be discarded there): for an owner about to wait for the thread and go.
    void abandon();

private:
    // Sends the commands in order; false when a stop was among them (the rest are not sent).
    static bool sendCommands(ControlClient& client, const std::vector<MonitorCommand>& commands);
    std::vector<MonitorCommand> takeCommands();
    void fail(const char* printed, const char* message);

    std::string host_;
    int port_ = ControlClient::kDefaultPort;
    int replyTimeoutMs_ = kDefaultReplyTimeoutMs;
    int cycleSleepMs_ = kDefaultCycleSleepMs;
    Mutex queueLock_;
    std::vector<MonitorCommand> queue_;
    std::atomic<bool> abandoned_{false};
};
