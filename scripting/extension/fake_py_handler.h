// Host callbacks and a console handler that stand in for the application in tests of the module:
// no dialog opens, texts and calls are recorded, and one call can be made to fail natively.
// Header-only.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/tie_points/viewpoint.h"
#include "gui/shell/py_handler.h"
#include "gui/shell/script_host.h"

namespace scripting_testing {

class FakePyHandler : public PyHandler {
public:
    // The console pane's text; clearConsole empties it.
    std::string console;
    // The next consoleText or clearConsole throws std::runtime_error.
    bool failNext = false;

    int getInt(const std::string&, int value) override { return value; }
    double getFloat(const std::string&, double value) override { return value; }
    std::string getString(const std::string&, const std::string&) override { return std::string(); }
    CoordinateSystem getCoordinateSystem(const std::string&, const CoordinateSystem&) override {
        return CoordinateSystem();
    }
    std::string getOpenFileName(const std::string&) override { return std::string(); }
    std::vector<std::string> getOpenFileNames(const std::string&) override { return {}; }
    std::string getSaveFileName(const std::string&) override { return std::string(); }
    std::string getExistingDirectory(const std::string&) override { return std::string(); }
    void messageBox(const std::string&) override {}
    bool viewpoint(Viewpoint&) override { return false; }
    bool setViewpoint(const Viewpoint&) override { return false; }
    std::string consoleText() override {
        failIfAsked();
        return console;
    }
    void clearConsole() override {
        failIfAsked();
        console.clear();
    }
    unsigned gpuMask() override { return 0; }
    void setGpuMask(unsigned) override {}
    int cpuCoresInactive() override { return 0; }
    void setCpuCoresInactive(int) override {}
    std::shared_ptr<Workspace> document() override { return nullptr; }
    void setDocument(const std::shared_ptr<Workspace>&) override {}
    std::string version() override { return "1.1.6"; }
    bool runWithProgress(const std::function<bool(ProgressCallback*)>& work) override {
        return work(nullptr);
    }
    void update() override {}
    void quit() override {}
    void addMenuItem(PyAction*, const std::string&, const std::string&) override {}
    void addMenuSeparator(const std::string&) override {}

private:
    void failIfAsked() {
        if (failNext) {
            failNext = false;
            throw std::runtime_error("host callback failed");
        }
    }
};

// Records what a console object appends and keeps its prompt, command and cursor.
class RecordingConsoleHandler : public PyConsoleHandler {
public:
    std::vector<std::pair<std::string, int>> log;
    std::string promptText;
    std::string commandText;
    int cursorOffset = 0;

    void append(const std::string& text, int kind) override { log.emplace_back(text, kind); }
    void setPrompt(const std::string& text) override { promptText = text; }
    std::string prompt() override { return promptText; }
    void setCommand(const std::string& text) override { commandText = text; }
    std::string command() override { return commandText; }
    void setCursor(int offset) override { cursorOffset = offset; }
    int cursor() override { return cursorOffset; }
};

}  // namespace scripting_testing
