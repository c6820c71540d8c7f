// The program's command line: an optional project path first, then flags, and the usage text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CommandLineOptions {
    std::string programPath;
    std::string projectPath;
    std::string rootPath;
    std::string controlAddress;
    std::string dispatchAddress;
    bool server = false;
    bool node = false;
    bool verbose = false;
    std::int32_t openclDeviceMask = 0;
    std::int32_t inactiveCores = 0;
    std::int32_t absolutePaths = 0;
    bool deviceMaskGiven = false;
    bool inactiveCoresGiven = false;
    bool absolutePathsGiven = false;
    // --item_timeout: the server takes an item back from a node silent this many seconds (0
    // never); negative when not given, which keeps DispatchServer::kDefaultItemTimeoutMs.
    std::int32_t itemTimeoutSeconds = -1;
    // --version: the program prints its version and ends.
    bool showVersion = false;
    // The argument that made the command line unusable: an option the program does not know, or
    // a value flag without its value. Empty when the parse succeeded or asked for the usage text.
    std::string refused;
};

// Fills options from the arguments (index 0 the program). Flags compare whole and exactly; a
// value flag takes the next argument whatever it looks like. False for -h or --help (the usage
// text), and for an argument that starts with "-" and is no flag or a value flag without its
// value, which it leaves in options.refused (the usage text, and an error). Any other argument is
// the project path at index 1 and ignored later on.
bool parseCommandLine(CommandLineOptions& options, const std::vector<std::string>& arguments);
bool parseArguments(CommandLineOptions& options, int argc, char** argv);

// The program's name and version, the first line of the usage text.
std::string versionLine();
// The usage text, one line each, as printUsage writes it.
std::vector<std::string> usageLines();
void printUsage();
