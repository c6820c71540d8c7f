#include "crs/wkt_node.h"

#include <locale>
#include <sstream>
#include <utility>

#include "foundation/number_format.h"

namespace {

// Room for the children of a typical element at the first one, instead of
// growing one by one.
void reserveElement(std::vector<WktNode>& children) {
    if (children.capacity() == 0) {
        children.reserve(8);
    }
}

}  // namespace

void WktNode::addChild(const std::string& text, bool quoted) {
    reserveElement(children_);
    children_.emplace_back(text, quoted);
}

void WktNode::addNumber(double value) {
    reserveElement(children_);
    children_.emplace_back();
    children_.back().kind_ = Double;
    children_.back().number_ = value;
}

void WktNode::addInteger(int32_t value) {
    reserveElement(children_);
    children_.emplace_back();
    children_.back().kind_ = Integer;
    children_.back().integer_ = value;
}

void WktNode::appendNode(const WktNode& node) {
    reserveElement(children_);
    children_.push_back(node);
}

void WktNode::appendNode(WktNode&& node) {
    reserveElement(children_);
    children_.push_back(std::move(node));
}

bool WktNode::hasChild(const std::string& text) const {
    for (const WktNode& c : children_) {
        if (c.kind_ == Text && c.text_ == text)
            return true;
    }
    return false;
}

const WktNode& WktNode::child(const std::string& text) const {
    for (const WktNode& c : children_) {
        if (c.kind_ == Text && c.text_ == text)
            return c;
    }
    static const WktNode kEmpty;
    return kEmpty;
}

double WktNode::toDouble() const {
    if (kind_ == Double)
        return number_;
    if (kind_ == Integer)
        return integer_;
    std::istringstream in(text_);
    in.imbue(std::locale::classic());
    double value = 0.0;
    in >> value;
    return in.fail() ? 0.0 : value;
}

void WktNode::write(std::string& out) const {
    if (quoted_)
        out += '"';
    if (kind_ == Double) {
        out += formatGeneral(number_, 16);
    } else if (kind_ == Integer) {
        out += std::to_string(integer_);
    } else {
        out += text_;
    }
    if (quoted_)
        out += '"';
    if (children_.empty())
        return;
    out += '[';
    for (size_t i = 0; i < children_.size(); ++i) {
        if (i > 0)
            out += ',';
        children_[i].write(out);
    }
    out += ']';
}

std::string WktNode::toString() const {
    std::string out;
    out.reserve(1024);  // a projected system's text
    write(out);
    return out;
}

namespace {

// Drops white space outside quotes, turns round brackets square and letters to
// upper case (ASCII, as the classic locale does); false when the brackets do
// not balance or nest deeper than kMaxWktDepth.
bool normalise(const std::string& text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    bool inQuotes = false;
    int depth = 0;
    for (char c : text) {
        if (c == '"') {
            inQuotes = !inQuotes;
        } else if (!inQuotes) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
                continue;
            if (c == '(')
                c = '[';
            if (c == ')')
                c = ']';
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
            if (c == '[' && ++depth > kMaxWktDepth)
                return false;
            if (c == ']' && --depth < 0)
                return false;
        }
        out += c;
    }
    return depth == 0;
}

}  // namespace

// One node from text[begin, end), which normalise has checked, so every "["
// outside quotes has its match inside the range and recursion stays within
// kMaxWktDepth levels.
struct WktParser {
    static WktNode parseNode(const std::string& text, size_t begin, size_t end) {
        const size_t open = firstBracket(text, begin, end);
        if (open == end) {
            if (end - begin >= 3 && text[begin] == '"') {
                return WktNode(text.substr(begin + 1, end - begin - 2), true);
            }
            return WktNode(text.substr(begin, end - begin));
        }
        WktNode node(text.substr(begin, open - begin));
        node.children_.reserve(forEachPart(text, open, end, [](size_t, size_t) {}));
        forEachPart(text, open, end, [&](size_t partBegin, size_t partEnd) {
            node.appendNode(parseNode(text, partBegin, partEnd));
        });
        return node;
    }

    // The first "[" outside quotes in [begin, end), or end.
    static size_t firstBracket(const std::string& text, size_t begin, size_t end) {
        bool inQuotes = false;
        for (size_t i = begin; i < end; ++i) {
            if (text[i] == '"') {
                inQuotes = !inQuotes;
            } else if (!inQuotes && text[i] == '[') {
                return i;
            }
        }
        return end;
    }

    // Calls part(begin, end) for each part between the "[" at open and its
    // match, split at the commas directly inside; returns the number of parts.
    // Whatever follows the match is ignored.
    template <class Part>
    static size_t forEachPart(const std::string& text, size_t open, size_t end, Part part) {
        bool inQuotes = false;
        int depth = 0;
        size_t partBegin = open + 1, count = 0;
        for (size_t i = open + 1; i < end; ++i) {
            const char c = text[i];
            if (c == '"')
                inQuotes = !inQuotes;
            if (inQuotes)
                continue;
            if (c == '[') {
                ++depth;
            } else if (c == ']' && depth > 0) {
                --depth;
            } else if ((c == ',' && depth == 0) || c == ']') {
                part(partBegin, i);
                ++count;
                partBegin = i + 1;
                if (c == ']')
                    break;
            }
        }
        return count;
    }
};

WktNode parseWkt(const std::string& text) {
    std::string normalised;
    if (!normalise(text, normalised))
        return WktNode();
    return WktParser::parseNode(normalised, 0, normalised.size());
}
