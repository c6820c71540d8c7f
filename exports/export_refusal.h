// The refusal of an import or export task: one line on standard output, where the tasks print
// their progress, and false as the task's result.
#pragma once

#include <iostream>
#include <string>

inline bool refuseExport(const std::string& line) {
    std::cout << line << std::endl;
    return false;
}
