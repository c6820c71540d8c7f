// The ".lod" pseudo loader: the pager asks for "<dataset id>.<tile>.lod", and the loader answers
// with the children of that tile from the open dataset of that id. No file is read.
#pragma once

#include <string>

#include <osgDB/ReaderWriter>

class ReaderWriterLOD : public osgDB::ReaderWriter {
public:
    ReaderWriterLOD();

    const char* className() const override { return "LOD Pseudo Loader"; }

    // The name splits at its last two dots: the id before, the tile index (atof, then int)
    // between. FILE_NOT_HANDLED for another extension, an id no open dataset has, or a tile without
    // children in it; runs on the pager's threads.
    ReadResult readNode(const std::string& fileName, const Options* options) const override;

    // The id and tile a name asks for; false for a name without the "lod" extension.
    static bool parseName(const std::string& fileName, std::string& id, int& tile);
};

// Adds one loader to the OpenSceneGraph registry for its lifetime; the program holds one from
// start to end.
class ReaderWriterLODRegistration {
public:
    ReaderWriterLODRegistration();
    ~ReaderWriterLODRegistration();
    ReaderWriterLODRegistration(const ReaderWriterLODRegistration&) = delete;
    ReaderWriterLODRegistration& operator=(const ReaderWriterLODRegistration&) = delete;

private:
    osg::ref_ptr<ReaderWriterLOD> loader_;
};
