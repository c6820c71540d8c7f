// Fuzz target: the lens project reader on outside bytes. Input that starts as a zip archive ("PK")
// is the project file itself; any other input is the text of its doc.xml, packed into a project
// file here, so that the fuzzer works on the element tree without first having to keep a zip
// directory and CRC right. The document read is then saved again, as a user would.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "lens/lens_document.h"
#include "project/zip_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("lumak_lens_project_fuzz_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string project = (folder / "project.lnz").string();
    if (bytes.compare(0, 2, "PK") == 0) {
        std::ofstream(project, std::ios::binary) << bytes;
    } else {
        ZipWriter zip;
        if (!zip.open(project) || !zip.beginEntry("doc.xml", true) || !zip.writeString(bytes) || !zip.close())
            return 0;
    }
    // The reader explains its refusals on standard output; the fuzzer has no use for them.
    std::streambuf* const previous = std::cout.rdbuf(nullptr);
    {
        lens::LensDocument document;
        if (document.load(project))
            document.save((folder / "saved.lnz").string());
    }
    std::cout.rdbuf(previous);
    std::cout.clear();
    return 0;
}
