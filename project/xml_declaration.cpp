/*
 * Checks an XML tree against rules written as text, one rule per line. The constructor parses the
 * lines and links each child entry to its rule; a malformed declaration throws std::logic_error.
 * Checker then walks the tree, tests attributes, text and children of an element against its rule,
 * and collects ids and references, which are matched when their scope closes or after the walk.
 * Faults travel as strings, with an empty one meaning none. Given a LeftOut map, a fault in an
 * element under an item rule is filed there and the walk goes on; a reader learns of it through
 * noteIfLeftOut while a LeftOutScope stands.
 */
#include "project/xml_declaration.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <stdexcept>
#include <unordered_set>
#include <utility>
#include <vector>

// The parsed rules; named, not file-local, since XmlDeclaration::Rules holds them.
namespace xml_declaration_rules {

// Text accepts anything and Name anything but an empty value. The others must read through the
// XMLDocument parser of their kind, UInt and Positive through parseInt with a lower bound of 0 and
// 1.
enum class Type { Text, Name, Int, UInt, Positive, UInt64, Finite, Double, Bool };

// One "@" entry of a rule. Without a type or a word list it stays Text, so its value is not
// judged.
struct Attribute {
    std::string name;
    Type type = Type::Text;
    bool required = false;
    std::string key;                 // the id space whose ids it gives
    std::string ref;                 // the id space whose ids it names
    size_t group = 0;                // attributes of one group (1 and up) are given all together or none
    std::vector<std::string> words;  // the values it may take; any when empty
    bool alwaysChecked = false;      // its value is checked also where values are the reader's
    size_t count = 1;                // values in the one attribute
};

// One child entry of a rule. The limits start as exactly one, which is what an entry without a
// suffix means.
struct Child {
    std::string tag;
    // Equal to the tag unless the entry reads "tag=rule", which lets the same tag follow different
    // rules under different parents.
    std::string ruleName;
    // Index into the list of rules, filled in by the constructor once all lines are parsed; until
    // then the 0 means nothing.
    size_t rule = 0;
    size_t least = 1;
    size_t most = 1;
};

// What one element may hold. An element gets its rule through its parent's child entry, not by a
// search for its own name.
struct Rule {
    std::string name;
    std::vector<Attribute> attributes;
    std::vector<Child> children;
    bool text = false;
    Type textType = Type::Text;
    size_t textCount = 1;  // 0: any number
    // Id spaces that start afresh inside each element of this rule, so the same id may come back
    // under a sibling.
    std::vector<std::string> scopes;
    // Attributes the rule does not list are then accepted unread; listed ones are checked as
    // usual.
    bool openAttributes = false;
    bool item = false;  // its reader leaves it out on a fault
};

}  // namespace xml_declaration_rules

namespace {

using namespace xml_declaration_rules;

// The four characters XML counts as white space; unlike std::isspace this does not depend on the
// locale.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The line is passed along for the message alone. An empty spelling, as in "x:" or "x:3", is
// unknown too and throws.
Type typeOf(const std::string& spelling, const std::string& line) {
    static const std::map<std::string, Type> kTypes = {
        {"s", Type::Text},   {"n", Type::Name},     {"i", Type::Int},
        {"u", Type::UInt},   {"p", Type::Positive}, {"l", Type::UInt64},
        {"f", Type::Finite}, {"d", Type::Double},   {"b", Type::Bool}};
    const auto found = kTypes.find(spelling);
    if (found == kTypes.end())
        throw std::logic_error("XML declaration: unknown type \"" + spelling + "\" in: " + line);
    return found->second;
}

// Empty parts are dropped, so "a,,b" gives two parts and blank lines of a declaration vanish.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

// Takes the marks off from the end, so their order is fixed: name, type or words, "!", "$", then
// the id spaces. For example "id:u!#camera" gives key "camera", then required, then type UInt, and
// leaves the name "id". With "$" before "!" the "$" would remain in the type and throw.
Attribute parseAttribute(std::string item, const std::string& line) {
    Attribute attribute;
    // The id space marks last: "#space" then "&space", in either order.
    for (size_t mark; (mark = item.find_last_of("#&")) != std::string::npos; item.erase(mark))
        (item[mark] == '#' ? attribute.key : attribute.ref) = item.substr(mark + 1);
    if (!item.empty() && item.back() == '$') {
        attribute.alwaysChecked = true;
        item.pop_back();
    }
    if (!item.empty() && item.back() == '!') {
        attribute.required = true;
        item.pop_back();
    }
    const size_t colon = item.find(':');
    // Has to be tested before the plain type, or "=a|b" would be looked up as a type and throw.
    if (colon != std::string::npos && item.compare(colon, 2, ":=") == 0) {
        attribute.words = split(item.substr(colon + 2), '|');
        item.erase(colon);
    } else if (colon != std::string::npos) {
        // A count after the type: a list of that many values in the one attribute.
        size_t digits = item.size();
        // Runs back over the digits at the end: in "x:d3" it stops after "d", so the type is
        // Double and the count 3. Without digits the count stays 1.
        while (digits > colon + 1 && item[digits - 1] >= '0' && item[digits - 1] <= '9')
            --digits;
        attribute.type = typeOf(item.substr(colon + 1, digits - colon - 1), line);
        if (digits < item.size())
            attribute.count = size_t(std::stoul(item.substr(digits)));
        item.erase(colon);
    }
    attribute.name = item;
    if (attribute.name.empty())
        throw std::logic_error("XML declaration: an attribute without a name in: " + line);
    return attribute;
}

// The item comes from a stream extraction and so has at least one character, which back() needs.
Child parseChild(std::string item) {
    Child child;
    const char last = item.back();
    if (last == '?' || last == '*' || last == '+') {
        // "a?" allows 0 to 1, "a*" 0 or more, "a+" 1 or more. SIZE_MAX serves as no upper limit,
        // since a count cannot exceed it.
        child.least = last == '+' ? 1 : 0;
        child.most = last == '?' ? 1 : SIZE_MAX;
        item.pop_back();
    }
    // Searched after the suffix is gone: "part=piece*" gives the tag "part" and the rule "piece".
    const size_t equals = item.find('=');
    child.tag = item.substr(0, equals);
    child.ruleName = equals == std::string::npos ? child.tag : item.substr(equals + 1);
    return child;
}

Rule parseRule(const std::string& line) {
    // The first colon ends the rule's name; later ones belong to attribute types such as "id:u".
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0)
        throw std::logic_error("XML declaration: a rule without a name in: " + line);
    Rule rule;
    rule.name = line.substr(0, colon);
    // Items end at white space, so a group must be written without blanks: "@(x, y)" would break
    // into two items and throw for want of ")".
    std::istringstream items(line.substr(colon + 1));
    std::string item;
    size_t groups = 0;
    while (items >> item) {
        // Must come before the plain "@" case, which would match a group as well.
        if (item.compare(0, 2, "@(") == 0) {
            const size_t close = item.find(')');
            if (close == std::string::npos)
                throw std::logic_error("XML declaration: an attribute group without ')' in: " + line);
            // Numbering starts at 1 because 0 marks an attribute outside any group.
            const size_t group = ++groups;
            for (const std::string& name : split(item.substr(2, close - 2), ',')) {
                // What follows the ")" is applied to every name: "@(x,y):d" is parsed as "x:d" and
                // "y:d", both in the same group.
                rule.attributes.push_back(parseAttribute(name + item.substr(close + 1), line));
                rule.attributes.back().group = group;
            }
        } else if (item[0] == '@') {
            rule.attributes.push_back(parseAttribute(item.substr(1), line));
        } else if (item[0] == '%') {
            rule.text = true;
            size_t end = 1;
            // Splits the type letters from the count: "%d3" means three Doubles, "%d*" any number
            // of them and "%d" one.
            while (end < item.size() && (item[end] < '0' || item[end] > '9') && item[end] != '*')
                ++end;
            rule.textType = typeOf(item.substr(1, end - 1), line);
            const std::string count = item.substr(end);
            rule.textCount = count.empty() ? 1 : count == "*" ? 0 : size_t(std::stoul(count));
        } else if (item[0] == '^') {
            rule.scopes = split(item.substr(1), ',');
        } else if (item == "~") {
            rule.openAttributes = true;
        } else if (item == "-") {
            rule.item = true;
        } else {
            rule.children.push_back(parseChild(item));
        }
    }
    return rule;
}

const char* typeWords(Type type) {
    switch (type) {
        case Type::UInt:
            return "a non-negative integer";
        case Type::UInt64:
            return "a non-negative integer";
        case Type::Positive:
            return "a positive integer";
        default:
            return "a number";
    }
}

// Where a fault lies: an element, or one of its attributes. Spelled out only for a fault, so
// that a file that conforms costs no text.
struct Place {
    // Points into the checked tree, as does the attribute name. References keep their place until
    // their scope closes, so the tree must not change during a check.
    const XMLDocument::Node* node;
    const std::string* attribute = nullptr;

    std::string words() const {
        return "element " + node->name + (attribute ? ", attribute " + *attribute : std::string());
    }
};

// Why the value does not read as the type, in ValueCheck's words; empty when it does.
std::string valueFault(const std::string& value, Type type, const Place& place) {
    if (type == Type::Text)
        return std::string();
    // Has to exist before the parse calls below: their results are dropped or merely compared, and
    // a failure is learned from this object alone.
    XMLDocument::ValueCheck check;
    const auto fault = [&](const char* what) {
        return place.words() + ": \"" + value.substr(0, 64) + "\" is not " + what;
    };
    switch (type) {
        case Type::Name:
            if (value.empty())
                return fault("a name");
            break;
        case Type::Int:
            XMLDocument::parseInt(value);
            break;
        case Type::UInt:
            // The parse must run before failed() is asked, which the left-to-right order of &&
            // ensures. A value that is no integer at all is not reported here but below, with the
            // parser's own reason.
            if (XMLDocument::parseInt(value) < 0 && !check.failed())
                return fault(typeWords(type));
            break;
        case Type::Positive:
            if (XMLDocument::parseInt(value) <= 0 && !check.failed())
                return fault(typeWords(type));
            break;
        case Type::UInt64:
            XMLDocument::parseUInt64(value);
            break;
        case Type::Finite:
            XMLDocument::parseFinite(value);
            break;
        case Type::Double:
            XMLDocument::parseDouble(value);
            break;
        case Type::Bool:
            XMLDocument::parseBool(value);
            break;
        case Type::Text:
            break;
    }
    if (!check.failed())
        return std::string();
    // The check names the last lookup, which the declaration did not make: keep its reason only.
    const std::string& noted = check.fault();
    // A note such as `width: "x" is bad` is cut to `: "x" is bad` and put after the place. A note
    // without a quoted value is kept whole.
    const size_t quote = noted.find(": \"");
    return place.words() + (quote == std::string::npos ? ": " + noted : noted.substr(quote));
}

// The words of a text, split at white space.
std::vector<std::string> wordsOf(const std::string& text) {
    std::vector<std::string> words;
    for (size_t at = 0; at < text.size();) {
        while (at < text.size() && isSpace(text[at]))
            ++at;
        size_t end = at;
        while (end < text.size() && !isSpace(text[end]))
            ++end;
        // After trailing blanks both positions are at the end of the text, and this test keeps an
        // empty word out. " 1  2 " gives "1" and "2".
        if (end > at)
            words.emplace_back(text, at, end - at);
        at = end;
    }
    return words;
}

// Why an attribute's list of values does not read: its count, then each value.
std::string listFault(const std::string& text, const Attribute& attribute, const Place& place) {
    // The count is compared first, so "1 x" where three are needed is reported as 2 numbers, not
    // as a bad value.
    const std::vector<std::string> values = wordsOf(text);
    if (values.size() != attribute.count)
        return place.words() + ": " + std::to_string(values.size()) + " numbers where " +
               std::to_string(attribute.count) + " are needed";
    for (const std::string& value : values)
        if (std::string fault = valueFault(value, attribute.type, place); !fault.empty())
            return fault;
    return std::string();
}

// An id as the reader compares it: numbers by value ("01" is 1).
std::string idOf(const std::string& value, Type type) {
    if (type == Type::Int || type == Type::UInt || type == Type::Positive)
        return std::to_string(XMLDocument::parseInt(value));
    if (type == Type::UInt64)
        return std::to_string(XMLDocument::parseUInt64(value));
    return value;
}

// Kept until the scope closes, so a reference may stand before the id it names. The place goes
// with it because the fault is found long after the attribute was read.
struct Reference {
    std::string id;
    Place place;
};

// One opening of an id space: the ids given in it, and the references that must find theirs among
// them.
struct Scope {
    std::unordered_set<std::string> ids;
    std::vector<Reference> references;
};

}  // namespace

struct XmlDeclaration::Rules {
    // In the order of the declaration; the first is the rule of the root element.
    std::vector<xml_declaration_rules::Rule> rules;
};

XmlDeclaration::XmlDeclaration(const std::string& text) : rules_(std::make_unique<Rules>()) {
    std::map<std::string, size_t> byName;
    for (const std::string& line : split(text, '\n')) {
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        Rule rule = parseRule(line.substr(line.find_first_not_of(" \t")));
        // The size before the push is the index the rule is about to get, so the map and the list
        // agree.
        if (!byName.emplace(rule.name, rules_->rules.size()).second)
            throw std::logic_error("XML declaration: rule " + rule.name + " is given twice");
        rules_->rules.push_back(std::move(rule));
    }
    // Checker takes the first rule as the root's without asking whether there is one.
    if (rules_->rules.empty())
        throw std::logic_error("XML declaration: no rule");
    // A second pass, because a child may name a rule that stands further down, or the rule it
    // stands in.
    for (Rule& rule : rules_->rules)
        for (Child& child : rule.children) {
            const auto found = byName.find(child.ruleName);
            if (found == byName.end())
                throw std::logic_error("XML declaration: rule " + rule.name + " names no rule " +
                                       child.ruleName);
            child.rule = found->second;
        }
}

// Defined here, where Rules is complete: unique_ptr needs the full type to delete it.
XmlDeclaration::~XmlDeclaration() = default;

namespace {

// Good for a single run, since the open scopes gathered in it are not cleared.
class Checker {
public:
    Checker(const std::vector<Rule>& rules, bool values, XmlDeclaration::LeftOut* leftOut)
        : rules_(rules), values_(values), leftOut_(leftOut) {}

    // Uses its own stack instead of recursion, so deeply nested elements do not use up the call
    // stack. The root must match the first rule's name.
    std::string run(const XMLDocument::Node& root) {
        const Rule& first = rules_.front();
        if (root.name != first.name)
            return "the root element is " + root.name + ", not " + first.name;
        struct Step {
            const XMLDocument::Node* node;
            size_t rule;
            bool leaving;
            const XMLDocument::Node* item;  // the innermost item it belongs to
        };
        std::vector<Step> steps{{&root, 0, false, nullptr}};
        while (!steps.empty()) {
            const Step step = steps.back();
            steps.pop_back();
            const Rule& rule = rules_[step.rule];
            // This step was pushed below the element's children, so it comes up after all its
            // descendants. It is handled before the left-out test because the scopes must be
            // closed for a left-out item too; otherwise later elements would add their ids to a
            // scope that should be gone.
            if (step.leaving) {
                if (std::string fault = closeScopes(rule); !fault.empty())
                    return fault;
                continue;
            }
            // Not null only when a LeftOut map was given, which is why the uses of leftOut_ below
            // need no test of their own. Without the map a fault in an item ends the check like
            // any other.
            const XMLDocument::Node* item = rule.item && leftOut_ ? step.node : step.item;
            if (item && leftOut_->count(item))
                continue;  // left out already: the rest of it is not read
            if (std::string fault = element(*step.node, rule); !fault.empty()) {
                if (!item)
                    return fault;
                leftOut_->emplace(item, std::move(fault));
                continue;
            }
            // Opened after the element's own attributes were read, so its own id counts in the
            // surrounding scope and what lies inside it in the new one.
            for (const std::string& space : rule.scopes)
                open_[space].emplace_back();
            if (!rule.scopes.empty())
                steps.push_back({step.node, step.rule, true, item});
            // Children in reverse, so that the first is checked first.
            for (auto child = step.node->children.rbegin(); child != step.node->children.rend(); ++child)
                steps.push_back({child->get(), childRule(rule, (*child)->name), false, item});
        }
        // What is still open here are the scopes of the whole file. The map is sorted, so with
        // several dangling references the space that comes first by name is reported.
        for (auto& space : open_)
            for (Scope& scope : space.second)
                if (std::string fault = unresolved(scope, space.first); !fault.empty())
                    return fault;
        return std::string();
    }

private:
    size_t childRule(const Rule& rule, const std::string& tag) const {
        for (const Child& child : rule.children)
            if (child.tag == tag)
                return child.rule;
        return SIZE_MAX;  // refused before it is reached
    }

    // The order decides which of several faults is reported: attributes, then text, then doubled,
    // missing and unknown children.
    std::string element(const XMLDocument::Node& node, const Rule& rule) {
        if (std::string fault = attributes(node, rule); !fault.empty())
            return fault;
        if (std::string fault = text(node, rule); !fault.empty())
            return fault;
        const auto where = [&node] { return "element " + node.name; };
        // A renamed element is missing under its own name first: the reader says so too.
        std::vector<size_t> counts(rule.children.size(), 0);
        const XMLDocument::Node* unknown = nullptr;
        for (const XMLDocument::NodePtr& child : node.children) {
            size_t k = 0;
            while (k < rule.children.size() && rule.children[k].tag != child->name)
                ++k;
            if (k == rule.children.size()) {
                // Keeps the first unknown child and goes on counting, so that a missing element
                // can be reported ahead of it.
                unknown = unknown ? unknown : child.get();
                continue;
            }
            // Named by its id too: one of several chunks or cameras holds the doubled element.
            if (++counts[k] > rule.children[k].most)
                return where() +
                       (node.hasAttribute("id") ? " (id " + node.attribute("id", "").substr(0, 64) + ")"
                                                : "") +
                       ": element " + child->name + " is given more than once";
        }
        for (size_t k = 0; k < rule.children.size(); ++k)
            if (counts[k] < rule.children[k].least)
                return where() + ": element " + rule.children[k].tag + " is missing";
        // Reached by a renamed optional child, for instance, whose own name is not missed.
        if (unknown)
            return where() + ": element " + unknown->name + " is unknown";
        return std::string();
    }

    std::string attributes(const XMLDocument::Node& node, const Rule& rule) {
        const auto where = [&node] { return "element " + node.name; };
        for (const auto& given : node.attributes) {
            const Attribute* declared = nullptr;
            for (const Attribute& attribute : rule.attributes)
                if (attribute.name == given.first)
                    declared = &attribute;
            if (!declared) {
                if (rule.openAttributes)
                    continue;
                return where() + ": attribute " + given.first + " is unknown";
            }
            const Place at{&node, &given.first};
            // Ids, references and names are the declaration's to check whatever the reader does.
            const bool id = !declared->key.empty() || !declared->ref.empty() || declared->alwaysChecked;
            // With values left to the reader, an ordinary number passes unread here; unknown,
            // missing and doubled attributes are still faults.
            if (values_ || id)
                if (std::string fault = declared->count == 1 ? valueFault(given.second, declared->type, at)
                                                             : listFault(given.second, *declared, at);
                    !fault.empty())
                    return fault;
            // Compared whatever the values setting is, since a word list is part of the
            // declaration.
            if (!declared->words.empty() && std::find(declared->words.begin(), declared->words.end(),
                                                      given.second) == declared->words.end())
                return at.words() + ": \"" + given.second.substr(0, 64) + "\" is not a name it takes";
            // insert reports whether the id is new. Ids are compared in the form idOf gives, so
            // for an integer type "01" after "1" is given twice.
            if (!declared->key.empty() &&
                !scope(declared->key).ids.insert(idOf(given.second, declared->type)).second)
                return at.words() + ": \"" + given.second.substr(0, 64) + "\" is given twice";
            // Not looked up yet, as the id may come later in the file.
            if (!declared->ref.empty())
                scope(declared->ref).references.push_back({idOf(given.second, declared->type), at});
        }
        // A second pass over the declared attributes finds the absent ones. With x, y and z in one
        // group and just y given, x is reported as missing; with none given, the group is
        // satisfied.
        for (const Attribute& attribute : rule.attributes)
            if ((attribute.required || (attribute.group != 0 && groupGiven(node, rule, attribute.group))) &&
                !node.hasAttribute(attribute.name))
                return where() + ": attribute " + attribute.name + " is missing";
        return std::string();
    }

    static bool groupGiven(const XMLDocument::Node& node, const Rule& rule, size_t group) {
        for (const Attribute& attribute : rule.attributes)
            if (attribute.group == group && node.hasAttribute(attribute.name))
                return true;
        return false;
    }

    std::string text(const XMLDocument::Node& node, const Rule& rule) {
        const auto where = [&node] { return "element " + node.name; };
        const Place place{&node};
        if (node.holdsTextBesideChildren())
            return where() + ": text among its elements";
        if (!rule.text) {
            // The line breaks and indentation between child elements are content too, so white
            // space has to pass.
            for (char c : node.content)
                if (!isSpace(c))
                    return where() + ": text where it holds none";
            return std::string();
        }
        // Text beside children was refused above, so an element with children has no value left to
        // test.
        if (rule.textType == Type::Text || !node.children.empty())
            return std::string();
        // If values are left to the reader, a single word passes unread, while an empty content or
        // "1 2" still goes through valueFault.
        const std::vector<std::string> values = wordsOf(node.content);
        // One value is one word: a blank inside a number would leave the reader its first part.
        if (rule.textCount == 1)
            return values_ || values.size() != 1 ? valueFault(node.content, rule.textType, place)
                                                 : std::string();
        // The number of words is checked even when the values are the reader's. A count of 0
        // accepts any number, an empty content included.
        if (rule.textCount != 0 && values.size() != rule.textCount)
            return where() + ": " + std::to_string(values.size()) + " numbers where " +
                   std::to_string(rule.textCount) + " are needed";
        for (const std::string& value : values)
            if (std::string fault = values_ ? valueFault(value, rule.textType, place) : std::string();
                !fault.empty())
                return fault;
        return std::string();
    }

    // Gives the innermost open scope: an id from an outer one does not satisfy a reference made
    // inside. The result must be used at once, since opening another scope of the same space may
    // move it.
    Scope& scope(const std::string& space) {
        std::vector<Scope>& open = open_[space];
        if (open.empty())
            open.emplace_back();  // the whole file's
        return open.back();
    }

    // Undoes what run opened on entering the element, one scope per listed space, so back() has
    // something to give. After a fault the scopes stay open, which does no harm because the run
    // ends there.
    std::string closeScopes(const Rule& rule) {
        for (const std::string& space : rule.scopes) {
            std::vector<Scope>& open = open_[space];
            const std::string fault = unresolved(open.back(), space);
            if (!fault.empty())
                return fault;
            open.pop_back();
        }
        return std::string();
    }

    // The message shows the id as compared, so an integer reference written "07" is reported as
    // "7".
    static std::string unresolved(const Scope& scope, const std::string& space) {
        for (const Reference& reference : scope.references)
            if (!scope.ids.count(reference.id))
                return reference.place.words() + ": \"" + reference.id.substr(0, 64) + "\" names no " + space;
        return std::string();
    }

    const std::vector<Rule>& rules_;
    const bool values_;
    XmlDeclaration::LeftOut* const leftOut_;
    // For each id space its open scopes, the innermost last.
    std::map<std::string, std::vector<Scope>> open_;
};

}  // namespace

// Builds a new Checker per call, so ids of one tree do not meet those of the next.
std::string XmlDeclaration::check(const XMLDocument::Node& root, Values values, LeftOut* leftOut) const {
    return Checker(rules_->rules, values == Values::Checked, leftOut).run(root);
}

namespace {

// One per thread, so a reader sees the items of its own file while another thread reads a
// different one. Null when no scope stands.
thread_local const XmlDeclaration::LeftOut* currentLeftOut = nullptr;

}  // namespace

// Keeps the address of the map, which must therefore outlive the scope. The earlier pointer is
// remembered so that scopes can nest.
XmlDeclaration::LeftOutScope::LeftOutScope(const LeftOut& items) : outer_(currentLeftOut) {
    currentLeftOut = &items;
}

// Brings back the outer map, so nested scopes have to end in the reverse order of their start, as
// local objects do.
XmlDeclaration::LeftOutScope::~LeftOutScope() {
    currentLeftOut = static_cast<const LeftOut*>(outer_);
}

void XmlDeclaration::noteIfLeftOut(const XMLDocument::Node& item) {
    if (!currentLeftOut)
        return;
    // Items are found by address, so the reader must walk the same tree that was checked; a copy
    // of a node would not be recognized.
    const auto found = currentLeftOut->find(&item);
    // Passes the stored fault to ValueCheck, so that the reader meets a left-out item in the same
    // way as a value that failed to read.
    if (found != currentLeftOut->end())
        XMLDocument::ValueCheck::noteFault(found->second);
}
