#include "foundation/output_tap.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>
#include <mutex>
#include <streambuf>
#include <utility>

namespace {

class LineBuffer;

// The text each thread wrote to each line buffer since its last line end. Kept by the thread
// itself, so that writing takes no lock until a line is whole; a thread that ends hands its
// unfinished lines over as they are.
struct PendingLines {
    std::vector<std::pair<LineBuffer*, std::string>> texts;

    std::string& of(LineBuffer* buffer) {
        for (auto& [owner, text] : texts)
            if (owner == buffer)
                return text;
        texts.emplace_back(buffer, std::string());
        return texts.back().second;
    }
    ~PendingLines();
};

thread_local PendingLines pendingLines;

// Unbuffered (no put area), so that every insertion arrives here and joins its thread's text.
class LineBuffer : public std::streambuf {
public:
    explicit LineBuffer(std::streambuf* next) : next_(next) {}

    int open() {
        std::lock_guard<std::mutex> lock(mutex_);
        const int id = nextId_++;
        texts_[id];
        return id;
    }
    void close(int id) {
        std::lock_guard<std::mutex> lock(mutex_);
        texts_.erase(id);
    }
    std::string text(int id) const {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = texts_.find(id);
        return found == texts_.end() ? std::string() : found->second;
    }
    std::string pendingText() { return pendingLines.of(this); }

    // Records bytes for every tap and passes them on in one write.
    void pass(const char* bytes, std::size_t n) {
        if (n == 0)
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [id, text] : texts_)
            text.append(bytes, n);
        if (next_)
            next_->sputn(bytes, static_cast<std::streamsize>(n));
    }

protected:
    std::streamsize xsputn(const char* bytes, std::streamsize n) override {
        if (n <= 0)
            return 0;
        std::string& mine = pendingLines.of(this);
        mine.append(bytes, static_cast<std::size_t>(n));
        const std::size_t end = mine.rfind('\n');
        if (end != std::string::npos) {
            pass(mine.data(), end + 1);
            mine.erase(0, end + 1);
        }
        return n;
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }
    // A partial line stays with its thread: passed on now, another thread's line could follow it
    // before its end.
    int sync() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return next_ ? next_->pubsync() : 0;
    }

private:
    std::streambuf* next_;
    mutable std::mutex mutex_;
    int nextId_ = 0;
    std::map<int, std::string> texts_;
};

PendingLines::~PendingLines() {
    for (auto& [buffer, text] : texts)
        buffer->pass(text.data(), text.size());
}

std::mutex installMutex;
LineBuffer* entryBuffer = nullptr;  // the program's, from installLineOutput
LineBuffer* tapBuffer = nullptr;    // the one taps record in

// Never freed: see the header.
LineBuffer* putInFront() {
    auto* installed = new LineBuffer(std::cout.rdbuf());
    std::cout.rdbuf(installed);
    return installed;
}

LineBuffer& tapLineBuffer() {
    std::lock_guard<std::mutex> lock(installMutex);
    if (!tapBuffer)
        tapBuffer = entryBuffer && std::cout.rdbuf() == entryBuffer ? entryBuffer : putInFront();
    return *tapBuffer;
}

bool startsWithWord(const std::string& line, const char* word) {
    const std::size_t n = std::char_traits<char>::length(word);
    if (line.size() < n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != word[i])
            return false;
    return true;
}

}  // namespace

void installLineOutput() {
    std::lock_guard<std::mutex> lock(installMutex);
    if (!entryBuffer && !tapBuffer)
        entryBuffer = putInFront();
}

OutputTap::OutputTap() : id_(tapLineBuffer().open()) {}

OutputTap::~OutputTap() {
    tapLineBuffer().close(id_);
}

std::vector<std::string> OutputTap::lines() const {
    std::cout.flush();
    LineBuffer& buffer = tapLineBuffer();
    const std::string text = buffer.text(id_) + buffer.pendingText();
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

std::string OutputTap::reason(const std::vector<std::string>& lines) {
    for (const std::string& line : lines)
        if (startsWithWord(line, "can't") || startsWithWord(line, "error") || startsWithWord(line, "failed"))
            return line;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        if (!line->empty())
            return *line;
    return std::string();
}
