// Mutants of a text our writers wrote (an XML file, a calibration file), one byte or one token
// changed at a time, and the verdict on each: refused, left out with a line, read to the
// original's values, or read to values the changed text itself says (a digit of a number or of a
// label changed: another valid file). Anything else opened values the file does not hold.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace text_mutants {

struct Mutant {
    std::string text;
    std::string how;  // "byte 1234: 'x'", "token 56 \"1.0e+000\": deleted"
};

inline bool isTokenByte(char c) {
    return !(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '<' || c == '>' || c == '"' ||
             c == '=' || c == '/');
}

// The text near a place, on one line.
inline std::string around(const std::string& text, size_t at) {
    const size_t from = at < 24 ? 0 : at - 24;
    std::string near = text.substr(from, 48);
    for (char& c : near)
        if (c == '\n')
            c = ' ';
    return near;
}

// Whether two texts are the same but for the spelling of numbers ("-1" and
// "-1.0000000000000000e+000"): the changed text says the values read.
inline bool sameButForSpelling(const std::string& a, const std::string& b) {
    const auto tokens = [](std::string text) {
        // The writer escapes what a mutant may hold bare.
        for (size_t at; (at = text.find("&gt;")) != std::string::npos;)
            text.replace(at, 4, ">");
        std::vector<std::string> list;
        std::string token;
        for (char c : text) {
            if (isTokenByte(c)) {
                token += c;
                continue;
            }
            if (!token.empty())
                list.push_back(token);
            token.clear();
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r')
                list.emplace_back(1, c);
        }
        if (!token.empty())
            list.push_back(token);
        return list;
    };
    const auto number = [](const std::string& token, double& value) {
        char* end = nullptr;
        value = std::strtod(token.c_str(), &end);
        return !token.empty() && end == token.c_str() + token.size();
    };
    const std::vector<std::string> x = tokens(a);
    const std::vector<std::string> y = tokens(b);
    if (x.size() != y.size())
        return false;
    // A next-id counter (next_id="5", next_group_id="10") stays above every id of its kind: the
    // reader raises one that an id reaches, so a counter read as one more than an id the text
    // holds, and above the counter it says, is what the text says.
    const auto attribute = [](const std::vector<std::string>& list, size_t i) {
        return i >= 3 && list[i - 1] == "\"" && list[i - 2] == "=" ? list[i - 3] : std::string();
    };
    std::vector<double> ids;
    for (size_t i = 0; i < y.size(); ++i) {
        double id = 0;
        if (attribute(y, i) == "id" && number(y[i], id))
            ids.push_back(id);
    }
    const auto raisedCounter = [&](size_t i, double read, double said) {
        const std::string name = attribute(x, i);
        return name.compare(0, 5, "next_") == 0 && name.size() >= 7 &&
               name.compare(name.size() - 2, 2, "id") == 0 && name == attribute(y, i) && read > said &&
               std::find(ids.begin(), ids.end(), read - 1) != ids.end();
    };
    for (size_t i = 0; i < x.size(); ++i) {
        double u = 0, v = 0;
        // Floats are written with nine digits: a value of more reads back rounded to a float.
        if (x[i] != y[i] && !(number(x[i], u) && number(y[i], v) &&
                              (u == v || std::fabs(u - v) <= 1e-7 * std::max(std::fabs(u), std::fabs(v)) ||
                               raisedCounter(i, u, v))))
            return false;
    }
    return true;
}

// The first line of `read` that differs from `said`.
inline std::string firstDifference(const std::string& read, const std::string& said) {
    size_t at = 0;
    while (at < read.size() && at < said.size() && read[at] == said[at])
        ++at;
    const size_t start = read.rfind('\n', at) == std::string::npos ? 0 : read.rfind('\n', at) + 1;
    return read.substr(start, std::min<size_t>(read.find('\n', at) - start, 100));
}

// The lines in order, without their indent: a changed label may move its element among its
// kind, which the readers sort by label, and an element a swap moved out of its parent is written
// back at another depth.
inline std::string sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c != '\n') {
            if (!(line.empty() && (c == ' ' || c == '\t')))
                line += c;
            continue;
        }
        lines.push_back(line);
        line.clear();
    }
    lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    std::string sorted;
    for (const std::string& each : lines)
        sorted += each + "\n";
    return sorted;
}

// The text with each number spelled one way ("095" and "9.5000000000000000e+001" as "95"), so
// that lines a changed number moved among their kind sort as the reader's do.
inline std::string numbersSpelledAlike(const std::string& text) {
    std::string spelled;
    for (size_t at = 0; at < text.size();) {
        if (!isTokenByte(text[at])) {
            spelled += text[at++];
            continue;
        }
        size_t end = at;
        while (end < text.size() && isTokenByte(text[end]))
            ++end;
        const std::string token = text.substr(at, end - at);
        char* stop = nullptr;
        const double value = std::strtod(token.c_str(), &stop);
        char number[32];
        std::snprintf(number, sizeof number, "%.9g", value);
        spelled += stop == token.c_str() + token.size() ? std::string(number) : token;
        at = end;
    }
    return spelled;
}

// The seed the mutants are drawn from: LUMAK_MUTANT_SEED where set, so that a long run can try
// other mutants than every run's.
inline uint32_t mutantSeed() {
    const char* const seed = std::getenv("LUMAK_MUTANT_SEED");
    return seed && *seed ? uint32_t(std::strtoul(seed, nullptr, 10)) : 20270101u;
}

// `count` mutants, half changing one byte and half one token, drawn from `seed` alone.
inline std::vector<Mutant> mutantsOf(const std::string& text, size_t count, uint32_t seed) {
    std::vector<std::pair<size_t, size_t>> tokens;  // start, length
    for (size_t i = 0; i < text.size();) {
        if (!isTokenByte(text[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && isTokenByte(text[end]))
            ++end;
        tokens.emplace_back(i, end - i);
        i = end;
    }
    static const char kBytes[] = {' ', 'x', '0', '-', '.', '<', '>', '"', '=', '/', 'e', '9'};
    static const char* const kTokens[] = {"nan", "inf", "", "1e999", "-1", "abc"};
    // A path is free text the reader resolves and normalises: changed, it names another file,
    // whose own reading the product's reader checks. A coordinate system's text is the system
    // parser's to check, in its own library.
    const auto inPath = [&text](size_t at) {
        const size_t open = text.rfind("path=\"", at);
        if (open != std::string::npos && open + 6 <= at && text.find('"', open + 6) >= at)
            return true;
        const size_t system = text.rfind("<reference>", at);
        return system != std::string::npos && text.find('<', system + 1) >= at;
    };
    std::mt19937 random(seed);
    std::vector<Mutant> mutants;
    for (size_t k = 0; k < count; ++k) {
        Mutant mutant{text, std::string()};
        if (k % 2 == 0 || tokens.empty()) {
            size_t at = random() % text.size();
            while (inPath(at))
                at = random() % text.size();
            char by = kBytes[random() % sizeof kBytes];
            if (by == text[at])
                by = 'q';
            mutant.text[at] = by;
            mutant.how =
                "byte " + std::to_string(at) + ": '" + by + "' in \"" + around(mutant.text, at) + "\"";
        } else {
            auto [start, length] = tokens[random() % tokens.size()];
            while (inPath(start))
                std::tie(start, length) = tokens[random() % tokens.size()];
            const std::string token = text.substr(start, length);
            std::string with;
            switch (random() % 5) {
                case 0:
                    mutant.how = "deleted";
                    break;
                case 1:
                    with = token + " " + token;
                    mutant.how = "doubled";
                    break;
                case 2: {
                    // A blank inside it: a number read as two, a name cut.
                    const size_t cut = token.find('e') != std::string::npos && token.find('e') > 0
                                           ? token.find('e')
                                           : 1 + random() % std::max<size_t>(1, length - 1);
                    with = token.substr(0, cut) + " " +
                           token.substr(std::min(cut + (token[cut] == 'e'), length));
                    mutant.how = "split";
                    break;
                }
                default:
                    with = kTokens[random() % (sizeof kTokens / sizeof kTokens[0])];
                    mutant.how = "replaced by \"" + with + "\"";
                    break;
            }
            mutant.text.replace(start, length, with);
            mutant.how = "token " + std::to_string(start) + " \"" + token.substr(0, 40) +
                         "\": " + mutant.how + " in \"" + around(mutant.text, start) + "\"";
        }
        mutants.push_back(std::move(mutant));
    }
    return mutants;
}

// The XML text as a hand edit or another writer may give it, holding the same values: a
// comment after every tag (so before every value and between all elements), a processing
// instruction before each end tag, and CR LF line ends.
inline std::string withCommentsAndCrLf(const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '<' && at + 1 < text.size() && text[at + 1] == '/')
            out += "<?edit x?>";
        if (c == '\n')
            out += '\r';
        out += c;
        if (c == '>')
            out += "<!-- a hand edit -->";
    }
    return out;
}

// `count` mutants of the operators another program or a damaged copy applies to a whole text,
// drawn from `seed` alone, in turn: two adjacent lines swapped, a line (an element of our XML
// writers) doubled, every other time with a digit of the copy changed, the text cut at a place,
// and a number respelled to the same value ("1.5" as "1.50", "7" as "07", "2.0e+000" as
// "2.00e+000").
inline std::vector<Mutant> structuralMutantsOf(const std::string& text, size_t count, uint32_t seed) {
    std::vector<std::pair<size_t, size_t>> lines;  // start, length without the line feed
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.emplace_back(at, end - at);
        at = end + 1;
    }
    std::vector<std::pair<size_t, size_t>> numbers;  // tokens that read whole as a number
    for (size_t i = 0; i < text.size();) {
        if (!isTokenByte(text[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && isTokenByte(text[end]))
            ++end;
        const std::string token = text.substr(i, end - i);
        char* stop = nullptr;
        std::strtod(token.c_str(), &stop);
        if (!token.empty() && stop == token.c_str() + token.size() &&
            token.find_first_not_of("0123456789.eE+-") == std::string::npos)
            numbers.emplace_back(i, end - i);
        i = end;
    }
    std::mt19937 random(seed);
    std::vector<Mutant> mutants;
    for (size_t k = 0; k < count; ++k) {
        Mutant mutant{text, std::string()};
        const size_t kind = k % 4;
        if (kind == 0 && lines.size() >= 2) {
            const size_t i = random() % (lines.size() - 1);
            const std::string a = text.substr(lines[i].first, lines[i].second);
            const std::string b = text.substr(lines[i + 1].first, lines[i + 1].second);
            mutant.text.replace(lines[i].first, a.size() + 1 + b.size(), b + "\n" + a);
            mutant.how = "lines " + std::to_string(i + 1) + " and " + std::to_string(i + 2) + " swapped: \"" +
                         a.substr(0, 40) + "\"";
        } else if (kind == 1 && !lines.empty()) {
            const size_t i = random() % lines.size();
            const std::string a = text.substr(lines[i].first, lines[i].second);
            // Every other time the copy holds another value: a first digit changed.
            std::string copy = a;
            const size_t digit = copy.find_first_of("0123456789");
            if (k % 8 == 5 && digit != std::string::npos)
                copy[digit] = copy[digit] == '9' ? '1' : char(copy[digit] + 1);
            // After the line: a reader whose later value wins then reads the copy's.
            const size_t after = lines[i].first + lines[i].second;
            mutant.text.insert(after, after < text.size() ? "\n" + copy : "\n" + copy + "\n");
            mutant.how = "line " + std::to_string(i + 1) + " doubled" +
                         (copy == a ? "" : ", a digit changed") + ": \"" + copy.substr(0, 40) + "\"";
        } else if (kind == 2 || numbers.empty()) {
            const size_t at = text.empty() ? 0 : random() % text.size();
            mutant.text.erase(at);
            mutant.how = "cut at byte " + std::to_string(at) + " after \"" +
                         text.substr(at < 40 ? 0 : at - 40, std::min<size_t>(at, 40)) + "\"";
        } else {
            const auto [start, length] = numbers[random() % numbers.size()];
            const std::string token = text.substr(start, length);
            std::string with = token;
            const size_t exponent = token.find_first_of("eE");
            if (token.find('.') != std::string::npos)
                with.insert(exponent == std::string::npos ? with.size() : exponent, "0");
            else if (exponent == std::string::npos)
                with.insert(token[0] == '-' || token[0] == '+' ? 1 : 0, "0");
            else
                with.insert(exponent, ".0");
            mutant.text.replace(start, length, with);
            mutant.how = "number " + std::to_string(start) + " \"" + token + "\" respelled \"" + with + "\"";
        }
        mutants.push_back(std::move(mutant));
    }
    return mutants;
}

// How a reader took a text: whether it opened it, whether it said a line about an item it left
// out, and the values it opened, as our writer writes them again.
struct Reading {
    bool opened = false;
    bool saidLine = false;
    std::string values;
};

struct Tally {
    size_t tried = 0;
    size_t refused = 0;
    size_t leftOut = 0;
    size_t same = 0;
    size_t another = 0;              // the changed text says the values read
    std::vector<std::string> wrong;  // opened to values the file does not hold
};

// The XML text with each element that holds nothing written as an empty-element tag: an element
// a swap emptied is written back as "<group .../>".
inline std::string emptyElementsClosed(const std::string& text) {
    std::string out;
    size_t open = 0;  // the '<' of the tag being read
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '<')
            open = at;
        const bool startTag =
            open + 1 < text.size() && text[open + 1] != '/' && text[open + 1] != '?' && text[open + 1] != '!';
        if (text[at] == '>' && startTag && text[at - 1] != '/') {
            size_t next = at + 1;
            while (next < text.size() && (text[next] == ' ' || text[next] == '\n' || text[next] == '\t'))
                ++next;
            const size_t close = text.find('>', next);
            if (text.compare(next, 2, "</") == 0 && close != std::string::npos) {
                out += "/>";
                at = close;
                continue;
            }
        }
        out += text[at];
    }
    return out;
}

// Whether a text says the values read: the same but for the spelling of numbers, in its order or
// with its lines sorted.
inline bool saysTheValues(const std::string& text, const std::string& values) {
    const auto says = [](const std::string& text, const std::string& values) {
        return sameButForSpelling(values, text) ||
               sameButForSpelling(sortedLines(values), sortedLines(text)) ||
               sameButForSpelling(sortedLines(numbersSpelledAlike(values)),
                                  sortedLines(numbersSpelledAlike(text)));
    };
    return says(text, values) || says(emptyElementsClosed(text), values);
}

// Reads every mutant of the writer's text and tallies the verdicts; `original` is the reading
// of the text itself. `asRead`, where given, takes out of a text (the mutant's, and the values
// read) what the reader does not read there, so that the rest is compared.
inline Tally tally(const std::vector<Mutant>& mutants, const Reading& original,
                   const std::function<Reading(const std::string&)>& read,
                   const std::function<std::string(const std::string&)>& asRead = {}) {
    Tally result;
    for (const Mutant& mutant : mutants) {
        ++result.tried;
        const Reading reading = read(mutant.text);
        if (!reading.opened)
            ++result.refused;
        else if (reading.saidLine)
            ++result.leftOut;
        else if (reading.values == original.values)
            ++result.same;
        else if (saysTheValues(asRead ? asRead(mutant.text) : mutant.text,
                               asRead ? asRead(reading.values) : reading.values))
            ++result.another;
        else
            result.wrong.push_back(mutant.how + "; read as \"" +
                                   firstDifference(reading.values, mutant.text) + "\"");
    }
    return result;
}

}  // namespace text_mutants
