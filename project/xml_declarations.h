#pragma once

#include "project/xml_declaration.h"

// The XML formats this library reads, each declared once as the current version writes it (the
// grammar is in xml_declaration.h). The two project layouts share the declaration of every
// element they have in common.

// doc.xml of a project archive (".lkz") of the current version.
const XmlDeclaration& archiveDocumentDeclaration();
// The unpacked project's (".lkx") document, chunk and frame files. A frame file names the cameras
// and markers of its chunk's file: its reader resolves those ids.
const XmlDeclaration& unpackedDocumentDeclaration();
const XmlDeclaration& unpackedChunkDeclaration();
const XmlDeclaration& unpackedFrameDeclaration();
// The cameras exchange file of version 1.1.0 (ChunkXmlWriter::writeCameras).
const XmlDeclaration& cameraExchangeDeclaration();
// One calibration as XML: the terms writeCalibrationXml writes, and the older camera matrix "A"
// (nine numbers) and distortion terms "K" (four).
const XmlDeclaration& calibrationDeclaration();
// Reference data as ground-control XML (loadReferenceXml): "ground_control" and "keypoints". Their
// reader checks what the grammar cannot say: the accuracy "param" values are numbers, and a
// keypoint's coordinate elements, which may be empty, hold numbers.
const XmlDeclaration& groundControlDeclaration();
const XmlDeclaration& keypointsDeclaration();
