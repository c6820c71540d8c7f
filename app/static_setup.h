// The scripting enum types that exist before main in every run mode, taken from the scripting
// module's own enumerations: each qualified name and doc text, and the members the module adds
// to it with their values, listed by value.
#pragma once

#include <vector>

namespace static_setup {

struct ScriptEnumMember {
    const char* name;
    int value;
};

struct ScriptEnumType {
    const char* name;
    const char* doc;
    std::vector<ScriptEnumMember> members;
};

// The thirteen types, built during static initialisation.
const std::vector<ScriptEnumType>& scriptEnumTypes();

}  // namespace static_setup
