// The markers of a chunk written to and read from the exchange XML, directly on the GUI thread.
#include <iostream>

#include <QString>

#include "commands/command_kinds.h"
#include "commands/failure_report.h"
#include "commands/ui_services.h"
#include "document/chunk.h"
#include "foundation/output_tap.h"
#include "foundation/staged_output.h"
#include "foundation/utf8.h"
#include "project/exchange_xml_reader.h"
#include "project/exchange_xml_writer.h"

namespace marker_exchange {

const char* const kExportFilter = "Lumakorde XML (*.xml)";
const char* const kImportFilter = "Lumakorde structure (*.xml)";

}  // namespace marker_exchange

bool CommandExportMarkers::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return chunk && chunk->markerCount() > 0;
}

bool CommandExportMarkers::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk))
        return false;
    QString selected = marker_exchange::kExportFilter;
    path = services()
               .chooseSaveFileUnasked(QString(), "default", marker_exchange::kExportFilter, &selected)
               .toStdString();
    return !path.empty();
}

WriteSet CommandExportMarkers::filesToWrite(const std::shared_ptr<Chunk>&) {
    WriteSet set;
    set.add(path);
    return set;
}

bool CommandExportMarkers::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    // The writer alone would let a file that never opened, or data lost when the stream is
    // closed, pass as a saved file.
    // Written beside the file and moved over it whole, so that a hard link's other names keep
    // what they hold.
    StagedOutput staged(path);
    bool written = false;
    if (staged.ok()) {
        utf8::ofstream out(staged.path().c_str(), std::ios::out | std::ios::binary | std::ios::trunc);
        if (out.is_open()) {
            written = ChunkXmlWriter().writeMarkers(out, chunk);
            out.close();
            written = written && !out.fail() && staged.commit();
        }
    }
    if (!written)
        services().showWarning(ui_services::errorsText("Can't export markers"));
    return written;
}

bool CommandImportMarkers::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return chunk && chunk->cameraCount() > 0;
}

bool CommandImportMarkers::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk))
        return false;
    QString selected = marker_exchange::kImportFilter;
    path = services()
               .chooseOpenFile(QString(), QString(), marker_exchange::kImportFilter, &selected)
               .toStdString();
    return !path.empty();
}

bool CommandImportMarkers::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    // The box names the file and gives the reason: the reader's line, else one said here.
    return failure_report::runShowingFailure(services(), "Can't import markers", path, [&] {
        if (const std::string unreadable = unreadableInput(path); !unreadable.empty()) {
            std::cout << unreadable << std::endl;
            return false;
        }
        const OutputTap said;
        utf8::ifstream in(path.c_str(), std::ios::in | std::ios::binary);
        ChunkXmlReader reader;
        if (reader.readMarkers(in, chunk))
            return true;
        if (!said.lines().empty())
            return false;
        // A file past the parser's bounds says which; any other refusal, the failure alone.
        if (const XMLDocument::ParseResult parsed = reader.parseResult();
            parsed == XMLDocument::ParseResult::TooDeep || parsed == XMLDocument::ParseResult::TooLarge)
            std::cout << path << " " << XMLDocument::describe(parsed) << std::endl;
        else if (!reader.valueFault().empty())
            std::cout << path << " is damaged: " << reader.valueFault() << std::endl;
        else
            std::cout << "can't import markers from " << path << std::endl;
        return false;
    });
}
