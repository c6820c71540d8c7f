/*
 * Turns an argument list into a CommandLineOptions and supplies the version and usage texts.
 * parseArguments copies argv into strings for parseCommandLine, which walks the list once, left to
 * right, and sends number values through readNumber. Plain flags are stored at once; a flag with a
 * value only picks a target, and one shared block after the chain fetches and stores the value. On
 * a false return, whatever was stored before the stop stays in the options.
 */
#include "app/command_line.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace command_line {

// Leading decimal digits as atoi reads them, clamped instead of overflowing.
std::int32_t readNumber(const std::string& text) {
    // strtol skips leading white space, takes a sign and stops at the first character that is no
    // digit: "12abc" gives 12, "abc" gives 0. Beyond the range of long it returns the nearest
    // limit, which the next line then clamps to int.
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return static_cast<std::int32_t>(value < INT_MIN ? INT_MIN : value > INT_MAX ? INT_MAX : value);
}

}  // namespace command_line

// Only the three strings below are reset. Flags, numbers and the other strings keep what the
// caller's object held, so the defaults come from a freshly made CommandLineOptions.
bool parseCommandLine(CommandLineOptions& options, const std::vector<std::string>& arguments) {
    options.programPath.clear();
    options.projectPath.clear();
    options.refused.clear();
    if (!arguments.empty())
        options.programPath = arguments[0];
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // The chain below sets at most one of text and number, and given only beside number. Both
        // null means the argument needs no value.
        std::string* text = nullptr;
        std::int32_t* number = nullptr;
        bool* given = nullptr;
        if (argument == "-h" || argument == "--help")
            return false;
        if (argument == "--server") {
            options.server = true;
        } else if (argument == "--node") {
            options.node = true;
        } else if (argument == "--verbose") {
            options.verbose = true;
        } else if (argument == "--version") {
            options.showVersion = true;
        } else if (argument == "--root") {
            text = &options.rootPath;
        } else if (argument == "--control") {
            text = &options.controlAddress;
        } else if (argument == "--dispatch") {
            text = &options.dispatchAddress;
        } else if (argument == "--opencl_gpu_mask") {
            number = &options.openclDeviceMask;
            given = &options.deviceMaskGiven;
        } else if (argument == "--opencl_cpu_cores_inactive") {
            number = &options.inactiveCores;
            given = &options.inactiveCoresGiven;
        } else if (argument == "--absolute_paths") {
            number = &options.absolutePaths;
            given = &options.absolutePathsGiven;
        } else if (argument == "--item_timeout") {
            // No given pointer here: the default of -1 already marks an absent time-out, since
            // negative values are refused below.
            number = &options.itemTimeoutSeconds;
        } else if (argument.size() > 1 && argument[0] == '-') {
            // A mistyped flag would otherwise open as a project of that name.
            options.refused = argument;
            return false;
        } else if (i == 1) {
            options.projectPath = argument;
        }
        if (!text && !number)
            continue;
        if (i + 1 >= arguments.size()) {
            options.refused = argument;
            return false;
        }
        // Stepping i past the value keeps the loop from reading it again: "--root --server" stores
        // "--server" as the root and leaves server false.
        const std::string& value = arguments[++i];
        if (text) {
            *text = value;
        } else {
            *number = command_line::readNumber(value);
            // Tells a typed 0 from the default 0.
            if (given)
                *given = true;
            // A negative time-out has no meaning; taken as a typo, not as "never".
            if (number == &options.itemTimeoutSeconds && *number < 0) {
                options.refused = argument;
                return false;
            }
        }
    }
    return true;
}

bool parseArguments(CommandLineOptions& options, int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return parseCommandLine(options, arguments);
}

std::string versionLine() {
    return "Velmoro Lumakorde Professional Edition version 1.1.6 build 2038";
}

// The tests compare the first 13 lines word for word and by position, so an added line goes after
// them.
std::vector<std::string> usageLines() {
    return {
        versionLine(),
        "Usage: lumak [project] [flags]",
        "  Network processing options:",
        "       --root <path>  network data storage root",
        "       --server       start scheduling server",
        "       --node         start processing node",
        "       --control <hostname>[:port]    specify control interface",
        "       --dispatch <hostname>[:port]   specify dispatch interface",
        "       --verbose      print network messages",
        "  Network node options:",
        "       --opencl_gpu_mask <mask>       set opencl device mask",
        "       --opencl_cpu_cores_inactive    set inactive core count",
        "       --absolute_paths {0,1}         set absolute paths option",
        "  Network server options:",
        "       --item_timeout <seconds>       take an item back from a node silent this long",
        "                                      (default 60, 0 never)",
        "  The server's ports ask for no login: anyone who can reach them can queue, pause and abort",
        "  work on the projects under the nodes' --root. Without a host, --control and --dispatch",
        "  listen on this computer's loopback interface only; name a host to serve other machines.",
    };
}

// The "%s" format keeps a percent sign in a line from being read as a conversion.
void printUsage() {
    for (const std::string& line : usageLines())
        std::printf("%s\n", line.c_str());
}
