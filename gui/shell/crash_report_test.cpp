/*
 * Checks the crash reporter from the memory text up to a real crash. The fixture resets the
 * process-wide state around each of its tests, so annotations and log never carry over. The log
 * tests compare the ring with text built separately, both directly and through the annotations
 * file. The last test forks a child that installs the handler and raises SIGSEGV, then reads the
 * exit code, the two files and the arguments that a stub reporter received.
 */
#include "gui/shell/crash_report.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "document/temp_folder_test_util.h"

namespace {

std::string readFileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What writeAnnotationsFile gives, read back through a scratch file.
std::string annotationsFileText(const std::string& scratch) {
    // Truncating lets a scratch path be used again without old content showing through.
    const int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    crash_report::writeAnnotationsFile(fd);
    ::close(fd);
    return readFileText(scratch);
}

class CrashReportTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        initCrashState();
    }
    void TearDown() override {
        // Resetting here as well removes handlers and annotations before the next test in this
        // process, whichever fixture it uses.
        initCrashState();
        TempFolderTest::TearDown();
    }
};

// Most cases sit on a limit or one byte above it, where the unit or the number of decimals
// changes.
TEST(CrashReportMemory, SystemMemoryText) {
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {16ULL << 30, "16.0 GB"},  {8ULL << 30, "8.00 GB"},
        {512ULL << 20, "512 MB"},  {(10ULL << 30) + 1, "10.0 GB"},
        {10ULL << 30, "10.00 GB"}, {(1ULL << 30) + 1, "1.00 GB"},
        {1ULL << 30, "1024 MB"},   {(1ULL << 20) + 1, "1 MB"},
        {1ULL << 20, ""},          {0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(crash_report::systemMemoryText(c.bytes), c.text) << c.bytes;
}

TEST_F(CrashReportTest, LogKeepsTheLastEscapedBytesInOrder) {
    // 20000 escaped bytes in uneven pieces; each piece ends with a line feed (two bytes escaped).
    std::string all;
    int piece = 0;
    while (all.size() < 20000) {
        // The filler length runs from 0 to 36, so the ring wraps at no regular place within a
        // piece.
        std::string text = "line " + std::to_string(piece) + std::string(piece % 37, 'x') + "\n";
        ++piece;
        appendCrashLog(text);
        // The expected text is escaped by hand: the final line feed becomes a backslash and an
        // "n", and nothing else in a piece needs escaping.
        all += text.substr(0, text.size() - 1) + "\\n";
    }
    ASSERT_GE(all.size(), 20000u);
    EXPECT_EQ(crash_report::logText(), all.substr(all.size() - 16384));

    // The annotations file stays empty without an annotation, so one is needed to see the log in
    // it.
    setCrashAnnotation("Vendor", "Velmoro");
    EXPECT_EQ(annotationsFileText(path("extra")),
              "Vendor=Velmoro\nXLog=" + all.substr(all.size() - 16384) + "\n");

    // A single text longer than the ring keeps its end.
    initCrashState();
    std::string big(16000, 'a');
    big += std::string(1000, 'b') + "\t";
    appendCrashLog(big);
    // The tab takes two bytes when escaped, so 1002 bytes follow the "a" run and 15382 of its
    // 16000 letters remain.
    const std::string expected = std::string(16384 - 1002, 'a') + std::string(1000, 'b') + "\\t";
    EXPECT_EQ(crash_report::logText(), expected);
}

TEST_F(CrashReportTest, AnnotationsFileEmptyWithoutAnnotationsAndLogOnlyWhenNotEmpty) {
    // A log alone must not produce a file body; only annotations do.
    appendCrashLog(std::string("ignored"));
    EXPECT_EQ(annotationsFileText(path("a")), "");
    initCrashState();
    setCrashAnnotation("Vendor", "Velmoro");
    EXPECT_EQ(annotationsFileText(path("b")), "Vendor=Velmoro\n");
}

TEST_F(CrashReportTest, ParallelAppendsStayWhole) {
    // Four threads write pieces that each fit many times in the ring; every piece must arrive
    // whole, never cut by another thread's bytes.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // 2000 pieces of 22 bytes make 44000 bytes, enough to fill the ring more than twice.
            for (int i = 0; i < 500; ++i)
                appendCrashLog("<" + std::string(20, static_cast<char>('a' + t)) + ">");
        });
    for (auto& thread : threads)
        thread.join();
    const std::string log = crash_report::logText();
    ASSERT_EQ(log.size(), 16384u);
    // 16384 is 744 pieces of 22 bytes and 16 bytes over, so the log opens with the tail of an
    // overwritten piece. The check starts at the first whole one.
    const std::size_t first = log.find('<');
    for (std::size_t at = first; at + 22 <= log.size(); at += 22) {
        ASSERT_EQ(log[at], '<') << at;
        EXPECT_EQ(log.substr(at + 1, 20), std::string(20, log[at + 1])) << at;
        EXPECT_EQ(log[at + 21], '>') << at;
    }
}

// A child process crashes; the test reads what it leaves behind.
TEST_F(CrashReportTest, CrashingChildLeavesDumpAndAnnotationsAndStartsTheReporter) {
    // A temporary folder with a space: the dump path must reach the reporter as one argument.
    const std::filesystem::path temp = dir_ / "tmp folder";
    const std::filesystem::path data = dir_ / "data";
    std::filesystem::create_directories(temp);
    const std::string stub = path("crashreporter");
    const std::string argsFile = path("reporter_args.txt");
    {
        std::ofstream script(stub);
        // The stub records its argument count, its first argument and the inherited data folder.
        // It writes under another name and then renames, so the file is complete as soon as it
        // exists.
        script << "#!/bin/sh\n"
               << "{ echo \"$#\"; echo \"$1\"; echo \"$MOZ_CRASHREPORTER_DATA_DIRECTORY\"; } > '" << argsFile
               << ".part'\nmv '" << argsFile << ".part' '" << argsFile << "'\n";
    }
    // execve needs the execute permission on the script.
    std::filesystem::permissions(stub, std::filesystem::perms::owner_all);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("TMPDIR", temp.c_str(), 1);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        initCrashState();
        setCrashVendor("Velmoro");
        setCrashProductName("Lumakorde Professional Edition");
        setCrashVersion(1, 1, 6, 2038);
        // Has to follow initCrashState, which clears the override, and precede the installation,
        // which resolves the path.
        crash_report::setReporterProgram(stub);
        // The second call must report success without installing again. Exit code 3 means a failed
        // installation and 2 that raise returned; the handler itself exits with 1.
        if (!installCrashReporter() || !installCrashReporter())
            ::_exit(3);
        appendCrashLog(std::string("Aligning photos\nfinished\n"));
        ::raise(SIGSEGV);
        ::_exit(2);
    }
    int status = 0;
    // Only the crashed child can be waited for. The reporter is that child's own child, hence the
    // polling for its file further down.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);

    std::filesystem::path dump, extra;
    for (const auto& entry : std::filesystem::directory_iterator(temp)) {
        if (entry.path().extension() == ".dmp")
            dump = entry.path();
        if (entry.path().extension() == ".extra")
            extra = entry.path();
    }
    ASSERT_FALSE(dump.empty());
    ASSERT_FALSE(extra.empty());
    EXPECT_EQ(dump.stem(), extra.stem());
    // 32 hexadecimal digits and 4 dashes.
    EXPECT_EQ(dump.stem().string().size(), 36u);

    const std::string dumpText = readFileText(dump);
    // rfind with position 0 tests for a prefix without searching the rest of the dump.
    EXPECT_EQ(dumpText.rfind("Lumakorde crash dump\nsignal 11\n", 0), 0u);
    EXPECT_NE(dumpText.find("\nrip 0x"), std::string::npos);
    EXPECT_NE(dumpText.find("\nmaps\n"), std::string::npos);
    EXPECT_NE(dumpText.find("\nstack 0x"), std::string::npos);

    const std::string extraText = readFileText(extra);
    const std::string folder =
        (data / "Velmoro" / "Lumakorde Professional Edition" / "Crash Reports").string();
    // The annotations are expected in key order, not in the order they were set: ProductName comes
    // before Vendor. No server address was given, so none is listed.
    EXPECT_EQ(
        extraText.rfind("ProductName=Lumakorde Professional Edition\nSystem=Linux 64bit\nSystemMemory=", 0),
        0u)
        << extraText;
    // The two line feeds of the log appear escaped; the real one at the end closes the XLog line.
    EXPECT_NE(extraText.find("\nVendor=Velmoro\nVersion=1.1.6.2038\nXLog=Aligning photos\\nfinished\\n\n"),
              std::string::npos)
        << extraText;
    EXPECT_TRUE(std::filesystem::is_directory(folder));

    // The reporter runs detached; wait for the file it leaves (renamed into place when complete).
    for (int i = 0; i < 1000 && !std::filesystem::exists(argsFile); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A count of 1 shows that the space in the temporary folder did not split the path.
    EXPECT_EQ(readFileText(argsFile), "1\n" + dump.string() + "\n" + folder + "\n");
}

}  // namespace
