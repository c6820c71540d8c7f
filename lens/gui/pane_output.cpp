#include "lens/gui/pane_output.h"

#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <QMutexLocker>
#include <QPlainTextEdit>
#include <QTextCursor>

namespace lens {

namespace {

// The registered pane, under its own lock so that a writer never meets a pane being destroyed.
std::mutex paneMutex;
PaneOutput* registeredPane = nullptr;

QString decode(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}
QString decode(const std::wstring& text) {
    return QString::fromWCharArray(text.data(), qsizetype(text.size()));
}

void deliver(const QString& text) {
    std::lock_guard<std::mutex> lock(paneMutex);
    if (registeredPane)
        registeredPane->appendPending(text);
}

// Standard output as it was before the pane took the streams: both buffers pass their text on
// there, wide text as UTF-8, under one lock so that the two never write into it at once.
std::mutex forwardMutex;

void passOn(std::streambuf* to, const std::string& text) {
    to->sputn(text.data(), std::streamsize(text.size()));
}
void passOn(std::streambuf* to, const std::wstring& text) {
    passOn(to, decode(text).toStdString());
}

}  // namespace

// Unbuffered (no put area): every insertion lands in xsputn or overflow, where it joins the text
// of its thread. Whole lines move to the collected text; a flush moves the thread's part line too
// and hands the collected text to the pane. What moves is passed on to the earlier standard
// output at the same moment, so that it too gets each thread's lines whole.
template <class Char>
class PaneStreamBuffer : public std::basic_streambuf<Char> {
    using Base = std::basic_streambuf<Char>;
    using String = std::basic_string<Char>;

public:
    explicit PaneStreamBuffer(std::streambuf* forward) : forward_(forward) {}

protected:
    std::streamsize xsputn(const Char* text, std::streamsize n) override {
        if (n <= 0)
            return 0;
        std::lock_guard<std::mutex> lock(mutex_);
        const auto mine = threads_.try_emplace(std::this_thread::get_id()).first;
        String& part = mine->second;
        part.append(text, std::size_t(n));
        const std::size_t end = part.rfind(Char('\n'));
        if (end != String::npos && end >= part.size() - std::size_t(n)) {
            forward(part.substr(0, end + 1), false);
            collected_.append(part, 0, end + 1);
            part.erase(0, end + 1);
        }
        // Threads come and go (one per command): only part lines keep an entry.
        if (part.empty())
            threads_.erase(mine);
        return n;
    }
    typename Base::int_type overflow(typename Base::int_type c) override {
        using Traits = typename Base::traits_type;
        if (Traits::eq_int_type(c, Traits::eof()))
            return Traits::not_eof(c);
        const Char ch = Traits::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : Traits::eof();
    }
    // Delivers under the buffer's lock, so that what two threads flush reaches the pane in the
    // order it was collected.
    int sync() override {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto mine = threads_.find(std::this_thread::get_id());
        if (mine != threads_.end()) {
            forward(mine->second, true);
            collected_ += mine->second;
            threads_.erase(mine);
        } else {
            forward(String(), true);
        }
        if (!collected_.empty())
            deliver(decode(collected_));
        collected_.clear();
        return 0;
    }

private:
    void forward(const String& text, bool flush) {
        if (!forward_)
            return;
        std::lock_guard<std::mutex> lock(forwardMutex);
        if (!text.empty())
            passOn(forward_, text);
        if (flush)
            forward_->pubsync();
    }

    std::streambuf* forward_;
    std::mutex mutex_;
    std::map<std::thread::id, String> threads_;
    String collected_;
};

PaneOutput::PaneOutput(QWidget* parent) : QDockWidget(parent) {
    view_ = new QPlainTextEdit(this);
    view_->setReadOnly(true);
    view_->setFrameShape(QFrame::StyledPanel);
    view_->setFrameShadow(QFrame::Plain);
    setWidget(view_);
    connect(this, &PaneOutput::updatedText, this, &PaneOutput::updateText, Qt::QueuedConnection);
    // What the pane shows goes to standard output too, as the program's users read it there.
    previous_ = std::cout.rdbuf();
    narrow_ = new PaneStreamBuffer<char>(previous_);
    wide_ = new PaneStreamBuffer<wchar_t>(previous_);
    {
        std::lock_guard<std::mutex> lock(paneMutex);
        registeredPane = this;
    }
    std::cout.rdbuf(narrow_);
    previousWide_ = std::wcout.rdbuf(wide_);
}

PaneOutput::~PaneOutput() {
    {
        std::lock_guard<std::mutex> lock(paneMutex);
        if (registeredPane == this)
            registeredPane = nullptr;
    }
    std::cout.rdbuf(previous_);
    std::wcout.rdbuf(previousWide_);
    delete narrow_;
    delete wide_;
}

void PaneOutput::appendPending(const QString& text) {
    {
        QMutexLocker lock(&mutex_);
        pending_ += text;
    }
    Q_EMIT updatedText();
}

void PaneOutput::updateText() {
    QString text;
    {
        QMutexLocker lock(&mutex_);
        text.swap(pending_);
    }
    if (text.isEmpty())
        return;
    QTextCursor cursor = view_->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    cursor.movePosition(QTextCursor::End);
    view_->setTextCursor(cursor);
}

}  // namespace lens
