#include "app/static_setup.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "scripting/enum_type.h"
#include "scripting/module.h"

namespace static_setup {
namespace {

// The module's own enumerations, their values ordered by integer.
std::vector<ScriptEnumType> fromModule() {
    std::vector<ScriptEnumType> types;
    for (const scripting::ModuleEnum& enumeration : scripting::moduleEnums()) {
        ScriptEnumType type{enumeration.type.name(), enumeration.type.doc(), {}};
        for (const scripting::EnumValueSpec& value : enumeration.values)
            type.members.push_back({value.name, value.value});
        std::stable_sort(
            type.members.begin(), type.members.end(),
            [](const ScriptEnumMember& a, const ScriptEnumMember& b) { return a.value < b.value; });
        types.push_back(std::move(type));
    }
    return types;
}

// Built before main: every run mode finds the table filled. The enumerations it reads are
// constant-initialised and their table is built on first use, so the order of static
// initialisation does not matter.
const std::vector<ScriptEnumType> enumTypes = fromModule();

}  // namespace

const std::vector<ScriptEnumType>& scriptEnumTypes() {
    return enumTypes;
}

}  // namespace static_setup
