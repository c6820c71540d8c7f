#include "gui/shell/interceptor.h"

#include <atomic>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <QStringList>

#include "gui/shell/crash_report.h"

namespace {

// Writes lines from several threads, each line in several pieces.
void writeFromThreads(std::ostream& stream, int threadCount, int lineCount) {
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&stream, t, lineCount] {
            for (int i = 0; i < lineCount; ++i)
                stream << "thread " << t << " line " << i << " "
                       << std::string(static_cast<std::size_t>(i % 13), '.') << std::endl;
        });
    for (auto& thread : threads)
        thread.join();
}

// Checks that every line is whole and each thread's lines come in order.
void expectWholeLinesInThreadOrder(const QString& text, int threadCount, int lineCount) {
    const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), threadCount * lineCount);
    std::map<int, int> next;
    for (const QString& line : lines) {
        const QStringList words = line.split(' ');
        ASSERT_EQ(words.size(), 5) << line.toStdString();
        const int t = words[1].toInt();
        const int i = words[3].toInt();
        EXPECT_EQ(words[0], "thread");
        EXPECT_EQ(i, next[t]) << line.toStdString();
        EXPECT_EQ(words[4], QString(i % 13, '.'));
        next[t] = i + 1;
    }
}

TEST(Interceptor, LinesFromManyThreadsArriveWholeAndInOrder) {
    // A buffered stream (std::cout) and one flushed after every insertion (std::cerr).
    for (const bool unitbuf : {false, true}) {
        SCOPED_TRACE(unitbuf);
        initCrashState();
        std::ostringstream former;
        std::ostream stream(former.rdbuf());
        if (unitbuf)
            stream.setf(std::ios_base::unitbuf);
        Interceptor interceptor;
        std::atomic<int> received{0};
        QObject::connect(&interceptor, &Interceptor::received, [&received] { ++received; });
        interceptor.initialize(stream, false);
        writeFromThreads(stream, 4, 1000);
        expectWholeLinesInThreadOrder(interceptor.takeText(), 4, 1000);
        EXPECT_EQ(received.load(), 4000);
        EXPECT_TRUE(interceptor.takeText().isEmpty());
        EXPECT_TRUE(former.str().empty());
    }
    initCrashState();
}

TEST(Interceptor, FlushedAfterEveryInsertionHandsOverWholeLines) {
    std::ostringstream former;
    std::ostream stream(former.rdbuf());
    stream.setf(std::ios_base::unitbuf);
    Interceptor interceptor;
    interceptor.initialize(stream, false);
    stream << "Warning: " << 3 << " cameras";
    EXPECT_TRUE(interceptor.takeText().isEmpty());
    stream << " skipped\nnext ";
    EXPECT_EQ(interceptor.takeText(), "Warning: 3 cameras skipped\n");
    // Released (here by catching again): the held rest is handed over.
    stream << "part";
    interceptor.initialize(stream, false);
    EXPECT_EQ(interceptor.takeText(), "next part");
    initCrashState();
}

TEST(Interceptor, TextWaitsForItsFlushAndFeedsTheCrashLog) {
    initCrashState();
    std::ostringstream former;
    std::ostream stream(former.rdbuf());
    Interceptor interceptor;
    interceptor.initialize(stream, false);
    stream << "caf\xc3\xa9\tfirst\n";
    EXPECT_TRUE(interceptor.takeText().isEmpty());
    EXPECT_EQ(crash_report::logText(), "");
    stream.flush();
    EXPECT_EQ(interceptor.takeText(), QString::fromUtf8("caf\xc3\xa9\tfirst\n"));
    EXPECT_EQ(crash_report::logText(), "caf\xc3\xa9\\tfirst\\n");
    initCrashState();
}

TEST(Interceptor, PassThroughWritesOnAndCollectsNothing) {
    initCrashState();
    std::ostringstream former;
    std::ostream stream(former.rdbuf());
    {
        Interceptor interceptor;
        std::atomic<int> received{0};
        QObject::connect(&interceptor, &Interceptor::received, [&received] { ++received; });
        interceptor.initialize(stream, true);
        stream << "node line" << std::endl;
        EXPECT_EQ(former.str(), "node line\n");
        EXPECT_TRUE(interceptor.takeText().isEmpty());
        EXPECT_EQ(received.load(), 0);
        EXPECT_EQ(crash_report::logText(), "node line\\n");

        // A second initialize first gives the old buffer back, so the new capture passes on to
        // the real destination, not to the first capture.
        interceptor.initialize(stream, true);
        stream << "again" << std::endl;
        EXPECT_EQ(former.str(), "node line\nagain\n");
        EXPECT_EQ(crash_report::logText(), "node line\\nagain\\n");
    }
    // Destroyed: the stream writes straight to its own buffer again.
    EXPECT_EQ(stream.rdbuf(), former.rdbuf());
    stream << "after";
    EXPECT_EQ(former.str(), "node line\nagain\nafter");
    initCrashState();
}

TEST(Interceptor, ReleasedBufferOutlivesItsCatcherAndPassesOn) {
    // Released by finish() or by the destructor; in both the stream gets back the buffer it had
    // before the first of two initialize calls.
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy);
        initCrashState();
        std::ostringstream former;
        std::ostream stream(former.rdbuf());
        auto interceptor = std::make_unique<Interceptor>();
        interceptor->initialize(stream);
        interceptor->initialize(stream);
        // A writer that took the installed buffer before the release, as a thread inside an
        // insertion does.
        std::ostream writer(stream.rdbuf());
        ASSERT_NE(writer.rdbuf(), former.rdbuf());
        writer << "held";
        if (destroy)
            interceptor.reset();
        else
            interceptor->finish();
        EXPECT_EQ(stream.rdbuf(), former.rdbuf());
        if (!destroy) {
            EXPECT_EQ(interceptor->takeText(), "held");
            interceptor->finish();  // nothing caught: nothing to do
        }
        EXPECT_EQ(crash_report::logText(), "held");
        writer << "late " << 1 << std::flush;
        EXPECT_EQ(former.str(), "late 1");
        EXPECT_EQ(crash_report::logText(), "held");
    }
    initCrashState();
}

}  // namespace
