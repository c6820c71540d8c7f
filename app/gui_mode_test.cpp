#include "app/gui_mode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "document/temp_folder_test_util.h"

namespace gui_mode_test {

// The Unicode list replaces the 8-bit texts: a path outside any 8-bit code page arrives whole.
TEST(GuiMode, TheQtArgumentsCarryANonAsciiProjectPath) {
    CommandLineOptions options;
    const QString project = QString::fromUtf8("/data/Mönstree 樹/ŝtono.lkx");
    ASSERT_TRUE(parseQtArguments(
        options, {QStringLiteral("lumak"), project, QStringLiteral("--root"), QString::fromUtf8("/rädix")}));
    EXPECT_EQ(options.projectPath, "/data/M\xc3\xb6nstree \xe6\xa8\xb9/\xc5\x9dtono.lkx");
    EXPECT_EQ(options.rootPath,
              "/r\xc3\xa4"
              "dix");
    EXPECT_FALSE(parseQtArguments(options, {QStringLiteral("lumak"), QStringLiteral("--root")}));
    EXPECT_FALSE(isOwnConsole());
}

class GuiModeScripts : public TempFolderTest {};

TEST_F(GuiModeScripts, StartUpScriptsRunByFolderThenByNameWithoutCase) {
    const std::string first = path("program");
    const std::string second = path("data");
    std::filesystem::create_directories(first);
    std::filesystem::create_directories(second + "/sub.py");
    for (const std::string& file : {first + "/b.py", first + "/A.pyc", first + "/a.py", first + "/c.txt",
                                    first + "/.hidden.py", second + "/Z.py", second + "/y.PY"})
        std::ofstream(file) << "\n";
    std::filesystem::create_symlink(first + "/b.py", second + "/link.py");
    const std::vector<std::string> expected = {first + "/.hidden.py", first + "/a.py",  first + "/A.pyc",
                                               first + "/b.py",       second + "/y.PY", second + "/Z.py"};
    EXPECT_EQ(gui_mode::startupScripts({path("missing"), first, "", second}), expected);
}

}  // namespace gui_mode_test
