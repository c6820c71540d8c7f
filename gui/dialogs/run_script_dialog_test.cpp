// The argument line split as a script's sys.argv, the empty path refused, and the last run
// remembered.
#include "gui/dialogs/run_script_dialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>

#include "gui/dialogs/processing_dialogs_test_util.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/shell_test_application.h"

namespace run_script_dialog_test {

using Arguments = std::vector<std::string>;

TEST(RunScriptDialog, SplitArgumentsQuotesAndCollapsesBlanks) {
    const struct {
        const char* line;
        Arguments arguments;
    } cases[] = {
        {"a \"b c\" d", {"a", "b c", "d"}},
        {"x\\\"y", {"x\"y"}},
        {"x\"\"y", {"xy"}},
        {"   a  \t b \r\n ", {"a", "b"}},
        {"", {}},
        {"\"\"", {}},
        {"a\\b \"c\\\"d e\"", {"a\\b", "c\"d e"}},
        {"\xc3\xa9t\xc3\xa9 \xa0x", {"\xc3\xa9t\xc3\xa9", "\xa0x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run_script_dialog::splitArguments(c.line), c.arguments);
    }
}

TEST(RunScriptDialog, AnEmptyPathIsRefusedAndTheLastRunComesBack) {
    shell_test::application();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    {
        RunScriptDialog dialog(&settings);
        dialog.show();
        EXPECT_TRUE(dialog.editPath->text().isEmpty());
        dialog.editArgs->setText("one two");
        ScriptedDialogs boxes;
        dialog.accept();
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, "Please select valid script file");
        EXPECT_EQ(boxes.boxes[0].title, "Velmoro Lumakorde");
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_FALSE(settings.contains("main/script_args"));

        // A path with spaces stays whole, and is not checked: running it is the job.
        dialog.editPath->setText("/no such/dir/my script.py");
        dialog.editArgs->setText("one \"two three\"");
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.scriptPath, "/no such/dir/my script.py");
        EXPECT_EQ(dialog.arguments, (Arguments{"/no such/dir/my script.py", "one", "two three"}));
    }
    RunScriptDialog reopened(&settings);
    reopened.show();
    EXPECT_EQ(reopened.editPath->text(), "/no such/dir/my script.py");
    EXPECT_EQ(reopened.editArgs->text(), "one \"two three\"");
    processing_dialogs_test::expectScreenshot(reopened, "run_script_dialog.png");
    // Cancel stores nothing and leaves the members empty.
    reopened.editArgs->setText("changed");
    reopened.reject();
    EXPECT_TRUE(reopened.arguments.empty());
    EXPECT_EQ(settings.value("main/script_args").toString(), "one \"two three\"");
}

}  // namespace run_script_dialog_test
