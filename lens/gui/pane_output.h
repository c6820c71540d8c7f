// The Output pane: everything the program writes to std::cout and std::wcout, shown in a
// read-only text view. While the pane lives, both streams write into its own buffers; text
// reaches the pane at each flush (an explicit flush or std::endl), narrow text decoded as UTF-8
// and wide text as UTF-32 (wchar_t here), and the view takes it on the GUI thread.
//
// Writers on any thread: each buffer keeps every thread's text apart until that thread ends a
// line or flushes, so that lines of several threads arrive whole and each thread's in its order.
// Everything is passed on to standard output as it was before the pane (wide text as UTF-8), so
// the program's log can also be read or redirected there. One pane at a time: text flushed while
// none exists reaches only standard output.
#pragma once

#include <QDockWidget>
#include <QMutex>
#include <QString>

#include <streambuf>

class QPlainTextEdit;

namespace lens {

template <class Char>
class PaneStreamBuffer;

class PaneOutput : public QDockWidget {
    Q_OBJECT
public:
    // Takes over std::cout and std::wcout until destroyed.
    explicit PaneOutput(QWidget* parent = nullptr);
    // Puts the streams' earlier buffers back.
    ~PaneOutput() override;

    QPlainTextEdit* textView() const { return view_; }
    // Appends to the text waiting for the view and announces it; any thread.
    void appendPending(const QString& text);

Q_SIGNALS:
    void updatedText();

public Q_SLOTS:
    // Moves the waiting text into the view.
    void updateText();

private:
    QMutex mutex_;
    QString pending_;
    std::streambuf* previous_ = nullptr;
    std::wstreambuf* previousWide_ = nullptr;
    PaneStreamBuffer<char>* narrow_ = nullptr;
    PaneStreamBuffer<wchar_t>* wide_ = nullptr;
    QPlainTextEdit* view_ = nullptr;
};

}  // namespace lens
