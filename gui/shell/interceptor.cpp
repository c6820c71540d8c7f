#include "gui/shell/interceptor.h"

#include <vector>

#include "gui/shell/crash_report.h"

// Unbuffered towards the stream (no put area): every write lands in overflow or xsputn, which
// collect under the lock into the writing thread's own string; sync hands that string over while
// still holding the lock, so that once the buffer is cut off from its catcher no thread is left
// inside the catcher.
class Interceptor::CapturingBuffer : public std::streambuf {
public:
    CapturingBuffer(Interceptor& owner, std::streambuf* former, bool wholeLinesOnly)
        : owner_(&owner), former_(former), wholeLinesOnly_(wholeLinesOnly) {}

    // Hands over every thread's held text, then forgets the catcher: later writes go straight to
    // the former buffer.
    void detach() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string held;
        for (auto& [thread, text] : collected_)
            held += text;
        collected_.clear();
        if (!held.empty())
            owner_->handOver(held);
        owner_ = nullptr;
    }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::eof();
        std::lock_guard<std::mutex> lock(mutex_);
        if (!owner_)
            return former_ ? former_->sputc(traits_type::to_char_type(c)) : traits_type::eof();
        collected_[std::this_thread::get_id()] += traits_type::to_char_type(c);
        return c;
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override {
        if (count <= 0)
            return 0;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!owner_)
            return former_ ? former_->sputn(text, count) : 0;
        collected_[std::this_thread::get_id()].append(text, static_cast<std::size_t>(count));
        return count;
    }

    int sync() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!owner_)
            return former_ ? former_->pubsync() : 0;
        const auto found = collected_.find(std::this_thread::get_id());
        if (found == collected_.end())
            return 0;
        std::string& mine = found->second;
        // A stream that flushes after every insertion (std::cerr) would hand over pieces of
        // lines that other threads' pieces then split: there only whole lines go.
        const std::size_t end = wholeLinesOnly_ ? mine.rfind('\n') + 1 : mine.size();
        if (end == 0)
            return 0;
        const std::string bytes = mine.substr(0, end);
        mine.erase(0, end);
        if (mine.empty())
            collected_.erase(found);
        owner_->handOver(bytes);
        return 0;
    }

private:
    Interceptor* owner_;
    std::streambuf* const former_;
    const bool wholeLinesOnly_;
    std::mutex mutex_;
    std::map<std::thread::id, std::string> collected_;
};

namespace interceptor_detail {

// Released capturing buffers, reachable until the process ends.
void keepReleased(std::streambuf* buffer) {
    static std::mutex mutex;
    static auto* released = new std::vector<std::unique_ptr<std::streambuf>>();
    std::lock_guard<std::mutex> lock(mutex);
    released->emplace_back(buffer);
}

}  // namespace interceptor_detail

Interceptor::Interceptor(QObject* parent) : QObject(parent) {}

Interceptor::~Interceptor() {
    finish();
}

void Interceptor::finish() {
    if (!stream_)
        return;
    stream_->flush();
    stream_->rdbuf(former_);
    buffer_->detach();
    interceptor_detail::keepReleased(buffer_);
    buffer_ = nullptr;
    stream_ = nullptr;
    former_ = nullptr;
}

void Interceptor::initialize(std::ostream& stream, bool passThrough) {
    finish();
    passThrough_ = passThrough;
    wholeLinesOnly_ = (stream.flags() & std::ios_base::unitbuf) != 0;
    stream_ = &stream;
    former_ = stream.rdbuf();
    buffer_ = new CapturingBuffer(*this, former_, wholeLinesOnly_);
    stream.rdbuf(buffer_);
}

void Interceptor::handOver(const std::string& bytes) {
    appendCrashLog(bytes);
    if (passThrough_) {
        // Nobody takes pending text in this mode: nothing is collected.
        if (former_) {
            former_->sputn(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            former_->pubsync();
        }
        return;
    }
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        pending_ += QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }
    Q_EMIT received();
}

QString Interceptor::takeText() {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    QString taken;
    taken.swap(pending_);
    return taken;
}
