/*
 * Checks the parser and the usage text through the public functions alone; number reading is
 * reached by way of the flags that take numbers. Tables of argument lists with expected fields
 * cover acceptance, refusal and clamping, and single checks cover a long mixed command line. The
 * last two tests compare the usage text with fixed lines, with what is really printed, and with
 * the phrases that warn about network access.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace command_line_test {

// One command line and the fields expected after it. The fields are checked for failing parses
// too, so a row also fixes what was stored before the parser stopped: with "-x" refused last, the
// project path and server flag before it remain.
struct CommandLineCase {
    std::vector<std::string> arguments;
    bool parses;
    std::string project;
    std::string root;
    bool server;
    bool node;
    // The default lets a row leave this out when nothing is refused, which includes the help rows:
    // they return false with no refused argument.
    std::string refused = "";
};

TEST(CommandLine, FlagsValuesAndTheProjectPath) {
    const CommandLineCase cases[] = {
        {{"lumak", "-h"}, false, "", "", false, false},
        {{"lumak", "p.lkx", "--help"}, false, "p.lkx", "", false, false},
        {{"lumak", "--root"}, false, "", "", false, false, "--root"},
        // A value flag takes the next argument whatever it is.
        {{"lumak", "--root", "--server"}, true, "", "--server", false, false},
        {{"lumak", "--server", "p.lkx"}, true, "", "", true, false},
        {{"lumak", "--server", "--node"}, true, "", "", true, true},
        {{"lumak", "p.lkx", "extra"}, true, "p.lkx", "", false, false},
        // A mistyped flag is refused, not opened as a project of that name.
        {{"lumak", "--unknown", "--node", "--root", "/data"}, false, "", "", false, false, "--unknown"},
        {{"lumak", "--Server"}, false, "", "", false, false, "--Server"},
        {{"lumak", "p.lkx", "--server", "-x"}, false, "p.lkx", "", true, false, "-x"},
        {{"lumak", "p.lkx", "--root"}, false, "p.lkx", "", false, false, "--root"},
        // "-" alone is no flag: a project path like any other.
        {{"lumak", "-"}, true, "-", "", false, false},
    };
    for (const CommandLineCase& c : cases) {
        // A new object for each row, because the parser does not reset the flags and one row's
        // server or node would show up in the next.
        CommandLineOptions options;
        // The last argument labels a failure, as the rows have no names.
        EXPECT_EQ(parseCommandLine(options, c.arguments), c.parses) << c.arguments.back();
        EXPECT_EQ(options.refused, c.refused) << c.arguments.back();
        EXPECT_EQ(options.programPath, "lumak");
        EXPECT_EQ(options.projectPath, c.project) << c.arguments.back();
        EXPECT_EQ(options.rootPath, c.root) << c.arguments.back();
        EXPECT_EQ(options.server, c.server) << c.arguments.back();
        EXPECT_EQ(options.node, c.node) << c.arguments.back();
    }

    CommandLineOptions options;
    ASSERT_TRUE(
        parseCommandLine(options, {"lumak", "--node", "--control", "10.0.0.1:6000", "--dispatch", "host",
                                   "--opencl_gpu_mask", "3x", "--absolute_paths", "no", "--verbose"}));
    EXPECT_EQ(options.controlAddress, "10.0.0.1:6000");
    EXPECT_EQ(options.dispatchAddress, "host");
    // "3x" counts as 3: reading stops at the first character that is no digit.
    EXPECT_EQ(options.openclDeviceMask, 3);
    EXPECT_TRUE(options.deviceMaskGiven);
    // "no" has no digits and reads as 0, the same as the default, so only the given flag shows
    // that the option was typed.
    EXPECT_EQ(options.absolutePaths, 0);
    EXPECT_TRUE(options.absolutePathsGiven);
    EXPECT_FALSE(options.inactiveCoresGiven);
    EXPECT_TRUE(options.verbose);
    EXPECT_FALSE(options.showVersion);
    EXPECT_EQ(options.itemTimeoutSeconds, -1) << "not given: the server's default";

    // The server's item time-out in whole seconds, 0 for never; a negative one is a typo.
    const struct {
        const char* value;
        bool parses;
        // Compared on refused rows as well. 2147483648 is one above INT32_MAX and is clamped to
        // it, not refused.
        std::int32_t seconds;
    } timeouts[] = {{"5", true, 5}, {"0", true, 0}, {"-1", false, -1}, {"2147483648", true, INT32_MAX}};
    for (const auto& t : timeouts) {
        CommandLineOptions server;
        EXPECT_EQ(parseCommandLine(server, {"lumak", "--server", "--item_timeout", t.value}), t.parses)
            << t.value;
        EXPECT_EQ(server.itemTimeoutSeconds, t.seconds) << t.value;
        EXPECT_EQ(server.refused, t.parses ? "" : "--item_timeout") << t.value;
    }
    // Reuses the options filled above. The parse switches showVersion on and leaves the earlier
    // flags as they were, so only this field is looked at.
    ASSERT_TRUE(parseCommandLine(options, {"lumak", "--version"}));
    EXPECT_TRUE(options.showVersion);
    EXPECT_EQ(versionLine(), usageLines()[0]);
}

// Numbers read as atoi reads them, clamped to 32 bits where atoi would overflow.
TEST(CommandLine, NumbersReadTheirLeadingDigitsAndClamp) {
    // The limits are tried on both sides: 2147483647 passes unchanged, 2147483648 and -2147483649
    // lie one step outside and are clamped. The twenty-digit number overflows even a 64-bit long,
    // so strtol limits it first.
    const struct {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"3", 3},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"-7", -7},
        {" 42", 42},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"99999999999999999999", INT32_MAX},
        {"-2147483649", INT32_MIN},
    };
    for (const auto& c : cases) {
        CommandLineOptions options;
        // The same text goes to all three number flags, which shows that they share one way of
        // reading. "-7" is accepted although it starts with a dash, because a value is never
        // tested as a flag.
        ASSERT_TRUE(
            parseCommandLine(options, {"lumak", "--opencl_gpu_mask", c.text, "--opencl_cpu_cores_inactive",
                                       c.text, "--absolute_paths", c.text}));
        EXPECT_EQ(options.openclDeviceMask, c.value) << c.text;
        EXPECT_EQ(options.inactiveCores, c.value) << c.text;
        EXPECT_EQ(options.absolutePaths, c.value) << c.text;
        EXPECT_TRUE(options.deviceMaskGiven && options.inactiveCoresGiven && options.absolutePathsGiven);
    }
}

TEST(CommandLine, TheUsageTextLinesAsPrinted) {
    const std::vector<std::string> golden = {
        "Velmoro Lumakorde Professional Edition version 1.1.6 build 2038",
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
    };
    const std::vector<std::string> lines = usageLines();
    // Stops the test if the text is too short, since the range below would otherwise run past the
    // end of lines.
    ASSERT_GE(lines.size(), golden.size());
    // Only the opening lines are fixed here; lines after them may change without failing this
    // comparison.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + golden.size()), golden);
    // Standard output is captured from here until GetCapturedStdout, so a failure message printed
    // in between would end up in the compared text.
    testing::internal::CaptureStdout();
    printUsage();
    std::string expected;
    for (const std::string& line : lines)
        expected += line + "\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}

TEST(CommandLine, TheUsageTextSaysWhoCanReachTheServer) {
    const std::vector<std::string> lines = usageLines();
    ASSERT_GE(lines.size(), 13u);
    EXPECT_EQ(lines[0], "Velmoro Lumakorde Professional Edition version 1.1.6 build 2038");
    EXPECT_EQ(lines[12], "       --absolute_paths {0,1}         set absolute paths option");
    std::string rest;
    // Starts after the fixed lines and joins the rest, so the searches do not depend on which line
    // holds a phrase.
    for (std::size_t i = 13; i < lines.size(); ++i)
        rest += lines[i] + " ";
    EXPECT_NE(rest.find("anyone who can reach them can queue"), std::string::npos);
    EXPECT_NE(rest.find("loopback"), std::string::npos);
}

}  // namespace command_line_test
