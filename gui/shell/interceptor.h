// Catches one output stream (std::cout, std::cerr) for the console pane and the crash report's
// log. The stream's buffer is replaced by a capturing one that keeps each writing thread's bytes
// apart, so that text written by several threads at once is never mixed inside one flush. At
// every flush the flushing thread's collected bytes are copied into the crash log
// (appendCrashLog) and then either written on to the stream's former buffer (pass-through) or,
// converted from UTF-8, appended to the pending text and announced by received() on the flushing
// thread. Text a thread writes without flushing waits for that thread's next flush. On a stream
// that flushes after every insertion (unitbuf, as std::cerr) a flush hands over the thread's
// whole lines only, the rest waiting for its line feed; the catcher's release hands over the rest.
//
// A writer on another thread may still be inside a capturing buffer when the catcher lets the
// stream go, so a released buffer is never freed: it stays until the process ends, cut off from
// its catcher, and passes whatever still reaches it straight to the stream's former buffer.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>

#include <QObject>
#include <QString>

class Interceptor : public QObject {
    Q_OBJECT

public:
    explicit Interceptor(QObject* parent = nullptr);
    // Gives the stream its former buffer back (as finish()).
    ~Interceptor() override;
    Interceptor(const Interceptor&) = delete;
    Interceptor& operator=(const Interceptor&) = delete;

    // The text collected since the last call; empties it. Any thread.
    QString takeText();

public Q_SLOTS:
    // Catches stream, first giving back the buffer of a stream caught before. Without passThrough
    // nothing reaches the stream's former destination.
    void initialize(std::ostream& stream, bool passThrough);
    void initialize(std::ostream& stream) { initialize(stream, false); }
    // Hands over the text every thread still holds, puts the former buffer back into the stream
    // and releases the capturing buffer. Nothing when no stream is caught.
    void finish();

Q_SIGNALS:
    // A flush added pending text; emitted on the flushing thread.
    void received();

private:
    class CapturingBuffer;
    void handOver(const std::string& bytes);

    CapturingBuffer* buffer_ = nullptr;  // kept for the process's life once installed
    std::ostream* stream_ = nullptr;
    std::streambuf* former_ = nullptr;
    bool passThrough_ = false;
    bool wholeLinesOnly_ = false;
    std::mutex pendingMutex_;
    QString pending_;
};
