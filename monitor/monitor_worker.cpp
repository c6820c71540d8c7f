/*
 * Runs one connection per call of run(): after connecting, each cycle sends the queued commands,
 * polls both lists and sleeps, until a stop, an abandon or a lost connection. Other threads reach
 * a busy run through the queue, guarded by its lock, and the atomic flag; the server and the
 * timings are plain members and must be set beforehand. Each way out of run() ends with
 * finished().
 */
#include "monitor/monitor_worker.h"

#include <QCoreApplication>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "foundation/json_connection.h"

namespace {

void printLine(const char* text) {
    std::cout << text << std::endl;
}

}  // namespace

MonitorWorker::MonitorWorker() = default;

void MonitorWorker::setServer(const std::string& host, int port) {
    host_ = host;
    port_ = port;
}

void MonitorWorker::post(const MonitorCommand& command) {
    MutexLock guard(queueLock_);
    queue_.push_back(command);
}

std::vector<MonitorCommand> MonitorWorker::pendingCommands() {
    MutexLock guard(queueLock_);
    return queue_;
}

// The stop joins the end of the queue, so commands posted earlier are still sent before the run
// ends.
void MonitorWorker::disconnect() {
    post(MonitorCommand{MonitorCommand::Stop, 0, 0});
}

void MonitorWorker::abandon() {
    // The flag is set first: if run() discards the stop while clearing the queue, its check right
    // after that already sees the flag.
    abandoned_.store(true);
    disconnect();
}

std::vector<MonitorCommand> MonitorWorker::takeCommands() {
    std::vector<MonitorCommand> taken;
    MutexLock guard(queueLock_);
    // Swapping empties the queue in one short step under the lock. Commands posted while these are
    // being sent wait for the next cycle.
    taken.swap(queue_);
    return taken;
}

bool MonitorWorker::sendCommands(ControlClient& client, const std::vector<MonitorCommand>& commands) {
    for (const MonitorCommand& command : commands) {
        switch (command.kind) {
            case MonitorCommand::Stop:
                return false;
            case MonitorCommand::PauseNode:
                if (!client.pauseNode(command.id))
                    printLine("can't pause node");
                break;
            case MonitorCommand::StopNode:
                if (!client.pauseNode(command.id))
                    printLine("can't pause node");
                if (!client.abortNode(command.id))
                    printLine("can't abort node");
                break;
            case MonitorCommand::ResumeNode:
                if (!client.resumeNode(command.id))
                    printLine("can't resume node");
                break;
            case MonitorCommand::PauseBatch:
                if (!client.pauseBatch(command.id))
                    printLine("can't pause batch");
                break;
            case MonitorCommand::AbortBatch:
                if (!client.abortBatch(command.id))
                    printLine("can't abort batch");
                break;
            case MonitorCommand::ResumeBatch:
                if (!client.resumeBatch(command.id))
                    printLine("can't resume batch");
                break;
            case MonitorCommand::SetPriority:
                if (!client.setBatchPriority(command.id, command.value))
                    printLine("can't set batch priority");
                break;
            // The kind is a plain integer, so a value outside the table can arrive; it is skipped
            // and the rest are still sent.
            default:
                break;
        }
    }
    return true;
}

void MonitorWorker::fail(const char* printed, const char* message) {
    printLine(printed);
    Q_EMIT error(QCoreApplication::translate("Errors", message));
    Q_EMIT finished();
}

void MonitorWorker::run() {
    // A second Disconnect can leave a stop behind after the run has ended; kept, it would end this
    // run in its first cycle.
    takeCommands();
    if (abandoned_.load()) {
        Q_EMIT finished();
        return;
    }
    ControlClient client;
    client.receiveTimeoutMs = replyTimeoutMs_;
    if (!initWinsock()) {
        fail("can't initialize network client", QT_TRANSLATE_NOOP("Errors", "Network failure"));
        return;
    }
    if (!client.connect(host_, port_)) {
        // Which server, so that a wrong host or port shows at once (as the window says it).
        const std::string address = displayAddress(host_, port_);
        printLine(("can't connect to server " + address).c_str());
        Q_EMIT error(QCoreApplication::translate("Errors", "Can't connect to server") + " " +
                     QString::fromStdString(address));
        Q_EMIT finished();
        return;
    }
    while (client.isConnected()) {
        // Taken out first, so that the user's commands and Disconnect never wait for a
        // request in flight.
        if (!sendCommands(client, takeCommands()) || abandoned_.load()) {
            Q_EMIT finished();
            return;
        }
        // Declared inside the loop, so each cycle starts with an empty list. It is emitted even
        // when the request failed.
        ControlClient::BatchList batches;
        if (!client.listBatches(batches))
            printLine("can't get batch list");
        Q_EMIT batchesUpdated(batches);
        ControlClient::NodeList nodes;
        if (!client.listNodes(nodes))
            printLine("can't get node list");
        Q_EMIT nodesUpdated(nodes);
        // The sleep can't be interrupted: a stop posted during it is taken only afterwards, up to
        // a second later by default.
        std::this_thread::sleep_for(std::chrono::milliseconds(cycleSleepMs_));
    }
    Q_EMIT error(QCoreApplication::translate("Errors", "Disconnected from server"));
    Q_EMIT finished();
}
