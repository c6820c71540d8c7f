#include "crs/wkt_node.h"

#include <locale>
#include <sstream>
#include <utility>

#include "foundation/number_format.h"

void WktNode::addChild(const std::string& text, bool quoted) {
    children_.emplace_back(text, quoted);
}

void WktNode::addNumber(double value) {
    WktNode node;
    node.kind_ = Double;
    node.number_ = value;
    children_.push_back(node);
}

void WktNode::addInteger(int32_t value) {
    WktNode node;
    node.kind_ = Integer;
    node.integer_ = value;
    children_.push_back(node);
}

void WktNode::appendNode(const WktNode& node) {
    children_.push_back(node);
}

void WktNode::appendNode(WktNode&& node) {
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

// One node from text[begin, end), which normalise has checked, so every "["
// outside quotes has its match inside the range and recursion stays within
// kMaxWktDepth levels.
WktNode parseNode(const std::string& text, size_t begin, size_t end) {
    bool inQuotes = false;
    size_t open = end;
    for (size_t i = begin; i < end; ++i) {
        if (text[i] == '"')
            inQuotes = !inQuotes;
        if (!inQuotes && text[i] == '[') {
            open = i;
            break;
        }
    }
    if (open == end) {
        if (end - begin >= 3 && text[begin] == '"')
            return WktNode(text.substr(begin + 1, end - begin - 2), true);
        return WktNode(text.substr(begin, end - begin));
    }
    WktNode node(text.substr(begin, open - begin));
    int depth = 0;
    size_t partBegin = open + 1;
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
            node.appendNode(parseNode(text, partBegin, i));
            partBegin = i + 1;
            if (c == ']')
                break;  // the match: what follows is ignored
        }
    }
    return node;
}

}  // namespace

WktNode parseWkt(const std::string& text) {
    std::string normalised;
    if (!normalise(text, normalised))
        return WktNode();
    return parseNode(normalised, 0, normalised.size());
}
