#include "foundation/output_tap.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <streambuf>
#include <thread>
#include <utility>
#include <vector>

namespace {

class LineBuffer;

// The text each thread wrote to each line buffer since its last line end. Kept by the thread
// itself, so that writing takes no lock until a line is whole; a thread that ends hands its
// unfinished lines over as they are. A deque: a buffer draining its text may pass it through
// another line buffer (a catcher between them passes it on), which adds that buffer's text while
// the first still holds its own.
struct PendingLines {
    std::deque<std::pair<LineBuffer*, std::string>> texts;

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
// Set once the thread's pending texts are gone (the main thread's go before the streams' last
// flush at exit): from then on its writes pass straight on.
thread_local bool pendingLinesGone = false;

// Unbuffered (no put area), so that every insertion arrives here and joins its thread's text.
// Whole lines pass on at once. A thread that flushes part of a line passes it on too (a stage
// line "building... " shows before its " done"), and holds the output's open line until it ends
// it; what other threads flush of a line not ended (the marks of a stage's workers, "*" per photo)
// goes into it. A whole line of another thread ends the open line first, so that it stands on a
// line of its own: nothing waits and nothing runs into a line.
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
    std::string pendingText() { return pendingLinesGone ? std::string() : pendingLines.of(this); }

    // The thread's text as it ends: passed on as it is, and the open line let go.
    void threadEnded(std::string& mine) {
        std::lock_guard<std::mutex> lock(mutex_);
        pass(mine.data(), mine.size());
        mine.clear();
        if (hasOwner_ && owner_ == std::this_thread::get_id())
            hasOwner_ = false;
    }

protected:
    std::streamsize xsputn(const char* bytes, std::streamsize n) override {
        if (n <= 0)
            return 0;
        if (pendingLinesGone) {
            std::lock_guard<std::mutex> lock(mutex_);
            pass(bytes, static_cast<std::size_t>(n));
            return n;
        }
        std::string& mine = pendingLines.of(this);
        mine.append(bytes, static_cast<std::size_t>(n));
        if (mine.find('\n', mine.size() - static_cast<std::size_t>(n)) != std::string::npos) {
            std::lock_guard<std::mutex> lock(mutex_);
            drain(mine, false);
        }
        return n;
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }
    int sync() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!pendingLinesGone)
            drain(pendingLines.of(this), true);
        return next_ ? next_->pubsync() : 0;
    }

private:
    // Under the lock: the thread's whole lines go on (on a line of their own when another thread
    // holds the open line), then on a flush the part line; a thread that passes a part line where no
    // line is open holds it.
    void drain(std::string& mine, bool flushing) {
        const std::thread::id me = std::this_thread::get_id();
        const std::size_t end = mine.rfind('\n');
        if (end != std::string::npos) {
            if (hasOwner_ && owner_ != me)
                pass("\n", 1);
            pass(mine.data(), end + 1);
            mine.erase(0, end + 1);
            hasOwner_ = false;
        }
        if (flushing && !mine.empty()) {
            pass(mine.data(), mine.size());
            mine.clear();
            if (!hasOwner_) {
                hasOwner_ = true;
                owner_ = me;
            }
        }
    }
    // Under the lock: records the bytes for every tap and passes them on in one write.
    void pass(const char* bytes, std::size_t n) {
        if (n == 0)
            return;
        for (auto& [id, text] : texts_)
            text.append(bytes, n);
        if (next_)
            next_->sputn(bytes, static_cast<std::streamsize>(n));
    }

    std::streambuf* next_;
    mutable std::mutex mutex_;
    int nextId_ = 0;
    std::map<int, std::string> texts_;
    bool hasOwner_ = false;
    std::thread::id owner_;  // the thread whose part line was passed on, while hasOwner_
};

PendingLines::~PendingLines() {
    for (auto& [buffer, text] : texts)
        buffer->threadEnded(text);
    pendingLinesGone = true;
}

std::mutex installMutex;
LineBuffer* entryBuffer = nullptr;    // the program's, from installLineOutput
// Every one put in front of std::cout, the entry's first; never destroyed, as the buffers are not.
std::vector<LineBuffer*>& lineBuffers = *new std::vector<LineBuffer*>;

// Never freed: see the header.
LineBuffer* putInFront() {
    auto* installed = new LineBuffer(std::cout.rdbuf());
    std::cout.rdbuf(installed);
    lineBuffers.push_back(installed);
    return installed;
}

// The line buffer std::cout writes to first, put there when another buffer is (a catcher came,
// or came and went taking the one in front of it along).
LineBuffer& tapLineBuffer() {
    std::lock_guard<std::mutex> lock(installMutex);
    std::streambuf* current = std::cout.rdbuf();
    for (LineBuffer* buffer : lineBuffers)
        if (buffer == current)
            return *buffer;
    return *putInFront();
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
    if (!entryBuffer && lineBuffers.empty())
        entryBuffer = putInFront();
}

OutputTap::OutputTap() : buffer_(&tapLineBuffer()), id_(static_cast<LineBuffer*>(buffer_)->open()) {}

OutputTap::~OutputTap() {
    static_cast<LineBuffer*>(buffer_)->close(id_);
}

std::vector<std::string> OutputTap::lines() const {
    std::cout.flush();
    LineBuffer& buffer = *static_cast<LineBuffer*>(buffer_);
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
