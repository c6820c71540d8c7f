#pragma once

#include <map>
#include <memory>
#include <string>

#include "project/xml_document.h"

// What a file of one XML format holds, declared once, and the check of a parsed tree against it
// before its reader interprets anything: every element and attribute, which are required, the
// type and count of each number list, unique ids and the references between them. A reader
// then never meets an element it would skip, a list it would pad or cut, or an id that
// another element claims too.
//
// The declaration is a text of rules, one a line; the first rule is the root's:
//
//   name: item item ...
//
// where an item is
//   @attr[:T][!][$][#space][&space] an attribute of type T (default s); ! required; $ its value
//                                checked also where values are the reader's (Values); #space:
//                                its value is an id, unique in that space; &space: names an id
//                                of that space
//   @attr:TN[!]                  an attribute holding N values of type T ("x y z")
//   @attr:=a|b|c[!]              an attribute whose value is one of the words given
//   @(a,b,c)[:T][!]              attributes given all together or none (x, y and z, say)
//   child[=rule][?|*|+]          a child element checked by `rule` (default: the rule named
//                                after the child); exactly once, or ? at most once, * any
//                                number, + at least once
//   %T[N|*]                      the element's text: one value of type T, N of them, or any
//                                number; without it the element holds no text
//   ^space,space                 the element opens these id spaces: ids are unique among its
//                                descendants and references resolve among them
//   ~                            the element may also hold attributes it does not name
//   -                            the element is an item its reader leaves out, with a line, on
//                                a fault inside it (see LeftOut)
// and the types are s (any text), n (a text that is not empty), i (a 32-bit integer), u (a non-negative
// 32-bit integer), p (a positive 32-bit integer), l (a non-negative 64-bit integer), f (a finite number), d
// (a number, "nan" and "inf" too) and b (a flag: true, false, yes, no, 1 or 0). A reference to an id of no
// element of its space is refused where the space closes; an id space no ancestor opens is the whole file's.
class XmlDeclaration {
public:
    // A text that breaks the grammar above is a fault of the program: std::logic_error naming
    // the line.
    explicit XmlDeclaration(const std::string& text);
    ~XmlDeclaration();
    XmlDeclaration(const XmlDeclaration&) = delete;
    XmlDeclaration& operator=(const XmlDeclaration&) = delete;

    // Who checks that each value reads as its type. LeftToReader: a reader that parses every
    // value under an XMLDocument::ValueCheck and leaves out the object whose value does not read;
    // the declaration then checks the values of ids and references only, and the count of each
    // list.
    enum class Values { Checked, LeftToReader };

    // The first thing the tree holds that the declaration does not allow, in the words of
    // XMLDocument::ValueCheck ("element rotation: 8 numbers where 9 are needed", "element
    // camera, attribute sensor_id: \"7\" names no sensor"); empty when the tree conforms. The
    // walk keeps its own stack, so no depth of the tree reaches the call stack.
    //
    // With leftOut, a fault inside an item ("-") does not refuse the file: it is noted against
    // the item, whose rest is not checked, and the walk goes on.
    using LeftOut = std::map<const XMLDocument::Node*, std::string>;
    std::string check(const XMLDocument::Node& root, Values values = Values::Checked,
                      LeftOut* leftOut = nullptr) const;

    // While one is alive on the thread, noteIfLeftOut notes the fault of an item of the file in
    // the thread's XMLDocument::ValueCheck, so that the item's reader leaves it out as it does an
    // item whose value does not read, and with the same line.
    class LeftOutScope {
    public:
        explicit LeftOutScope(const LeftOut& items);
        ~LeftOutScope();
        LeftOutScope(const LeftOutScope&) = delete;
        LeftOutScope& operator=(const LeftOutScope&) = delete;

    private:
        const void* outer_;
    };
    static void noteIfLeftOut(const XMLDocument::Node& item);

    struct Rules;

private:
    std::unique_ptr<Rules> rules_;
};
