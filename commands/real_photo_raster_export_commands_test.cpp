// The monstree photos to a model, placed in WGS 84, then every export of the raster, camera and
// tiled-model commands run through its command on the headless services: the rasters read back
// by gdalinfo, the KMZ archives listed and their KML parsed.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include "commands/command_kinds.h"
#include "commands/command_services_test_util.h"
#include "commands/headless_ui_services.h"
#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/records/chunk_transform.h"
#include "exports/real_photo_chain_test_util.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

namespace real_photo_raster_export_commands_test {

// The standard output of a fixed command line; empty when it cannot run.
std::string commandOutput(const std::string& line) {
    std::string out;
    if (FILE* pipe = ::popen(line.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

std::string quoted(const QString& path) {
    return "'" + path.toStdString() + "'";
}

// The element names of a KML text, or empty when it does not parse.
QStringList kmlElements(const std::string& text) {
    QXmlStreamReader reader(QByteArray::fromStdString(text));
    QStringList names;
    while (!reader.atEnd())
        if (reader.readNext() == QXmlStreamReader::StartElement)
            names << reader.name().toString();
    return reader.hasError() ? QStringList() : names;
}

// A command's run with the exporters' progress lines kept out of the test log.
template <class Command>
bool execQuietly(Command&& command, const std::shared_ptr<Chunk>& chunk) {
    testing::internal::CaptureStdout();
    const bool ok = command.execChunk(chunk);
    testing::internal::GetCapturedStdout();
    return ok;
}

TEST(RealPhotoRasterExportCommands, MonstreeDemOrthophotoKmzCamerasAndTilesThroughTheCommands) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    if (commandOutput("gdalinfo --version").empty() || commandOutput("unzip -v").empty())
        GTEST_SKIP() << "gdalinfo or unzip is not installed";
    std::shared_ptr<Chunk> chunk;
    ASSERT_NO_FATAL_FAILURE(
        export_real_photo::buildMonstreeChunk(files, export_real_photo::MonstreeStage::Model, chunk));
    // Placed at latitude 0, longitude 0, one unit a metre, internal x east, y north, z up.
    ChunkTransform transform;
    transform.storedTranslation = {6378137.0, 0, 0};
    transform.storedRotation(0, 2) = 1;
    transform.storedRotation(1, 0) = 1;
    transform.storedRotation(2, 1) = 1;
    transform.storedRotation(0, 0) = transform.storedRotation(1, 1) = transform.storedRotation(2, 2) = 0;
    transform.translationSet = transform.rotationSet = transform.scaleSet = true;
    chunk->setTransform(transform);
    chunk->setCrs(CoordinateSystem::fromString("EPSG::4326"));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    HeadlessUiServices ui(settings);

    // DEM and orthophoto as GeoTIFF, read back independently.
    {
        CommandExportDem dem;
        dem.setServices(ui);
        ui.fileAnswers.push_back({dir.filePath("dem.tif")});
        ASSERT_TRUE(execQuietly(dem, chunk));
        const std::string info = commandOutput("gdalinfo " + quoted(dir.filePath("dem.tif")));
        EXPECT_NE(info.find("Driver: GTiff"), std::string::npos) << info;
        EXPECT_NE(info.find("Type=Float32"), std::string::npos) << info;
        EXPECT_NE(info.find("WGS 84"), std::string::npos) << info;
    }
    {
        CommandExportOrthophoto ortho;
        ortho.setServices(ui);
        ui.fileAnswers.push_back({dir.filePath("ortho.tif")});
        ASSERT_TRUE(execQuietly(ortho, chunk));
        const std::string info = commandOutput("gdalinfo " + quoted(dir.filePath("ortho.tif")));
        EXPECT_NE(info.find("Driver: GTiff"), std::string::npos) << info;
        EXPECT_NE(info.find("Band 3"), std::string::npos) << info;
        EXPECT_NE(info.find("WGS 84"), std::string::npos) << info;
    }
    // Both KMZ pyramids: sound archives whose KML parses.
    for (const char* name : {"dem.kmz", "ortho.kmz"}) {
        SCOPED_TRACE(name);
        ui.fileAnswers.push_back({dir.filePath(name)});
        const bool ok = QString(name) == "dem.kmz" ? execQuietly(served(ui, CommandExportDemKml()), chunk)
                                                   : execQuietly(served(ui, CommandExportOrthophotoKml()), chunk);
        ASSERT_TRUE(ok);
        const std::string path = quoted(dir.filePath(name));
        EXPECT_NE(commandOutput("unzip -t " + path).find("No errors detected"), std::string::npos);
        const QStringList elements = kmlElements(commandOutput("unzip -p " + path + " doc.kml"));
        EXPECT_TRUE(elements.contains("kml")) << elements.join(",").toStdString();
    }
    // Cameras in the program's XML and as Omega Phi Kappa in WGS 84.
    {
        CommandExportCameras xml;
        xml.setServices(ui);
        ui.fileAnswers.push_back({dir.filePath("cameras.xml")});
        ASSERT_TRUE(execQuietly(xml, chunk));
        EXPECT_GT(QFileInfo(dir.filePath("cameras.xml")).size(), 0);
        CommandExportCameras opk;
        opk.setServices(ui);
        ui.fileAnswers.push_back({dir.filePath("cameras.txt")});
        ui.filterAnswers.push_back("Omega Phi Kappa (*.txt)");
        ASSERT_TRUE(execQuietly(opk, chunk));
        EXPECT_EQ(opk.task_.format, 4);
        EXPECT_TRUE(opk.task_.transform.isProjected());
        EXPECT_GT(QFileInfo(dir.filePath("cameras.txt")).size(), 0);
    }
    // The tiled model of the dense cloud.
    {
        CommandExportModelTiles tiles;
        tiles.setServices(ui);
        ui.fileAnswers.push_back({dir.filePath("model.tls")});
        ASSERT_TRUE(execQuietly(tiles, chunk));
        EXPECT_GT(tiles.task_.pixel_size, 0);
        EXPECT_GT(QFileInfo(dir.filePath("model.tls")).size(), 0);
    }
    for (const HeadlessUiServices::Message& message : ui.messages)
        EXPECT_EQ(message.kind, HeadlessUiServices::MessageKind::Question) << message.text.toStdString();
}

}  // namespace real_photo_raster_export_commands_test
