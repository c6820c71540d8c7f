#include "viewer/datasets/reader_writer_lod.h"

#include <cstdlib>

#include <osgDB/FileNameUtils>
#include <osgDB/Registry>

#include "viewer/datasets/dataset.h"
#include "viewer/datasets/dataset_registry.h"

ReaderWriterLOD::ReaderWriterLOD() {
    supportsExtension("lod", "LOD Pseudo Loader");
}

bool ReaderWriterLOD::parseName(const std::string& fileName, std::string& id, int& tile) {
    if (osgDB::getLowerCaseFileExtension(fileName) != "lod")
        return false;
    const std::string rest = fileName.substr(0, fileName.rfind('.'));
    const size_t dot = rest.rfind('.');
    const std::string indexText = dot == std::string::npos ? rest : rest.substr(dot + 1);
    id = dot == std::string::npos ? std::string() : rest.substr(0, dot);
    // As atof reads it; a number beyond int gives no tile rather than undefined behaviour.
    const double value = std::strtod(indexText.c_str(), nullptr);
    tile = value > -2147483648.0 && value < 2147483648.0 ? static_cast<int>(value) : -1;
    return true;
}

osgDB::ReaderWriter::ReadResult ReaderWriterLOD::readNode(const std::string& fileName, const Options*) const {
    std::string id;
    int tile = 0;
    if (!acceptsExtension(osgDB::getLowerCaseFileExtension(fileName)) || !parseName(fileName, id, tile))
        return ReadResult::FILE_NOT_HANDLED;
    // The lookup keeps the dataset alive while its tiles load, even if it is closed meanwhile.
    const std::shared_ptr<Dataset> dataset = DatasetRegistry::instance().find(id);
    // Only a tile with children is ever named by a paged node.
    if (!dataset || !dataset->hasChildren(tile))
        return ReadResult::FILE_NOT_HANDLED;
    osg::ref_ptr<osg::Group> group = dataset->childrenNode(tile);
    if (!group)
        return ReadResult::FILE_NOT_HANDLED;
    return ReadResult(group.get(), ReadResult::FILE_LOADED);
}

ReaderWriterLODRegistration::ReaderWriterLODRegistration() {
    if (osgDB::Registry* registry = osgDB::Registry::instance()) {
        loader_ = new ReaderWriterLOD;
        registry->addReaderWriter(loader_.get());
    }
}

ReaderWriterLODRegistration::~ReaderWriterLODRegistration() {
    if (!loader_)
        return;
    if (osgDB::Registry* registry = osgDB::Registry::instance())
        registry->removeReaderWriter(loader_.get());
}
