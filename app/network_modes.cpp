#include "app/network_modes.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include <QSettings>

#include "commands/processing_settings.h"
#include "foundation/json_connection.h"
#include "gui/shell/interceptor.h"
#include "network/batch_queue.h"
#include "network/control_server.h"
#include "network/dispatch_client.h"
#include "network/dispatch_server.h"
#include "network/network_job.h"
#include "project/unpacked_frame_members.h"
#include "project/unpacked_project.h"
#include "tasks/network_data_root.h"

namespace network_modes {

constexpr const char* kVersion = "1.1.6 build 2038";

// Holds what std::cout is given until release: a server that cannot start says so in one line,
// without the start-up lines before it (a supervisor's log shows only the cause).
class HeldOutput {
public:
    HeldOutput() : saved_(std::cout.rdbuf(text_.rdbuf())) {}
    ~HeldOutput() { release(false); }
    // Back to the terminal; the held text is written there when print is set, else dropped.
    void release(bool print) {
        if (!saved_)
            return;
        std::cout.rdbuf(saved_);
        saved_ = nullptr;
        if (print)
            std::cout << text_.str() << std::flush;
    }

private:
    std::ostringstream text_;
    std::streambuf* saved_;
};

// On failure the held start-up lines are dropped and the one failure line is written.
bool bindServer(NetworkServer& server, const CommandLineOptions& options, const std::string& address,
                int defaultPort, const char* name, HeldOutput& startUp) {
    server.verbose = options.verbose;
    if (!initSockets()) {
        startUp.release(false);
        std::cout << "can't initialize " << name << " server" << std::endl;
        return false;
    }
    if (!server.bind(address, defaultPort)) {
        startUp.release(false);
        std::cout << "can't bind " << name << " server" << std::endl;
        return false;
    }
    std::cout << name << " server listening on " << (address.empty() ? "loopback" : address) << ", port "
              << server.localPort() << std::endl;
    return true;
}

}  // namespace network_modes

bool runServer(const CommandLineOptions& options) {
    network_modes::HeldOutput startUp;
    std::cout << "Starting network server (version " << network_modes::kVersion << ")" << std::endl;
    // Ids a restarted server's clients may still poll are not given again: each block of ids is
    // stored before it is used, beside the settings.
    static const QString kReservedIds = QStringLiteral("network/server_batch_ids_reserved");
    BatchQueue queue(BatchQueue::firstIdAfter(QSettings().value(kReservedIds, 0).toInt()));
    queue.setIdStore([](std::int32_t reservedEnd) {
        QSettings settings;
        settings.setValue(kReservedIds, reservedEnd);
        settings.sync();
        return settings.status() == QSettings::NoError;
    });
    // With the nodes' root the server holds the stages nodes declare to the photos of their
    // projects, and knows a project by its file whatever links name it; without it, the jobs' own
    // caps on groups hold, and paths are told apart by their spelling.
    if (!options.rootPath.empty()) {
        const std::string root = options.rootPath;
        queue.setProjectRoot(root);
        queue.setScopeCounter([root](const std::string& path, std::int32_t chunk, std::int32_t,
                                     stage_rules::ScopeCounts& counts) {
            return network::countScopeCameras(root, path, chunk, counts);
        });
        std::cout << "Base path: " << root << std::endl;
    }
    ControlServer control(&queue);
    DispatchServer dispatch(&queue);
    // Nodes of another version may read or write the projects otherwise.
    dispatch.version = network_modes::kVersion;
    if (options.itemTimeoutSeconds >= 0)
        dispatch.itemTimeoutMs = options.itemTimeoutSeconds > std::numeric_limits<int>::max() / 1000
                                     ? std::numeric_limits<int>::max()
                                     : options.itemTimeoutSeconds * 1000;
    // A control client that stays silent this long is dropped; nodes are silent between jobs for
    // hours, so their connections rely on the keep-alive probes.
    control.idleTimeoutMs = 10 * 60 * 1000;
    if (!network_modes::bindServer(control, options, options.controlAddress, ControlServer::kDefaultPort,
                                   "control", startUp) ||
        !network_modes::bindServer(dispatch, options, options.dispatchAddress, DispatchServer::kDefaultPort,
                                   "dispatch", startUp))
        return false;
    startUp.release(true);
    control.start();
    dispatch.start();
    control.wait();
    dispatch.wait();
    return true;
}

bool usableRoot(const std::string& root, std::string& reason) {
    std::error_code error;
    if (root.empty())
        reason = "no root folder given (--root)";
    else if (!std::filesystem::is_directory(root, error))
        reason = "root is not a folder: " + root;
    else
        return true;
    return false;
}

bool runNode(const CommandLineOptions& options) {
    std::cout << "Starting network node (version " << network_modes::kVersion << ")" << std::endl;
    // Every job path resolves inside the root: without one the node could only fail its items.
    std::string reason;
    if (!usableRoot(options.rootPath, reason)) {
        std::cout << "can't start node: " << reason << std::endl;
        return false;
    }
    // What the node prints still reaches the terminal and also the crash report's log.
    Interceptor out;
    Interceptor err;
    out.initialize(std::cout, true);
    err.initialize(std::cerr, true);
    // A failed job's last line is its reason in the batch's status.
    DispatchClient::recordOutputLines();
    // The command line wins over the stored settings.
    QSettings settings;
    // The stored mask is unsigned (a device in bit 31 is stored above the int range).
    const std::uint32_t deviceMask =
        options.deviceMaskGiven
            ? static_cast<std::uint32_t>(options.openclDeviceMask)
            : processing_settings::readBits(settings, QStringLiteral("main/opencl_mask"), 0);
    const int inactiveCores = options.inactiveCoresGiven
                                  ? options.inactiveCores
                                  : settings.value(QStringLiteral("main/opencl_cores_inactive"), 0).toInt();
    projectAbsolutePaths.store(
        options.absolutePathsGiven
            ? options.absolutePaths != 0
            : settings.value(QStringLiteral("main/project_absolute_paths"), false).toBool());
    setNetworkDataRoot(options.rootPath);
    // Jobs open and save the shared projects, which are unpacked ones.
    registerUnpackedProjectStore();
    // The commands send import and export tasks too.
    registerNodeTasks();
    std::cout << "OpenCL device mask: " << deviceMask << "\n"
              << "OpenCL inactive cores: " << inactiveCores << "\n"
              << "Absolute paths: " << (projectAbsolutePaths.load() ? "yes" : "no") << "\n"
              << "Base path: " << options.rootPath << std::endl;
    JsonConnection connection;
    if (!initWinsock()) {
        std::cout << "can't initialize network client" << std::endl;
        return false;
    }
    connection.verbose = options.verbose;
    const std::string server = displayAddress(options.dispatchAddress, DispatchServer::kDefaultPort);
    DispatchClient::Reconnect reconnect;
    for (;;) {
        if (!connection.connect(options.dispatchAddress, DispatchServer::kDefaultPort)) {
            const int wait = reconnect.afterFailedConnect();
            std::cout << DispatchClient::Reconnect::failedLine(server, wait) << std::endl;
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
            continue;
        }
        const auto connected = std::chrono::steady_clock::now();
        DispatchClient::processRequests(connection, options.rootPath, DispatchClient::JobFactory(),
                                        network_modes::kVersion);
        connection.disconnect();
        const std::int64_t lasted = std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - connected)
                                        .count();
        const int wait = reconnect.afterConnection(lasted);
        std::cout << DispatchClient::Reconnect::endedLine(server, lasted, wait) << std::endl;
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    }
}
