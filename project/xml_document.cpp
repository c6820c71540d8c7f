#include "project/xml_document.h"

#include "foundation/number_format.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <locale.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <type_traits>
#include <unordered_map>

namespace {

void initLibrary() {
    static const bool initialised = [] {
        xmlInitParser();
        return true;
    }();
    (void)initialised;
}

// Length of the valid UTF-8 sequence of an XML character at s[i], or 0.
size_t validSequence(const std::string& s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t length;
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0)
            lo = 0xA0;
        else if (c == 0xED)
            hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    if (s.size() - i < length)
        return 0;
    for (size_t k = 1; k < length; ++k) {
        const unsigned char b = static_cast<unsigned char>(s[i + k]);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF))
            return 0;
    }
    // U+FFFE and U+FFFF are not XML characters.
    if (length == 3 && c == 0xEF && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
        static_cast<unsigned char>(s[i + 2]) >= 0xBE)
        return 0;
    return length;
}

// Every byte that would make the output ill-formed becomes '?'.
std::string sanitize(const std::string& in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size();) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        if (c < 0x80) {
            out += (c < 0x20 && c != '\t' && c != '\n' && c != '\r') ? '?' : char(c);
            ++i;
        } else if (const size_t length = validSequence(in, i)) {
            out.append(in, i, length);
            i += length;
        } else {
            out += '?';
            ++i;
        }
    }
    return out;
}

const xmlChar* xml(const std::string& s) {
    return reinterpret_cast<const xmlChar*>(s.c_str());
}

std::string text(const xmlChar* s) {
    return s ? reinterpret_cast<const char*>(s) : std::string();
}

xmlNodePtr toLibrary(xmlDocPtr doc, const XMLDocument::Node& node) {
    xmlNodePtr element = xmlNewDocNode(doc, nullptr, xml(node.name), nullptr);
    if (!element)
        return nullptr;
    if (!node.content.empty()) {
        const std::string content = sanitize(node.content);
        xmlAddChild(element, xmlNewDocTextLen(doc, xml(content), int(content.size())));
    }
    for (const auto& attribute : node.attributes)
        xmlNewProp(element, xml(attribute.first), xml(sanitize(attribute.second)));
    for (const auto& child : node.children) {
        if (!child)
            continue;
        if (xmlNodePtr converted = toLibrary(doc, *child))
            xmlAddChild(element, converted);
    }
    return element;
}

// More attributes on one element than any file of the program holds: libxml2 checks a new attribute
// against every one before it and appends it to a list it walks, so 40,000 of them take seconds.
constexpr size_t kMaxAttributesPerElement = 1024;

// The most attributes a start tag of the text has, by a linear scan: the '=' outside quotes from a
// '<' to its '>'. Comments, CDATA sections, processing instructions, declarations and end tags
// are passed over. Malformed text may be miscounted; libxml2 refuses it anyway.
size_t mostAttributesOfATag(const std::string& text) {
    size_t most = 0;
    size_t at = 0;
    while ((at = text.find('<', at)) != std::string::npos) {
        const auto skipTo = [&text, &at](const char* end, size_t from) {
            const size_t found = text.find(end, from);
            at = found == std::string::npos ? text.size() : found + std::char_traits<char>::length(end);
        };
        if (text.compare(at, 4, "<!--") == 0) {
            skipTo("-->", at + 4);
            continue;
        }
        if (text.compare(at, 9, "<![CDATA[") == 0) {
            skipTo("]]>", at + 9);
            continue;
        }
        if (at + 1 < text.size() && (text[at + 1] == '?' || text[at + 1] == '!' || text[at + 1] == '/')) {
            skipTo(">", at + 1);
            continue;
        }
        size_t count = 0;
        char quote = 0;
        size_t i = at + 1;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '=') {
                ++count;
            } else if (c == '>') {
                break;
            }
        }
        most = std::max(most, count);
        at = i;
    }
    return most;
}

void refuseEntityDeclaration(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
    const xmlParserCtxtPtr parser = static_cast<xmlParserCtxtPtr>(context);
    *static_cast<bool*>(parser->_private) = true;
    xmlStopParser(parser);
}

XMLDocument::NodePtr fromLibrary(xmlDocPtr doc, xmlNodePtr element) {
    auto node = std::make_shared<XMLDocument::Node>();
    node->name = text(element->name);
    const xmlNodePtr first = element->children;
    if (first && (first->type == XML_TEXT_NODE || first->type == XML_CDATA_SECTION_NODE ||
                  first->type == XML_COMMENT_NODE || first->type == XML_PI_NODE))
        node->content = text(first->content);
    // Names stay unique as setAttribute keeps them (a later one of a name replaces the value), in
    // one pass: an element with tens of thousands of attributes must not take quadratic time.
    std::unordered_map<std::string, size_t> position;
    for (xmlAttrPtr attribute = element->properties; attribute; attribute = attribute->next) {
        xmlChar* value = xmlNodeListGetString(doc, attribute->children, 1);
        std::string name = text(attribute->name);
        const auto found = position.find(name);
        if (found != position.end()) {
            node->attributes[found->second].second = text(value);
        } else {
            position.emplace(name, node->attributes.size());
            node->attributes.emplace_back(std::move(name), text(value));
        }
        xmlFree(value);
    }
    for (xmlNodePtr child = element->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE)
            node->children.push_back(fromLibrary(doc, child));
    }
    return node;
}

// The shared locale-free formatter, with every NaN written as "nan" so the
// reader's round trip does not depend on the sign bit.
std::string scientific(double value, int digits) {
    if (std::isnan(value))
        return "nan";
    return formatScientific(value, digits);
}

// Start of the number: leading white space skipped, a '+' dropped when a
// digit, point or letter of inf/nan follows (from_chars takes no '+').
const char* numberStart(const std::string& text) {
    const char* p = text.c_str();
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    if (*p == '+' && p[1] != '-' && p[1] != '+')
        ++p;
    return p;
}

locale_t classicLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

template <typename Float>
Float parseFloating(const std::string& text) {
    const char* begin = numberStart(text);
    const char* end = text.c_str() + text.size();
    Float value = 0;
    const std::from_chars_result result = std::from_chars(begin, end, value);
    if (result.ec == std::errc::result_out_of_range) {
        // Saturate: the C parser gives infinity on overflow and 0 on underflow.
        const std::string digits(begin, result.ptr);
        const Float saturated = std::is_same<Float, float>::value
                                    ? Float(strtof_l(digits.c_str(), nullptr, classicLocale()))
                                    : Float(strtod_l(digits.c_str(), nullptr, classicLocale()));
        return std::isinf(saturated) ? saturated : Float(0);
    }
    return result.ec == std::errc() ? value : Float(0);
}

template <typename Int>
Int parseInteger(const std::string& text) {
    const char* begin = numberStart(text);
    const char* end = text.c_str() + text.size();
    Int value = 0;
    const std::from_chars_result result = std::from_chars(begin, end, value);
    if (result.ec == std::errc::result_out_of_range)
        return *begin == '-' ? std::numeric_limits<Int>::min() : std::numeric_limits<Int>::max();
    return result.ec == std::errc() ? value : Int(0);
}

}  // namespace

// ---------------------------------------------------------------------- Node

XMLDocument::NodePtr XMLDocument::Node::child(size_t index) const {
    return index < children.size() ? children[index] : NodePtr();
}

XMLDocument::NodePtr XMLDocument::Node::child(const std::string& childName) const {
    for (const NodePtr& c : children) {
        if (c && c->name == childName)
            return c;
    }
    return NodePtr();
}

bool XMLDocument::Node::hasChild(const std::string& childName) const {
    return child(childName) != nullptr;
}

bool XMLDocument::Node::hasAttribute(const std::string& attributeName) const {
    for (const auto& a : attributes) {
        if (a.first == attributeName)
            return true;
    }
    return false;
}

std::string XMLDocument::Node::attribute(const std::string& attributeName,
                                         const std::string& defaultValue) const {
    for (const auto& a : attributes) {
        if (a.first == attributeName)
            return a.second;
    }
    return defaultValue;
}

void XMLDocument::Node::setAttribute(const std::string& attributeName, const std::string& value) {
    for (auto& a : attributes) {
        if (a.first == attributeName) {
            a.second = value;
            return;
        }
    }
    attributes.emplace_back(attributeName, value);
}

XMLDocument::NodePtr XMLDocument::Node::appendChild(const std::string& childName,
                                                    const std::string& childText) {
    auto node = std::make_shared<Node>();
    node->name = childName;
    node->content = childText;
    children.push_back(node);
    return node;
}

// ------------------------------------------------------------------ document

XMLDocument XMLDocument::create(const std::string& rootName) {
    XMLDocument document;
    document.root = std::make_shared<Node>();
    document.root->name = rootName;
    return document;
}

bool XMLDocument::parse(const std::string& input) {
    if (input.empty() || input.size() > size_t(INT_MAX) ||
        mostAttributesOfATag(input) > kMaxAttributesPerElement)
        return false;
    initLibrary();
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (!context)
        return false;
    // No file of the program declares entities; a document that does is refused at its first
    // declaration, before nested entities can expand to gigabytes.
    bool declaresEntity = false;
    context->_private = &declaresEntity;
    context->sax->entityDecl = refuseEntityDeclaration;
    // No network access; no outside DTD is loaded, so the text cannot pull in outside files.
    xmlDocPtr doc = xmlCtxtReadMemory(context, input.data(), int(input.size()), nullptr, nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlFreeParserCtxt(context);
    if (doc && declaresEntity) {
        xmlFreeDoc(doc);
        doc = nullptr;
    }
    if (!doc)
        return false;
    const xmlNodePtr element = xmlDocGetRootElement(doc);
    if (element)
        root = fromLibrary(doc, element);
    xmlFreeDoc(doc);
    return element != nullptr;
}

bool XMLDocument::parseStream(std::istream& stream) {
    if (stream.bad())
        return false;
    const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    return !text.empty() && parse(text);
}

std::string XMLDocument::toString() const {
    initLibrary();
    xmlDocPtr doc = xmlNewDoc(xml("1.0"));
    if (!doc)
        return std::string();
    if (root)
        xmlDocSetRootElement(doc, toLibrary(doc, *root));
    xmlChar* memory = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(doc, &memory, &size, "UTF-8", 1);
    std::string out =
        memory ? std::string(reinterpret_cast<const char*>(memory), size_t(size)) : std::string();
    xmlFree(memory);
    xmlFreeDoc(doc);
    return out;
}

// ----------------------------------------------------------- value functions

std::string XMLDocument::formatBool(bool value) {
    return value ? "true" : "false";
}

std::string XMLDocument::formatInt(int32_t value) {
    char buffer[16];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

std::string XMLDocument::formatUInt64(uint64_t value) {
    char buffer[24];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

std::string XMLDocument::formatDouble(double value) {
    return scientific(value, 16);
}

std::string XMLDocument::formatFloat(float value) {
    // Nine significant digits: every float reads back as itself.
    return scientific(value, 8);
}

bool XMLDocument::parseBool(const std::string& text) {
    return text == "yes" || text == "true" || text == "1";
}

int32_t XMLDocument::parseInt(const std::string& text) {
    return parseInteger<int32_t>(text);
}

uint64_t XMLDocument::parseUInt64(const std::string& text) {
    return parseInteger<uint64_t>(text);
}

double XMLDocument::parseDouble(const std::string& text) {
    return parseFloating<double>(text);
}

float XMLDocument::parseFloat(const std::string& text) {
    return parseFloating<float>(text);
}
