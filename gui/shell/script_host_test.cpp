#include "gui/shell/script_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "document/temp_folder_test_util.h"
#include "foundation/utf8.h"
#include "gui/shell/script_host_test_util.h"

namespace script_host_test {

using script_host_testing::RecordingScriptHost;

// Standard output written while it lives.
class CapturedOutput {
public:
    CapturedOutput() : previous_(std::cout.rdbuf(text_.rdbuf())) {}
    ~CapturedOutput() { std::cout.rdbuf(previous_); }
    std::string text() const { return text_.str(); }

private:
    std::ostringstream text_;
    std::streambuf* previous_;
};

class ScriptHostTest : public TempFolderTest {
protected:
    std::string script(const std::string& name) {
        const std::string file = path(name);
        std::filesystem::create_directories(std::filesystem::u8path(file).parent_path());
        std::ofstream(std::filesystem::u8path(file)) << "print('x')\n";
        return file;
    }
};

TEST_F(ScriptHostTest, RunsCheckTheArgumentsAndTheFileBeforeTheInterpreter) {
    const std::string plain = script("plain.py");
    const std::string nonAscii = script("Skripte \xc3\xa4\xe6\xa8\xb9/\xc5\x9dtart.py");
    const std::string missing = path("missing.py");
    std::filesystem::create_directories(path("folder.py"));
    struct Case {
        std::string path;
        std::vector<std::string> arguments;
        bool result;
        std::string printed;
        std::string recorded;  // the run's record line, empty when nothing ran
    } cases[] = {
        // An empty list runs nothing and says nothing, even for a file that exists.
        {plain, {}, false, "", ""},
        {plain, {plain}, true, "", "run " + plain + " " + plain},
        {plain, {plain, "a b", "-c"}, true, "", "run " + plain + " " + plain + "|a b|-c"},
        {nonAscii, {nonAscii}, true, "", "run " + nonAscii + " " + nonAscii},
        // The path as given, unchanged, in the message.
        {missing, {missing}, false, "Can't open script: " + missing + "\n", ""},
        {path("folder.py"), {path("folder.py")}, false, "Can't open script: " + path("folder.py") + "\n", ""},
        {"", {"x"}, false, "Can't open script: \n", ""},
    };
    for (const Case& c : cases) {
        RecordingScriptHost host;
        CapturedOutput output;
        EXPECT_EQ(host.runScript(c.path, c.arguments), c.result) << c.path;
        EXPECT_EQ(output.text(), c.printed) << c.path;
        EXPECT_EQ(host.record,
                  c.recorded.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.recorded})
            << c.path;
    }
    // runScriptFile: the path is the whole argument list.
    RecordingScriptHost host;
    EXPECT_TRUE(host.runScriptFile(nonAscii));
    EXPECT_EQ(host.record, std::vector<std::string>{"run " + nonAscii + " " + nonAscii});
}

TEST_F(ScriptHostTest, TheStartSettingsFixAnIsolatedSearchPath) {
    struct Case {
        std::string home;
        std::string program;
        std::vector<std::string> expected;
    } cases[] = {
        {"/opt/lumak/python/",
         "/opt/lumak/lumak",
         {"/opt/lumak", "/opt/lumak/python/lib/python311.zip", "/opt/lumak/python/lib/python3.11",
          "/opt/lumak/python/lib/python3.11/lib-dynload"}},
        {"/", "/lumak", {"/", "/lib/python311.zip", "/lib/python3.11", "/lib/python3.11/lib-dynload"}},
        // A relative program is placed now, not left to follow the current folder.
        {"", "bin/lumak", {utf8::currentPath() + "/bin"}},
        {"", "", {}},
        {"/h\xc3\xb6me",
         "",
         {"/h\xc3\xb6me/lib/python311.zip", "/h\xc3\xb6me/lib/python3.11",
          "/h\xc3\xb6me/lib/python3.11/lib-dynload"}},
    };
    for (const Case& c : cases) {
        const InterpreterSetup setup =
            script_host::interpreterSetup(utf8::toWide(c.home), utf8::toWide(c.program));
        std::vector<std::string> paths;
        for (const std::wstring& entry : setup.moduleSearchPath) {
            paths.push_back(utf8::wideToUtf8(entry));
            EXPECT_FALSE(utf8::isRelativePath(paths.back())) << paths.back();
        }
        EXPECT_EQ(paths, c.expected) << c.program;
        EXPECT_EQ(setup.argv, std::vector<std::wstring>{utf8::toWide(c.program)});
        EXPECT_TRUE(setup.ignoreEnvironment);
    }

    // The host starts once with its stored settings, and running scripts of other folders leaves
    // the search path as it started: no script folder, no current folder.
    RecordingScriptHost host;
    host.setPythonHome("/opt/lumak/python/");
    host.setProgramName("/opt/lumak/lumak");
    host.initialize();
    host.initialize();
    EXPECT_EQ(host.record, (std::vector<std::string>{"setPythonHome /opt/lumak/python/",
                                                     "setProgramName /opt/lumak/lumak", "initialize"}));
    EXPECT_EQ(host.setup.builtinModule, "Lumakorde");
    EXPECT_EQ(host.setup.startStatement, "import Lumakorde");
    EXPECT_TRUE(host.runScriptFile(script("one/a.py")));
    EXPECT_TRUE(host.runScriptFile(script("two/b.py")));
    ASSERT_EQ(host.searchPathAtRun.size(), 2u);
    for (const auto& searched : host.searchPathAtRun)
        EXPECT_EQ(searched, host.setup.moduleSearchPath);
}

TEST_F(ScriptHostTest, ConsoleHooksByNameAndTheNullHostSaysOnce) {
    RecordingScriptHost host;
    EXPECT_FALSE(host.consoleInit(nullptr));
    EXPECT_FALSE(host.consoleExecute(nullptr));
    EXPECT_FALSE(host.consoleAutocomplete(nullptr));
    EXPECT_EQ(host.record,
              (std::vector<std::string>{"console init", "console execute", "console autocomplete"}));

    NullScriptHost none;
    const std::string file = script("a.py");
    CapturedOutput output;
    none.initialize();
    EXPECT_EQ(output.text(), "");
    EXPECT_FALSE(none.runScript(file, {}));
    EXPECT_EQ(output.text(), "");
    EXPECT_EQ(none.createConsole(nullptr), nullptr);
    EXPECT_FALSE(none.runScriptFile(file));
    EXPECT_FALSE(none.consoleExecute(nullptr));
    EXPECT_FALSE(none.runScriptFile(file));
    EXPECT_FALSE(none.runScriptFile(path("missing.py")));
    EXPECT_EQ(output.text(), "Scripting is not available\nCan't open script: " + path("missing.py") + "\n");
}

TEST(ScriptArguments, ThePathWholeThenTheLineSplitOutsideQuotes) {
    using List = std::vector<std::string>;
    const std::string path = "/my scripts/a b.py";
    const struct {
        const char* line;
        List arguments;
    } cases[] = {
        {"", {path}},
        {"   \t ", {path}},
        {"a \"b c\" d", {path, "a", "b c", "d"}},
        {"x\\\"y", {path, "x\"y"}},
        {"x\"\"y", {path, "xy"}},
        {"\"\" a", {path, "a"}},
        {"  a \t\n\v\f\r b  ", {path, "a", "b"}},
        {"a\\b \"in \\ quotes\"", {path, "a\\b", "in \\ quotes"}},
        {"\"unclosed quote", {path, "unclosed quote"}},
        {"\xc3\xa4\xa0"
         "b",
         {path,
          "\xc3\xa4\xa0"
          "b"}},  // bytes from 0x80 up are never white space
    };
    for (const auto& c : cases)
        EXPECT_EQ(script_host::scriptArguments(path, c.line), c.arguments) << c.line;
}

}  // namespace script_host_test
