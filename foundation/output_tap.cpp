#include "foundation/output_tap.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>
#include <mutex>
#include <streambuf>

namespace {

// Unbuffered, so that every write arrives here whole and is passed on at once: writes of several
// threads go through one lock, in the order they reach it.
class RecordingBuffer : public std::streambuf {
public:
    explicit RecordingBuffer(std::streambuf* next) : next_(next) {}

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

protected:
    std::streamsize xsputn(const char* bytes, std::streamsize n) override {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [id, text] : texts_)
            text.append(bytes, static_cast<std::size_t>(n));
        return next_ ? next_->sputn(bytes, n) : n;
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }
    int sync() override { return next_ ? next_->pubsync() : 0; }

private:
    std::streambuf* next_;
    mutable std::mutex mutex_;
    int nextId_ = 0;
    std::map<int, std::string> texts_;
};

RecordingBuffer& recordingBuffer() {
    // Never freed: see the header.
    static RecordingBuffer* buffer = [] {
        auto* installed = new RecordingBuffer(std::cout.rdbuf());
        std::cout.rdbuf(installed);
        return installed;
    }();
    return *buffer;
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

OutputTap::OutputTap() : id_(recordingBuffer().open()) {}

OutputTap::~OutputTap() {
    recordingBuffer().close(id_);
}

std::vector<std::string> OutputTap::lines() const {
    std::cout.flush();
    const std::string text = recordingBuffer().text(id_);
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
