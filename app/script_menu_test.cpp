// A script's menu item on the program's own interpreter: made through an Application object the
// script then drops, the item still runs the script's function when triggered; the function fills
// a region and lists the OpenCL devices (the CPU device admitted through the loader's test
// switch). An error raised by another item's function is printed and leaves nothing pending.
// The interpreter starts once per process, so the run happens in a fresh process of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "gui/shell/py_handler.h"
#include "gui/shell/shell_test_application.h"
#include "processing/dense/ocl_engine/ocl_test_support.h"
#include "scripting/extension/fake_py_handler.h"
#include "scripting/py_interpreter.h"
#include "scripting/py_ref.h"

namespace {

// Stand-in host callbacks whose menu items are real ones on a menu bar, as the window makes them.
class MenuBarHandler : public scripting_testing::FakePyHandler {
public:
    QMenuBar bar;
    void addMenuItem(std::shared_ptr<PyAction> action, const std::string& path,
                     const std::string& shortcut) override {
        script_menus::addMenuItem(&bar, &bar, std::move(action), QString::fromStdString(path),
                                  QString::fromStdString(shortcut));
    }
};

// Runs statements in the main module; the error's type and text, empty when they ran.
std::string run(const std::string& code) {
    PyObject* main = PyImport_AddModule("__main__");
    PyObject* globals = PyModule_GetDict(main);
    PyRef result(PyRun_String(code.c_str(), Py_file_input, globals, globals));
    if (result)
        return std::string();
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyRef typeRef(type), valueRef(value), tracebackRef(traceback);
    PyRef text(value ? PyObject_Str(value) : nullptr);
    std::string message = reinterpret_cast<PyTypeObject*>(type)->tp_name;
    if (text)
        message += std::string(": ") + PyUnicode_AsUTF8(text.get());
    return message;
}

// The whole run; each failed check is printed to standard error and fails the exit status.
void runMenuScript() {
    int failures = 0;
    auto check = [&](bool passed, const std::string& what) {
        if (!passed) {
            std::cerr << "FAILED: " << what << std::endl;
            ++failures;
        }
    };
    shell_test::application();
    std::ostringstream out;
    std::ostringstream err;
    PyInterpreter interpreter(out, err);
    auto handler = std::make_shared<MenuBarHandler>();
    interpreter.setProgramName("/nonexistent/lumak");
    interpreter.setPythonHome("/nonexistent/python/");
    interpreter.setHandler(handler);
    interpreter.initialize();
    admitCpuDevicesForTests(true);
    const std::string made =
        run("import gc\n"
            "import Lumakorde\n"
            "results = {}\n"
            "def act():\n"
            "    region = Lumakorde.Region()\n"
            "    region.center = (1, 2, 3)\n"
            "    region.rot = [[0, 1, 0], [-1, 0, 0], [0, 0, 1]]\n"
            "    results['region'] = (list(region.center), region.rot[1, 0])\n"
            "    results['devices'] = Lumakorde.app.enumOpenCLDevices()\n"
            "    print('devices', [d['name'] for d in results['devices']])\n"
            "def broken():\n"
            "    raise ValueError('broken action')\n"
            "Lumakorde.Application().addMenuItem('Scripts/Tools/Run', act, 'Ctrl+Shift+R')\n"
            "Lumakorde.Application().addMenuItem('Scripts/Broken', broken)\n"
            "del act, broken\n"
            "gc.collect()\n");
    check(made.empty(), "script: " + made);
    QMenu* scripts = findSubmenu(&handler->bar, QStringLiteral("Scripts"));
    QMenu* tools = findSubmenu(scripts, QStringLiteral("Tools"));
    check(scripts && tools && tools->actions().size() == 1, "menus Scripts and Tools with one item");
    if (tools && !tools->actions().isEmpty()) {
        QAction* item = tools->actions().front();
        check(item->shortcut() == QKeySequence("Ctrl+Shift+R"), "shortcut");
        item->trigger();
    }
    admitCpuDevicesForTests(false);
    const std::string read =
        run("assert results['region'] == ([1.0, 2.0, 3.0], 1.0), results\n"
            "assert results['devices'], 'no device'\n"
            "for d in results['devices']:\n"
            "    assert d['name'] and d['compute_units'] > 0 and d['mem_size'] > 0, d\n");
    check(read.empty(), "results: " + read + " / " + out.str() + err.str());
    check(out.str().find("devices [") != std::string::npos, "printed devices: " + out.str());
    QAction* broken = scripts ? scripts->actions().back() : nullptr;
    check(broken && broken->text() == "Broken", "second item");
    if (broken)
        broken->trigger();
    check(!PyErr_Occurred(), "no error pending after the broken item");
    check(err.str().find("ValueError: broken action") != std::string::npos, "printed error: " + err.str());
    check(run("assert Lumakorde.app.getInt() == 0\n").empty(), "a later call");
    std::cerr << (failures ? "menu script failed" : "menu script passed") << std::endl;
    std::_Exit(failures ? 1 : 0);
}

TEST(ScriptMenuDeathTest, AScriptMenuItemRunsItsFunctionAfterItsApplicationObjectIsGone) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runMenuScript(), testing::ExitedWithCode(0), "menu script passed");
}

}  // namespace
