// Host callbacks and a console handler that stand in for the application in tests of the module:
// no dialog opens, texts and calls are recorded, prompts answer as told (or as cancelled), a model
// view can be opened, menu items keep their actions to be triggered, and one call can be made to
// fail natively.
// Header-only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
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
    // The next consoleText, clearConsole or gpuMask throws std::runtime_error.
    bool failNext = false;

    // Each prompt, message and menu call: its name and its arguments as texts.
    std::vector<std::vector<std::string>> calls;
    // What the prompts answer: the number, text or system text (a coordinate system prompt), the
    // files of the many-files chooser; no answer is a cancelled dialog.
    std::optional<std::string> answer;
    std::vector<std::string> files;
    // The model view's viewpoint; none while no model view is open.
    std::optional<Viewpoint> view;
    // The menu items made, in order: path, shortcut and the action the item shares.
    struct MenuItem {
        std::string path;
        std::string shortcut;
        std::shared_ptr<PyAction> action;
    };
    std::vector<MenuItem> menuItems;
    unsigned mask = 0;
    int coresInactive = 0;

    int getInt(const std::string& label, int value) override {
        calls.push_back({"getInt", label, std::to_string(value)});
        return answer ? std::stoi(*answer) : value;
    }
    double getFloat(const std::string& label, double value) override {
        calls.push_back({"getFloat", label, std::to_string(value)});
        return answer ? std::stod(*answer) : value;
    }
    std::string getString(const std::string& label, const std::string& value) override {
        calls.push_back({"getString", label, value});
        return answer.value_or(std::string());
    }
    CoordinateSystem getCoordinateSystem(const std::string& label, const CoordinateSystem& value) override {
        calls.push_back({"getCoordinateSystem", label, value.authority()});
        return answer ? CoordinateSystem::fromString(*answer) : CoordinateSystem();
    }
    std::string getOpenFileName(const std::string& hint) override { return chosen("getOpenFileName", hint); }
    std::vector<std::string> getOpenFileNames(const std::string& hint) override {
        calls.push_back({"getOpenFileNames", hint});
        return files;
    }
    std::string getSaveFileName(const std::string& hint) override { return chosen("getSaveFileName", hint); }
    std::string getExistingDirectory(const std::string& hint) override {
        return chosen("getExistingDirectory", hint);
    }
    void messageBox(const std::string& message) override { calls.push_back({"messageBox", message}); }
    bool viewpoint(Viewpoint& viewpoint) override {
        if (view)
            viewpoint = *view;
        return view.has_value();
    }
    bool setViewpoint(const Viewpoint& viewpoint) override {
        if (view)
            view = viewpoint;
        return view.has_value();
    }
    std::string consoleText() override {
        failIfAsked();
        return console;
    }
    void clearConsole() override {
        failIfAsked();
        console.clear();
    }
    unsigned gpuMask() override {
        failIfAsked();
        return mask;
    }
    void setGpuMask(unsigned value) override { mask = value; }
    int cpuCoresInactive() override { return coresInactive; }
    void setCpuCoresInactive(int count) override { coresInactive = count; }
    std::shared_ptr<Workspace> document() override { return nullptr; }
    void setDocument(const std::shared_ptr<Workspace>&) override {}
    std::string version() override { return "1.1.6"; }
    bool runWithProgress(const std::function<bool(ProgressCallback*)>& work) override {
        return work(nullptr);
    }
    void update() override {}
    void quit() override {}
    void addMenuItem(std::shared_ptr<PyAction> action, const std::string& path,
                     const std::string& shortcut) override {
        calls.push_back({"addMenuItem", path, shortcut});
        menuItems.push_back({path, shortcut, std::move(action)});
    }
    void addMenuSeparator(const std::string& path) override { calls.push_back({"addMenuSeparator", path}); }

private:
    std::string chosen(const char* name, const std::string& hint) {
        calls.push_back({name, hint});
        return answer.value_or(std::string());
    }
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
