#include "project/xml_document.h"

#include "foundation/number_format.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <locale.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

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

xmlNodePtr newElement(xmlDocPtr doc, const XMLDocument::Node& node) {
    xmlNodePtr element = xmlNewDocNode(doc, nullptr, xml(node.name), nullptr);
    if (!element)
        return nullptr;
    if (!node.content.empty()) {
        const std::string content = sanitize(node.content);
        xmlAddChild(element, xmlNewDocTextLen(doc, xml(content), int(content.size())));
    }
    for (const auto& attribute : node.attributes)
        xmlNewProp(element, xml(attribute.first), xml(sanitize(attribute.second)));
    return element;
}

// libxml2's copy of the tree, built from a list of the elements still to convert rather than by
// recursion, so that a tree of any depth converts; an element that can't be made is left out
// with its subtree.
xmlNodePtr toLibrary(xmlDocPtr doc, const XMLDocument::Node& root) {
    xmlNodePtr top = newElement(doc, root);
    if (!top)
        return nullptr;
    struct Pending {
        const XMLDocument::Node* node;
        xmlNodePtr element;
        size_t next;
    };
    std::vector<Pending> pending{{&root, top, 0}};
    while (!pending.empty()) {
        Pending& at = pending.back();
        if (at.next == at.node->children.size()) {
            pending.pop_back();
            continue;
        }
        const XMLDocument::Node* child = at.node->children[at.next++].get();
        if (!child)
            continue;
        xmlNodePtr converted = newElement(doc, *child);
        if (!converted)
            continue;
        xmlAddChild(at.element, converted);
        pending.push_back(Pending{child, converted, 0});
    }
    return top;
}

// More attributes on one element than any file of the program holds: libxml2 checks a new attribute
// against every one before it and appends it to a list it walks, so 40,000 of them take seconds.
constexpr size_t kMaxAttributesPerElement = 1024;

// Counts the attributes of each start tag as the text goes by, piece after piece, so that a tag
// with too many is refused before the parser sees it whole: the '=' outside quotes from a '<' to
// its '>'. Measures each quoted value too, so that one past the parser's limit is told apart from
// malformed text. Comments, CDATA sections, processing instructions, declarations and end tags are
// passed over. Malformed text may be miscounted; libxml2 refuses it anyway.
class AttributeCounter {
public:
    // False once a tag of the text so far has more than kMaxAttributesPerElement attributes
    // (exceeded()) or a value longer than kMaxAttributeBytes (valueTooLong()).
    bool feed(const char* data, size_t size) {
        const char* const end = data + size;
        for (const char* at = data; at < end && !exceeded_ && !valueTooLong_;) {
            // Text and values are passed over whole: only their ends change the state.
            if (state_ == State::Text || state_ == State::Quoted) {
                const char* const stop = static_cast<const char*>(
                    std::memchr(at, state_ == State::Text ? '<' : quote_, size_t(end - at)));
                if (state_ == State::Quoted) {
                    valueBytes_ += size_t((stop ? stop : end) - at);
                    valueTooLong_ = valueBytes_ > XMLDocument::kMaxAttributeBytes;
                }
                if (!stop)
                    break;
                at = stop;
            }
            step(*at++);
        }
        return !exceeded_ && !valueTooLong_;
    }
    bool valueTooLong() const { return valueTooLong_; }

private:
    enum class State { Text, Open, Bang, Comment, CData, SkipToClose, Tag, Quoted };

    void step(char c) {
        switch (state_) {
            case State::Text:
                if (c == '<')
                    state_ = State::Open;
                return;
            case State::Open:
                if (c == '!') {
                    state_ = State::Bang;
                    prefix_.clear();
                } else if (c == '?' || c == '/') {
                    state_ = State::SkipToClose;
                } else {
                    state_ = State::Tag;
                    count_ = 0;
                    step(c);
                }
                return;
            case State::Bang:
                bang(c);
                return;
            case State::Comment:
                // "-->", looked for after the opening "<!--".
                if (c == '>' && run_ >= 2)
                    state_ = State::Text;
                run_ = c == '-' ? run_ + 1 : 0;
                return;
            case State::CData:
                if (c == '>' && run_ >= 2)
                    state_ = State::Text;
                run_ = c == ']' ? run_ + 1 : 0;
                return;
            case State::SkipToClose:
                if (c == '>')
                    state_ = State::Text;
                return;
            case State::Tag:
                if (c == '"' || c == '\'') {
                    quote_ = c;
                    valueBytes_ = 0;
                    state_ = State::Quoted;
                } else if (c == '=') {
                    exceeded_ = ++count_ > kMaxAttributesPerElement;
                } else if (c == '>') {
                    state_ = State::Text;
                }
                return;
            case State::Quoted:
                if (c == quote_)
                    state_ = State::Tag;
                return;
        }
    }

    // After "<!": "--" opens a comment, "[CDATA[" a CDATA section, anything else is a declaration
    // that ends at the next '>', which may lie among the characters taken so far.
    void bang(char c) {
        static const std::string comment = "--", cdata = "[CDATA[";
        prefix_ += c;
        if (prefix_ == comment || prefix_ == cdata) {
            state_ = prefix_ == comment ? State::Comment : State::CData;
            run_ = 0;
            return;
        }
        if (comment.compare(0, prefix_.size(), prefix_) == 0 ||
            cdata.compare(0, prefix_.size(), prefix_) == 0)
            return;
        const std::string taken = prefix_;
        state_ = State::SkipToClose;
        for (char t : taken)
            step(t);
    }

    State state_ = State::Text;
    std::string prefix_;
    size_t run_ = 0;
    size_t count_ = 0;
    size_t valueBytes_ = 0;
    char quote_ = 0;
    bool exceeded_ = false;
    bool valueTooLong_ = false;
};

// Roughly what the tree holds per element and per attribute beside the bytes of their texts: the
// node with its shared control block and the allocator's own words, a name/value pair. The lists
// of attributes and of children are charged at their capacity as they grow.
constexpr uint64_t kElementCost = sizeof(XMLDocument::Node) + 32;
constexpr uint64_t kAttributeCost = sizeof(std::pair<std::string, std::string>);
// What the allocator adds to each block: a text past the string's own buffer is one.
constexpr uint64_t kBlockCost = 16;

uint64_t stringCost(const std::string& text) {
    return text.capacity() > std::string().capacity() ? text.capacity() + 1 + kBlockCost : 0;
}

// Builds the element tree from libxml2's SAX2 events, keeping what the tree keeps: elements,
// their attributes (namespace declarations and defaulted attributes are none) and the content of
// an element's first child when that is text or CDATA; comments and processing instructions are
// no part of it. The text of the document is never held whole.
class TreeBuilder {
public:
    // `textLimit`: the longest text the parse may read, which no content can outgrow.
    TreeBuilder(uint64_t budget, uint64_t textLimit) : budget_(budget), textLimit_(textLimit) {}

    bool overBudget() const { return overBudget_; }
    bool tooDeep() const { return tooDeep_; }
    bool declaresEntity() const { return declaresEntity_; }
    XMLDocument::NodePtr root() const { return root_; }

    void install(xmlSAXHandler& sax) {
        sax.startElementNs = startElement;
        sax.endElementNs = endElement;
        sax.startElement = nullptr;
        sax.endElement = nullptr;
        sax.characters = characters;
        sax.ignorableWhitespace = characters;
        sax.cdataBlock = cdataBlock;
        sax.comment = comment;
        sax.processingInstruction = processingInstruction;
        sax.reference = nullptr;
        sax.entityDecl = entityDecl;
        sax.elementDecl = elementDecl;
        sax.attributeDecl = attributeDecl;
    }

private:
    // What the first child of an open element has been so far.
    enum class First { None, Text, CData, Closed };
    // Text that has been white space alone so far, as runs of one character: the indentation in
    // front of a first child costs a run or two, and a run of any length costs the same. Past
    // kMaxBlankRuns runs the text is kept as it comes.
    static constexpr size_t kMaxBlankRuns = 64;
    struct Blank {
        std::vector<std::pair<char, uint64_t>> runs;
        uint64_t bytes = 0;
    };
    struct Open {
        XMLDocument::Node* node;
        First first;
        bool afterCR;
        Blank blank;
        // What the content's text has been charged.
        uint64_t textCharge;
    };
    static constexpr uint64_t kRunCost = sizeof(std::pair<char, uint64_t>);

    static TreeBuilder& of(void* context) {
        return *static_cast<TreeBuilder*>(static_cast<xmlParserCtxtPtr>(context)->_private);
    }

    // Counts bytes against the budget; past it the parse stops.
    bool charge(void* context, uint64_t bytes) {
        used_ += bytes;
        if (used_ <= budget_)
            return true;
        overBudget_ = true;
        xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
        return false;
    }

    // The value as the tree holds it: without entity substitution the parser hands '&' on as
    // "&#38;" (no other entity can remain, as declaring one refuses the document).
    static std::string attributeValue(const xmlChar* begin, const xmlChar* end) {
        std::string value(reinterpret_cast<const char*>(begin), size_t(end - begin));
        size_t at = 0;
        while ((at = value.find("&#38;", at)) != std::string::npos)
            value.replace(at, 5, 1, '&');
        return value;
    }

    // The local name, but for a prefix bound to no namespace, which stays part of the name.
    static std::string qualifiedName(const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri) {
        return prefix && !uri ? text(prefix) + ':' + text(localName) : text(localName);
    }

    static void startElement(void* context, const xmlChar* localName, const xmlChar* prefix,
                             const xmlChar* uri, int, const xmlChar**, int attributeCount, int defaulted,
                             const xmlChar** attributes) {
        TreeBuilder& self = of(context);
        if (self.open_.size() >= XMLDocument::kMaxDepth) {
            self.tooDeep_ = true;
            xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
            return;
        }
        auto node = std::make_shared<XMLDocument::Node>();
        node->name = qualifiedName(localName, prefix, uri);
        const int given = attributeCount - defaulted;
        uint64_t cost = kElementCost + stringCost(node->name);
        // The list takes its size at once: grown one by one, it would hold up to twice its pairs.
        if (given > 0) {
            node->attributes.reserve(size_t(given));
            cost += kBlockCost + uint64_t(given) * kAttributeCost;
        }
        // A later attribute of the same local name (in another namespace) takes the first one's
        // place, as setAttribute would.
        std::unordered_map<std::string, size_t> position;
        for (int i = 0; i < given; ++i) {
            const xmlChar* const* attribute = attributes + 5 * i;
            std::string name = qualifiedName(attribute[0], attribute[1], attribute[2]);
            std::string value = attributeValue(attribute[3], attribute[4]);
            cost += stringCost(name) + stringCost(value);
            const auto found = position.find(name);
            if (found != position.end()) {
                node->attributes[found->second].second = std::move(value);
            } else {
                position.emplace(name, node->attributes.size());
                node->attributes.emplace_back(std::move(name), std::move(value));
            }
        }
        if (!self.charge(context, cost))
            return;
        if (self.open_.empty()) {
            self.root_ = node;
        } else {
            // White space between elements is not kept: it is only the layout of the text.
            Open& parent = self.open_.back();
            self.used_ -= kRunCost * parent.blank.runs.size();
            parent.blank = Blank();
            std::string& content = parent.node->content;
            if (parent.first == First::Text && std::all_of(content.begin(), content.end(), isBlank)) {
                self.used_ -= parent.textCharge;
                std::string().swap(content);
            }
            parent.first = First::Closed;
            std::vector<XMLDocument::NodePtr>& children = parent.node->children;
            const size_t before = children.capacity();
            children.push_back(node);
            // The list grows by doubling: its new block is charged as it is taken.
            if (children.capacity() != before &&
                !self.charge(context, (children.capacity() - before) * sizeof(XMLDocument::NodePtr) +
                                          (before == 0 ? kBlockCost : 0)))
                return;
        }
        self.open_.push_back(Open{node.get(), First::None, false, Blank(), 0});
    }

    static void endElement(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
        TreeBuilder& self = of(context);
        if (self.open_.empty())
            return;
        self.keepBlank(context, self.open_.back());
        self.open_.pop_back();
    }

    // Blank text that turned out to be more than layout (an element's whole text, or the text in
    // front of a comment or CDATA) becomes the content, charged before it is spelled out.
    bool keepBlank(void* context, Open& open) {
        if (open.blank.runs.empty())
            return true;
        Blank blank = std::move(open.blank);
        open.blank = Blank();
        used_ -= kRunCost * blank.runs.size();
        open.textCharge += blank.bytes;
        if (!charge(context, blank.bytes))
            return false;
        std::string& content = open.node->content;
        content.reserve(content.size() + size_t(blank.bytes));
        for (const auto& [c, count] : blank.runs)
            content.append(size_t(count), c);
        return true;
    }

    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    // Takes the piece into the open element's blank runs when it is white space alone, the text
    // so far has been and the runs stay within kMaxBlankRuns; false, with the runs as they were,
    // when not, for the caller to keep the text as it comes. True also once over budget.
    bool appendBlank(void* context, Open& top, const char* bytes, int length) {
        if (!top.node->content.empty())
            return false;
        auto& runs = top.blank.runs;
        const size_t runsBefore = runs.size();
        const uint64_t lastBefore = runs.empty() ? 0 : runs.back().second;
        const char* const end = bytes + length;
        for (const char* at = bytes; at < end;) {
            const char c = *at;
            const bool newRun = runs.empty() || runs.back().first != c;
            if (!isBlank(c) || (newRun && runs.size() == kMaxBlankRuns)) {
                used_ -= kRunCost * (runs.size() - runsBefore);
                runs.resize(runsBefore);
                if (!runs.empty())
                    runs.back().second = lastBefore;
                return false;
            }
            if (newRun) {
                if (!charge(context, kRunCost))
                    return true;
                runs.emplace_back(c, 0);
            }
            // Eight bytes at a time: a long run is the case that matters.
            const uint64_t eight = 0x0101010101010101ull * static_cast<unsigned char>(c);
            const char* runEnd = at + 1;
            for (uint64_t word; end - runEnd >= 8; runEnd += 8) {
                std::memcpy(&word, runEnd, 8);
                if (word != eight)
                    break;
            }
            while (runEnd < end && *runEnd == c)
                ++runEnd;
            runs.back().second += uint64_t(runEnd - at);
            at = runEnd;
        }
        top.blank.bytes += uint64_t(length);
        return true;
    }

    // Appends to the content while the first child is still of this kind; the parser hands on
    // long texts in pieces, and adjacent pieces of one kind make one node.
    void append(void* context, First kind, const xmlChar* data, int length) {
        if (open_.empty())
            return;
        Open& top = open_.back();
        if (top.first == First::None)
            top.first = kind;
        if (top.first != kind) {
            keepBlank(context, top);
            if (top.first == First::Closed && kind == First::Text &&
                !std::all_of(data, data + length, [](xmlChar c) { return isBlank(char(c)); }))
                top.node->textAfterChildren = true;
            top.first = First::Closed;
            return;
        }
        const char* bytes = reinterpret_cast<const char*>(data);
        if (kind == First::Text && appendBlank(context, top, bytes, length))
            return;
        if (!keepBlank(context, top))
            return;
        std::string& content = top.node->content;
        const size_t before = content.capacity();
        if (!reserveFor(context, content, content.size() + size_t(length)))
            return;
        if (kind == First::CData) {
            // The push parser hands CDATA on as it stands; line ends become LF as the parser
            // makes them elsewhere, a CR LF split between two pieces included.
            for (int i = 0; i < length; ++i) {
                if (bytes[i] == '\n' && top.afterCR) {
                    top.afterCR = false;
                    continue;
                }
                top.afterCR = bytes[i] == '\r';
                content += top.afterCR ? '\n' : bytes[i];
            }
        } else {
            content.append(bytes, size_t(length));
        }
        const uint64_t cost = std::max<size_t>(content.capacity(), before) - before + size_t(length);
        if (kind == First::Text)
            top.textCharge += cost;
        charge(context, cost);
    }

    // Makes room for `needed` bytes of content within the bounds, charging the growth; false, with
    // the content as it was, when the tree's budget cannot take them. The string would double on
    // its own, to up to twice what the bounds let in, and holds the old text until it has copied it
    // to the new: so the content doubles only while small beside the text's bound, then takes the
    // bound at once (a peak of at most 1.25 times it), and never more than half of what the budget
    // has left, so that the rest of the tree still fits.
    bool reserveFor(void* context, std::string& content, size_t needed) {
        const uint64_t before = content.capacity();
        if (needed <= before)
            return true;
        uint64_t grown = 2 * before;
        if (grown > textLimit_ / 4)
            grown = textLimit_;
        const uint64_t left = used_ < budget_ ? budget_ - used_ : 0;
        const uint64_t adding = needed - content.size();
        if (left > adding)
            grown = std::min(grown, before + (left - adding) / 2);
        grown = std::max<uint64_t>(grown, needed);
        if (used_ + (grown - before) + adding > budget_) {
            overBudget_ = true;
            xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
            return false;
        }
        // A new string's reserve takes what it is asked for.
        std::string larger;
        larger.reserve(size_t(grown));
        larger.append(content);
        content.swap(larger);
        return true;
    }

    // A comment or processing instruction is no text: the text on both sides of it is one text,
    // and an element holding one beside its elements holds only those.
    static void comment(void*, const xmlChar*) {}
    static void processingInstruction(void*, const xmlChar*, const xmlChar*) {}

    static void characters(void* context, const xmlChar* data, int length) {
        of(context).append(context, First::Text, data, length);
    }
    static void cdataBlock(void* context, const xmlChar* data, int length) {
        of(context).append(context, First::CData, data, length);
    }

    // No file of the program declares entities; a document that does is refused at its first
    // declaration, before nested entities can expand to gigabytes.
    static void entityDecl(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
        of(context).declaresEntity_ = true;
        xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
    }
    // Declarations the parser keeps count against the budget too.
    static void elementDecl(void* context, const xmlChar* name, int type, xmlElementContentPtr content) {
        if (of(context).charge(context, kElementCost + text(name).size()))
            xmlSAX2ElementDecl(context, name, type, content);
    }
    static void attributeDecl(void* context, const xmlChar* element, const xmlChar* name, int type, int def,
                              const xmlChar* defaultValue, xmlEnumerationPtr tree) {
        if (of(context).charge(context, kElementCost + text(name).size() + text(defaultValue).size()))
            xmlSAX2AttributeDecl(context, element, name, type, def, defaultValue, tree);
        else
            xmlFreeEnumeration(tree);
    }

    const uint64_t budget_;
    const uint64_t textLimit_;
    uint64_t used_ = 0;
    bool overBudget_ = false;
    bool tooDeep_ = false;
    bool declaresEntity_ = false;
    XMLDocument::NodePtr root_;
    std::vector<Open> open_;
};

// One parse: libxml2's push parser fed piece by piece, behind the attribute count.
class PushParse {
public:
    PushParse(uint64_t budget, uint64_t textLimit) : builder_(budget, textLimit) {
        initLibrary();
        xmlSAXHandler sax;
        xmlSAXVersion(&sax, 2);
        builder_.install(sax);
        // With no user data the parser passes itself to the handlers, as libxml2's own expect.
        context_ = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr);
        if (!context_)
            return;
        context_->_private = &builder_;
        // No network access; no outside DTD is loaded, so the text cannot pull in outside files.
        xmlCtxtUseOptions(context_, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    }
    ~PushParse() {
        if (!context_)
            return;
        if (context_->myDoc)
            xmlFreeDoc(context_->myDoc);
        xmlFreeParserCtxt(context_);
    }
    PushParse(const PushParse&) = delete;
    PushParse& operator=(const PushParse&) = delete;

    // False once the text so far cannot give a tree.
    bool feed(const char* data, size_t size) {
        while (size > 0 && usable()) {
            const size_t piece = std::min<size_t>(size, 1 << 16);
            if (!counter_.feed(data, piece)) {
                refused_ = true;
                break;
            }
            xmlParseChunk(context_, data, int(piece), 0);
            data += piece;
            size -= piece;
        }
        return usable();
    }

    XMLDocument::ParseResult finish(XMLDocument::NodePtr& root) {
        if (usable())
            xmlParseChunk(context_, nullptr, 0, 1);
        if (builder_.overBudget() || counter_.valueTooLong())
            return XMLDocument::ParseResult::TooLarge;
        if (builder_.tooDeep())
            return XMLDocument::ParseResult::TooDeep;
        if (!usable() || !builder_.root())
            return XMLDocument::ParseResult::Malformed;
        root = builder_.root();
        return XMLDocument::ParseResult::Parsed;
    }

private:
    bool usable() const {
        return context_ && context_->wellFormed && context_->disableSAX == 0 && !refused_ &&
               !builder_.overBudget() && !builder_.tooDeep() && !builder_.declaresEntity();
    }

    TreeBuilder builder_;
    AttributeCounter counter_;
    xmlParserCtxtPtr context_ = nullptr;
    bool refused_ = false;
};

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

// Whether only white space follows the number.
bool onlySpaceFrom(const char* p, const char* end) {
    for (; p < end; ++p)
        if (!(*p == ' ' || (*p >= '\t' && *p <= '\r')))
            return false;
    return true;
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
        // A value too small for the type reads as that small value; one too large does not read.
        if (std::isinf(saturated) || !onlySpaceFrom(result.ptr, end))
            XMLDocument::ValueCheck::noteUnreadable(text, "a number");
        return std::isinf(saturated) ? saturated : Float(0);
    }
    if (result.ec != std::errc() || !onlySpaceFrom(result.ptr, end))
        XMLDocument::ValueCheck::noteUnreadable(text, "a number");
    return result.ec == std::errc() ? value : Float(0);
}

template <typename Int>
Int parseInteger(const std::string& text) {
    const char* begin = numberStart(text);
    const char* end = text.c_str() + text.size();
    Int value = 0;
    const std::from_chars_result result = std::from_chars(begin, end, value);
    if (result.ec != std::errc() || !onlySpaceFrom(result.ptr, end))
        XMLDocument::ValueCheck::noteUnreadable(
            text, result.ec == std::errc::result_out_of_range ? "an integer within range" : "an integer");
    if (result.ec == std::errc::result_out_of_range)
        return *begin == '-' ? std::numeric_limits<Int>::min() : std::numeric_limits<Int>::max();
    return result.ec == std::errc() ? value : Int(0);
}

}  // namespace

// ---------------------------------------------------------------------- Node

XMLDocument::Node::~Node() {
    if (children.empty())
        return;
    // A node held only here gives its children to the list before it goes, so each destructor
    // that runs finds no children of its own to free.
    std::vector<NodePtr> pending = std::move(children);
    while (!pending.empty()) {
        NodePtr node = std::move(pending.back());
        pending.pop_back();
        if (node && node.use_count() == 1) {
            std::move(node->children.begin(), node->children.end(), std::back_inserter(pending));
            node->children.clear();
        }
    }
}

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
        if (a.first == attributeName) {
            ValueCheck::noteLookup(this, attributeName, true);
            return a.second;
        }
    }
    // The reader's own default, which it may give as "" for 0: not the file's value.
    ValueCheck::noteLookup(this, attributeName, false);
    return defaultValue;
}

bool XMLDocument::Node::holdsTextBesideChildren() const {
    if (textAfterChildren)
        return true;
    return !children.empty() && std::any_of(content.begin(), content.end(), [](char c) {
        return !(c == ' ' || c == '\t' || c == '\n' || c == '\r');
    });
}

std::string XMLDocument::Node::requiredAttribute(const std::string& attributeName) const {
    if (!hasAttribute(attributeName))
        ValueCheck::noteMissing(*this, attributeName);
    return attribute(attributeName, std::string());
}

std::string XMLDocument::Node::text() const {
    ValueCheck::noteLookup(this, std::string(), true);
    return content;
}

// ---------------------------------------------------------------------- ValueCheck

namespace {

thread_local XMLDocument::ValueCheck* currentCheck = nullptr;

}  // namespace

XMLDocument::ValueCheck::ValueCheck() : outer_(currentCheck) {
    currentCheck = this;
}

XMLDocument::ValueCheck::~ValueCheck() {
    currentCheck = outer_;
}

void XMLDocument::ValueCheck::refuse(const std::string& why) {
    if (fault_.empty())
        fault_ = why;
}

void XMLDocument::ValueCheck::noteLookup(const Node* node, const std::string& attribute, bool found) {
    if (!currentCheck)
        return;
    currentCheck->element_ = node->name;
    currentCheck->attribute_ = attribute;
    currentCheck->defaulted_ = !found;
}

void XMLDocument::ValueCheck::noteFault(const std::string& why) {
    if (currentCheck)
        currentCheck->refuse(why);
}

void XMLDocument::ValueCheck::noteMissing(const Node& node, const std::string& attribute) {
    if (currentCheck)
        currentCheck->refuse("element " + node.name + ": attribute " + attribute + " is missing");
}

void XMLDocument::ValueCheck::noteMissingChild(const Node& node, const std::string& child) {
    if (currentCheck)
        currentCheck->refuse("element " + node.name + ": element " + child + " is missing");
}

void XMLDocument::ValueCheck::noteUnknownChild(const Node& node, const std::string& child) {
    if (currentCheck)
        currentCheck->refuse("element " + node.name + ": element " + child + " is unknown");
}

void XMLDocument::ValueCheck::noteTextBesideChildren(const Node& node) {
    if (currentCheck && node.holdsTextBesideChildren())
        currentCheck->refuse("element " + node.name + ": text among its elements");
}

void XMLDocument::ValueCheck::noteCount(size_t given, size_t needed) {
    ValueCheck* check = currentCheck;
    if (check && check->fault_.empty())
        check->fault_ = "element " + check->element_ + ": " + std::to_string(given) + " numbers where " +
                        std::to_string(needed) + " are needed";
}

void XMLDocument::ValueCheck::noteUnreadable(const std::string& text, const char* what) {
    ValueCheck* check = currentCheck;
    if (!check || !check->fault_.empty() || check->defaulted_)
        return;
    std::string where = "element " + check->element_;
    if (!check->attribute_.empty())
        where += ", attribute " + check->attribute_;
    check->fault_ = where + ": \"" + text.substr(0, 64) + "\" is not " + what;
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

std::string XMLDocument::describe(ParseResult result) {
    switch (result) {
        case ParseResult::Parsed:
            return std::string();
        case ParseResult::TooLarge:
            return "is too large";
        case ParseResult::TooDeep:
            return "is damaged: elements nested deeper than " + std::to_string(kMaxDepth);
        case ParseResult::Malformed:
            break;
    }
    return "is damaged";
}

bool XMLDocument::parse(const std::string& input, ParseResult* result) {
    ParseResult outcome = ParseResult::Malformed;
    if (!input.empty()) {
        PushParse parser(UINT64_MAX, input.size());
        parser.feed(input.data(), input.size());
        outcome = parser.finish(root);
    }
    if (result)
        *result = outcome;
    return outcome == ParseResult::Parsed;
}

bool XMLDocument::parseStream(std::istream& stream, ParseResult* result) {
    const ParseResult outcome = parseStreamWithin(stream, UINT64_MAX, UINT64_MAX);
    if (result)
        *result = outcome;
    return outcome == ParseResult::Parsed;
}

XMLDocument::ParseResult XMLDocument::parseStreamWithin(std::istream& stream, uint64_t maxText,
                                                        uint64_t maxTree) {
    if (stream.bad())
        return ParseResult::Malformed;
    PushParse parser(maxTree, maxText);
    std::vector<char> piece(size_t(1) << 16);
    uint64_t read = 0;
    while (stream) {
        stream.read(piece.data(), std::streamsize(piece.size()));
        const size_t got = size_t(stream.gcount());
        read += got;
        if (read > maxText)
            return ParseResult::TooLarge;
        if (got > 0 && !parser.feed(piece.data(), got))
            break;
    }
    const bool any = read > 0;
    if (stream.bad() || !any)
        return ParseResult::Malformed;
    return parser.finish(root);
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
    const bool yes = text == "yes" || text == "true" || text == "1";
    if (!yes && text != "no" && text != "false" && text != "0")
        ValueCheck::noteUnreadable(text, "a flag (true or false)");
    return yes;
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

double XMLDocument::parseFinite(const std::string& text) {
    const double value = parseDouble(text);
    if (!std::isfinite(value))
        ValueCheck::noteUnreadable(text, "a finite number");
    return value;
}

float XMLDocument::parseFiniteFloat(const std::string& text) {
    const float value = parseFloat(text);
    if (!std::isfinite(value))
        ValueCheck::noteUnreadable(text, "a finite number");
    return value;
}

bool XMLDocument::readsAsDouble(const std::string& text, double& value) {
    const char* begin = numberStart(text);
    const char* end = text.c_str() + text.size();
    const std::from_chars_result result = std::from_chars(begin, end, value);
    if (result.ec == std::errc::result_out_of_range && onlySpaceFrom(result.ptr, end)) {
        // Too small for a double reads as that small value; too large does not read.
        value = strtod_l(std::string(begin, result.ptr).c_str(), nullptr, classicLocale());
        return !std::isinf(value);
    }
    return result.ec == std::errc() && onlySpaceFrom(result.ptr, end);
}
