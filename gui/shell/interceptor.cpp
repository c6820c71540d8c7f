#include "gui/shell/interceptor.h"

#include "gui/shell/crash_report.h"

// Unbuffered towards the stream (no put area): every write lands in overflow or xsputn, which
// collect under the lock into the writing thread's own string; sync hands that string over.
class Interceptor::CapturingBuffer : public std::streambuf {
public:
    explicit CapturingBuffer(Interceptor& owner) : owner_(owner) {}

    // Every thread's held text, for the stream's release.
    std::string takeAll() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string bytes;
        for (auto& [thread, text] : collected_)
            bytes += text;
        collected_.clear();
        return bytes;
    }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        std::lock_guard<std::mutex> lock(mutex_);
        collected_[std::this_thread::get_id()] += traits_type::to_char_type(c);
        return c;
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override {
        if (count <= 0)
            return 0;
        std::lock_guard<std::mutex> lock(mutex_);
        collected_[std::this_thread::get_id()].append(text, static_cast<std::size_t>(count));
        return count;
    }

    int sync() override {
        std::string bytes;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto found = collected_.find(std::this_thread::get_id());
            if (found == collected_.end())
                return 0;
            std::string& mine = found->second;
            // A stream that flushes after every insertion (std::cerr) would hand over pieces of
            // lines that other threads' pieces then split: there only whole lines go.
            const std::size_t end = owner_.wholeLinesOnly_ ? mine.rfind('\n') + 1 : mine.size();
            if (end == 0)
                return 0;
            bytes = mine.substr(0, end);
            mine.erase(0, end);
            if (mine.empty())
                collected_.erase(found);
        }
        owner_.handOver(bytes);
        return 0;
    }

private:
    Interceptor& owner_;
    std::mutex mutex_;
    std::map<std::thread::id, std::string> collected_;
};

Interceptor::Interceptor(QObject* parent) : QObject(parent) {}

Interceptor::~Interceptor() {
    restore();
}

void Interceptor::restore() {
    if (stream_) {
        stream_->flush();
        stream_->rdbuf(former_);
        const std::string held = buffer_->takeAll();
        if (!held.empty())
            handOver(held);
    }
    stream_ = nullptr;
    former_ = nullptr;
}

void Interceptor::initialize(std::ostream& stream, bool passThrough) {
    restore();
    passThrough_ = passThrough;
    wholeLinesOnly_ = (stream.flags() & std::ios_base::unitbuf) != 0;
    buffer_ = std::make_unique<CapturingBuffer>(*this);
    stream_ = &stream;
    former_ = stream.rdbuf(buffer_.get());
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

QString Interceptor::takePending() {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    QString taken;
    taken.swap(pending_);
    return taken;
}
