/*
 * Drives PdfReport and PdfCanvas through their public calls and checks the cursor, the page count
 * and the saved file. Two tests save a document and read its text back through the pdftotext
 * command, so that tool has to be installed for them to pass. The third checks that a failed
 * document leaves an existing file alone.
 */
#include "processing/ortho/report/pdf_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "document/temp_folder_test_util.h"

namespace {

using PdfReportFiles = TempFolderTest;

// Reads the command's standard output to its end. When popen fails the pipe is null, the loop does
// not run and the result is empty. The exit status is dropped, so a failing command shows only as
// missing text.
std::string commandOutput(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    char buffer[4096];
    for (std::size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
        out.append(buffer, n);
    return out;
}

TEST_F(PdfReportFiles, PagesCursorAndTextRoundTrip) {
    PdfReport report;
    report.setMargins(45, 45, 45, 45);
    EXPECT_EQ(report.pageCount(), 0);
    EXPECT_NEAR(report.pageWidth(), 595.276, 1e-3);
    EXPECT_NEAR(report.pageHeight(), 841.89, 1e-3);
    EXPECT_EQ(report.pageCount(), 1) << "asking for the size adds the first page";
    report.pageBreak();
    EXPECT_EQ(report.pageCount(), 1) << "the cursor is still at the top";
    report.skip(100);
    report.requestSpace(600);
    EXPECT_EQ(report.pageCount(), 1) << "696 points are left";
    report.requestSpace(report.fullPageHeight());
    EXPECT_EQ(report.pageCount(), 2);

    PdfCanvas canvas = report.pageCanvas();
    EXPECT_NEAR(canvas.width(), 595.276, 1e-3);
    canvas.setFont(canvas.baseFont("Helvetica-Bold"), 20);
    // A new canvas has no fill colour, and without this call the circle and the pie would leave no
    // mark.
    canvas.setFillColor(0, 0, 0);
    canvas.drawCircle(300, 400, 50);
    canvas.drawPie(300, 400, 80, -45, 90);
    canvas.drawText(100, 700, "second page");
    const std::string file = path("report.pdf");
    ASSERT_TRUE(report.save(file));
    EXPECT_FALSE(std::filesystem::exists(file + ".part"));
    // pdftotext ends every page with a form feed: the empty first page gives the lone one, the
    // second page its text and another.
    EXPECT_EQ(commandOutput("pdftotext '" + file + "' -"),
              "\f"
              "second page\n\n\f");
}

TEST_F(PdfReportFiles, AFailedSaveKeepsTheEarlierFile) {
    const std::string file = path("report.pdf");
    std::ofstream(file) << "earlier";
    PdfReport report;
    report.pageCanvas();
    // The error handler prints to standard output, so the capture has to start before the call
    // that fails.
    testing::internal::CaptureStdout();
    EXPECT_EQ(report.font("No-Such-Font"), nullptr);  // a libharu error fails the document
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "ERROR: error_no=4143, detail_no=0\n");
    EXPECT_TRUE(report.failed());
    EXPECT_FALSE(report.save(file));
    std::ifstream in(file);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "earlier");
    // This document has had no error of its own; the save fails because the folder does not exist.
    EXPECT_FALSE(PdfReport().save(path("no/such/folder/report.pdf")));
}

TEST_F(PdfReportFiles, TablesContinueOnNewPagesUnderTheirHeader) {
    PdfReport report;
    report.setMargins(45, 45, 45, 45);
    report.setFont(report.font("Helvetica-Bold"), 24);
    report.setSecondaryFont(report.font("Helvetica"), 12);
    report.setTertiaryFont(report.font("Helvetica-Bold"), 12);
    report.drawText("Heading");
    // The first row doubles as the header that drawTable repeats on each further page.
    std::vector<PdfTableRow> rows = {{{"Label", "Value"}, true}};
    for (int i = 0; i < 60; ++i)
        rows.push_back({{"row" + std::to_string(i), std::to_string(i * i)}, false});
    report.drawTable(rows);
    EXPECT_EQ(report.pageCount(), 2);
    const float below = report.cursor();
    report.drawText("after");
    EXPECT_FLOAT_EQ(report.cursor(), below - 36);  // 1.5 times the 24-point font
    const std::string file = path("table.pdf");
    ASSERT_TRUE(report.save(file));
    const std::string first = commandOutput("pdftotext -f 1 -l 1 '" + file + "' -");
    const std::string second = commandOutput("pdftotext -f 2 -l 2 '" + file + "' -");
    // Position 0 means the page's text begins with the heading, not merely that it contains it.
    EXPECT_EQ(first.find("Heading"), 0u);
    EXPECT_NE(first.find("row0"), std::string::npos);
    EXPECT_EQ(second.find("Label"), 0u) << "the header starts the continued table";
    EXPECT_NE(second.find("row59"), std::string::npos);
    EXPECT_NE(second.find("after"), std::string::npos);
    EXPECT_EQ(first.find("row59"), std::string::npos);
}

}  // namespace
