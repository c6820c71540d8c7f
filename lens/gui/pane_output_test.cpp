/*
 * Checks what reaches the pane's text view and the earlier standard output when text goes through
 * std::cout and std::wcout. Building a PaneOutput swaps the buffers of both streams, so each test
 * keeps the pane in a scope and writes while it lives. Flushed text waits in the pane until
 * updateText runs, either called directly or through QCoreApplication::processEvents, which is why
 * expectations follow one of the two.
 */
#include "lens/gui/pane_output.h"

#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QPlainTextEdit>

#include "lens/gui/gui_test_util.h"

namespace lens {
namespace {

class LensPaneOutput : public LensGuiTest {
protected:
    static std::string shown(const PaneOutput& pane) { return pane.textView()->toPlainText().toStdString(); }
};

// Standard output gets what the pane shows: each thread's lines whole, wide text as UTF-8, the
// part line at a flush.
TEST_F(LensPaneOutput, StandardOutputGetsTheSameText) {
    std::stringbuf console;
    // Has to precede the pane, whose constructor takes the buffer std::cout has at that moment as
    // the place to pass text on to.
    std::streambuf* const before = std::cout.rdbuf(&console);
    {
        PaneOutput pane;
        std::cout << "Calibration results:" << std::endl;
        std::wcout << L"f = 35 \u00b1 0.5" << std::endl;
        // The flush comes from the writing thread itself, since sync moves the part line of the
        // calling thread.
        std::thread([] { std::cout << "lm opt: x" << std::flush; }).join();
        EXPECT_EQ(console.str(), "Calibration results:\nf = 35 \u00b1 0.5\nlm opt: x");
        std::cout << "part ";
        EXPECT_EQ(console.str(), "Calibration results:\nf = 35 \u00b1 0.5\nlm opt: x");
        std::cout << "line\n" << std::flush;
        pane.updateText();
        EXPECT_EQ(shown(pane), "Calibration results:\nf = 35 \u00b1 0.5\nlm opt: xpart line\n");
    }
    // The stream would otherwise keep pointing at a local buffer that ends with the test.
    std::cout.rdbuf(before);
    EXPECT_EQ(console.str(), "Calibration results:\nf = 35 \u00b1 0.5\nlm opt: xpart line\n");
}

TEST_F(LensPaneOutput, TextArrivesAtFlushesInOrderInOneUpdate) {
    std::streambuf* const before = std::cout.rdbuf();
    {
        PaneOutput pane;
        std::cout << "lm opt: " << 'x';
        QCoreApplication::processEvents();
        EXPECT_EQ(shown(pane), "");
        std::cout << "x" << std::flush;
        // A whole line, but without a flush it stays collected in the buffer and arrives later,
        // together with "one".
        std::cout << " 0.25\n";
        QCoreApplication::processEvents();
        EXPECT_EQ(shown(pane), "lm opt: xx");
        // Several flushes before the GUI thread runs: one update shows them all, in order.
        int updates = 0;
        // Without a receiver object the lambda runs directly inside each emit, so the count is 3
        // before any event is processed.
        QObject::connect(&pane, &PaneOutput::updatedText, [&] { ++updates; });
        std::cout << "one" << std::endl;
        std::wcout << L"two" << std::endl;
        std::cout << "three" << std::endl;
        EXPECT_EQ(updates, 3);
        pane.updateText();
        EXPECT_EQ(shown(pane), "lm opt: xx 0.25\none\ntwo\nthree\n");
        // The three queued updates run now, find the waiting text already taken and add nothing.
        QCoreApplication::processEvents();
        EXPECT_EQ(shown(pane), "lm opt: xx 0.25\none\ntwo\nthree\n");
    }
    // The streams are given back, and text with no pane goes nowhere.
    EXPECT_EQ(std::cout.rdbuf(), before);
}

TEST_F(LensPaneOutput, UnicodePathsPrintUnchanged) {
    PaneOutput pane;
    const std::string path = "/Fotos/Schachbrett \xc3\xbc\xc3\x9f/\xe6\xa3\x8b\xe7\x9b\xa4.jpg";
    std::cout << "can't load image: " << path << std::endl;
    std::wcout << L"Gr\u00f6\u00dfe \U0001F4F7" << std::endl;
    QCoreApplication::processEvents();
    EXPECT_EQ(pane.textView()->toPlainText(), QString::fromUtf8("can't load image: " + path + "\n") +
                                                  QString::fromWCharArray(L"Gr\u00f6\u00dfe \U0001F4F7\n"));
}

TEST_F(LensPaneOutput, LinesOfFourThreadsArriveWholeAndInEachThreadsOrder) {
    PaneOutput pane;
    constexpr int kThreads = 4, kLines = 1000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                std::cout << "thread " << t << " line " << i << std::endl;
        });
    for (std::thread& thread : threads)
        thread.join();
    QCoreApplication::processEvents();
    std::istringstream text(shown(pane));
    const std::regex whole("thread ([0-9]) line ([0-9]+)");
    std::vector<int> next(kThreads, 0);
    std::string line;
    int lines = 0;
    while (std::getline(text, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
        const int t = std::stoi(m[1]);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(std::stoi(m[2]), next[t]++) << line;
        ++lines;
    }
    EXPECT_EQ(lines, kThreads * kLines);
}

}  // namespace
}  // namespace lens
