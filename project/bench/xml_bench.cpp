// Parsing XML documents through XMLDocument: a project document of many small elements, an element
// with the most attributes taken (1024), and one with 40,000, which must be refused at once rather
// than parsed in time that grows with the square of their number. Then a project's doc.xml of
// 10,000 cameras with the same photo metadata on each (the document whose tree takes the most
// per byte stored) read from an archive: parsed as it expands within its bounds, as the readers
// do, beside the text read whole and then parsed, as they did before, and streamed then checked
// against its declaration, as the archive reader now does.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "project/xml_declarations.h"
#include "project/xml_document.h"
#include "project/zip_reader.h"
#include "project/zip_writer.h"

namespace {

std::string manyAttributes(int count) {
    std::string text = "<document";
    for (int i = 0; i < count; ++i)
        text += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    return text + "/>";
}

std::string manyElements(int count) {
    std::string text = "<document version=\"1.1.0\"><chunks next_id=\"1\"><chunk id=\"0\"><cameras>";
    for (int i = 0; i < count; ++i)
        text += "<camera id=\"" + std::to_string(i) + "\" label=\"IMG_" + std::to_string(i) +
                "\" sensor_id=\"0\" enabled=\"true\"><orientation>1</orientation></camera>";
    return text + "</cameras></chunk></chunks></document>";
}

void parse(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        XMLDocument document;
        benchmark::DoNotOptimize(document.parse(text));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_ParseManyAttributes(benchmark::State& state) {
    parse(state, manyAttributes(int(state.range(0))));
}
BENCHMARK(BM_ParseManyAttributes)->Arg(1024)->Arg(40000)->Unit(benchmark::kMillisecond);

void BM_ParseManyElements(benchmark::State& state) {
    parse(state, manyElements(int(state.range(0))));
}
BENCHMARK(BM_ParseManyElements)->Arg(10000)->Unit(benchmark::kMillisecond);

std::string camerasWithMetadata(int count) {
    std::string text =
        "<document version=\"1.1.0\"><chunks><chunk id=\"0\"><sensors next_id=\"1\"><sensor id=\"0\" "
        "label=\"s\"/></sensors><cameras>\n";
    for (int i = 0; i < count; ++i)
        text += "  <camera id=\"" + std::to_string(i) + "\" sensor_id=\"0\" label=\"DSC_" +
                std::to_string(i) + "\">\n    <orientation>1</orientation>\n  </camera>\n";
    text += "</cameras><frames><frame id=\"0\"><cameras>\n";
    for (int i = 0; i < count; ++i)
        text += "  <camera camera_id=\"" + std::to_string(i) + "\">\n    <photo path=\"../photos/DSC_" +
                std::to_string(i) +
                ".JPG\">\n      <meta>\n        <property name=\"Exif/Make\" value=\"NIKON CORPORATION\"/>\n"
                "        <property name=\"Exif/Model\" value=\"NIKON D800\"/>\n"
                "        <property name=\"Exif/FocalLength\" value=\"35\"/>\n"
                "        <property name=\"File/ImageWidth\" value=\"7360\"/>\n"
                "        <property name=\"File/ImageHeight\" value=\"4912\"/>\n      </meta>\n    </photo>\n"
                "  </camera>\n";
    return text + "</cameras></frame></frames></chunk></chunks></document>\n";
}

const std::string& projectArchive() {
    static const std::string bytes = [] {
        const std::string path = (std::filesystem::temp_directory_path() /
                                  ("lumak_xml_bench_" + std::to_string(::getpid()) + ".lkz"))
                                     .string();
        {
            ZipWriter zip;
            zip.open(path);
            zip.beginEntry("doc.xml", true);
            zip.writeString(camerasWithMetadata(10000));
            zip.close();
        }
        std::ifstream in(path, std::ios::binary);
        std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::filesystem::remove(path);
        return read;
    }();
    return bytes;
}

void BM_ReadDocumentMember_Streamed(benchmark::State& state) {
    for (auto _ : state) {
        std::istringstream in(projectArchive());
        ZipReader zip;
        XMLDocument document;
        if (!zip.openArchive(in) || !readXmlMember(zip, "doc.xml", uint64_t(1) << 30, document).empty())
            state.SkipWithError("refused");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(camerasWithMetadata(10000).size()));
}
BENCHMARK(BM_ReadDocumentMember_Streamed)->Unit(benchmark::kMillisecond);

void BM_ReadDocumentMember_Whole(benchmark::State& state) {
    for (auto _ : state) {
        std::istringstream in(projectArchive());
        ZipReader zip;
        XMLDocument document;
        std::string text;
        if (!zip.openArchive(in) || !zip.open("doc.xml") || !zip.readString(text, zip.entrySize("doc.xml")) ||
            !document.parse(text))
            state.SkipWithError("refused");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(camerasWithMetadata(10000).size()));
}
BENCHMARK(BM_ReadDocumentMember_Whole)->Unit(benchmark::kMillisecond);

// The streamed read and then the check against the declaration of doc.xml, as the archive reader
// does before it reads a document of the current version.
void BM_ReadDocumentMember_StreamedAndDeclared(benchmark::State& state) {
    for (auto _ : state) {
        std::istringstream in(projectArchive());
        ZipReader zip;
        XMLDocument document;
        XmlDeclaration::LeftOut leftOut;
        if (!zip.openArchive(in) || !readXmlMember(zip, "doc.xml", uint64_t(1) << 30, document).empty() ||
            !archiveDocumentDeclaration()
                 .check(*document.root, XmlDeclaration::Values::LeftToReader, &leftOut)
                 .empty())
            state.SkipWithError("refused");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(camerasWithMetadata(10000).size()));
}
BENCHMARK(BM_ReadDocumentMember_StreamedAndDeclared)->Unit(benchmark::kMillisecond);

// The check alone, on the tree parsed once.
void BM_CheckDocumentDeclaration(benchmark::State& state) {
    XMLDocument document;
    document.parse(camerasWithMetadata(10000));
    for (auto _ : state) {
        XmlDeclaration::LeftOut leftOut;
        if (!archiveDocumentDeclaration()
                 .check(*document.root, XmlDeclaration::Values::LeftToReader, &leftOut)
                 .empty())
            state.SkipWithError("refused");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(camerasWithMetadata(10000).size()));
}
BENCHMARK(BM_CheckDocumentDeclaration)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
