// The names an export task writes, checked by the task itself before anything is written, so that
// a script, the window, a batch and a processing node all meet the same rule: the main file's
// extension is one its format writes, and every file written beside it (a material, texture
// pages, companions) is a name that may be written and is neither the main file nor another of
// them.
//
// A name's extension is what follows the last dot of its file name, unless that dot is the name's
// first character: ".obj" and ".out" are hidden names without one, ".out.obj" is hidden and has
// ".obj". A name without extension, bare or hidden, is written as the user gave it: the file
// choosers and the batch editor put the extension on before a name reaches a task, so a task that
// sees none was handed that exact name (by a script or a record typed by hand), and adding one
// there would write a file nobody was asked about.
#pragma once

#include <string>
#include <vector>

#include "foundation/written_names.h"

class Chunk;

namespace export_names {

// The files of the open project a chunk belongs to, which no export may write over: the
// project's document file (empty for a chunk of no saved document) and its cameras' photos.
struct ProjectFiles {
    std::string project;
    std::vector<std::string> photos;
};
// Those of the chunk's document (its loaded chunks' photos), or of the chunk alone without one.
ProjectFiles projectFilesOf(const Chunk* chunk);

// The first name that is the project's document file or, for an unpacked project (.lkx), lies in
// one of the chunk folders beside it, by its name or through links; empty when none.
std::string projectFileAmong(const std::vector<std::string>& names, const std::string& project);
// The names that are one of the photos, by name or as the same file under another name.
std::vector<std::string> photosAmong(const std::vector<std::string>& names,
                                     const std::vector<std::string>& photos);
// "<file> is a file of the open project and cannot be replaced. Choose another name.", and "...
// is a photo of the open project ...".
std::string projectRefusal(const std::string& file, const written_names::Translate& translate = {});
std::string photoRefusal(const std::string& file, const written_names::Translate& translate = {});

// The lower-cased extension of the path's file name with its dot; empty for a bare or hidden name.
std::string extensionOf(const std::string& path);

// Whether given (an extension with its dot) is wanted in any case or its usual second spelling
// (.tif/.tiff, .jpg/.jpeg).
bool isExtension(const std::string& given, const std::string& wanted);

// The extensions the main file of a format takes, the usual one first; empty for a number no
// writer has (its refusal is the task's).
std::vector<std::string> modelExtensions(int format);
std::vector<std::string> pointExtensions(int format);
std::vector<std::string> cameraExtensions(int format);

// The refusal of writing path (as expanded) with its side files for a task on chunk: empty when
// the path has no extension or one of extensions (any case; .tif/.tiff and .jpg/.jpeg alike), no
// name is a file or a photo of the chunk's open project (projectFilesOf), a project's lock file,
// held open by another process or too long to be written, and no side file is the main file or
// another side file. It names the file the user gave and the extensions wanted, or the side file
// and what it would be written over. Of unasked, the side files the user did not name (a
// material, texture pages, world and projection files, blocks), one that exists is refused unless
// the window's question about it was answered Yes (allowReplacing) or its file name is among
// agreed, the names beside the path the client that made the task agreed to replace (a node's
// record carries them from the window that asked): a node or a script that was not told keeps
// it and says so.
std::string refusal(const Chunk* chunk, const std::string& path, const std::vector<std::string>& extensions,
                    const std::vector<std::string>& sides = {}, const std::vector<std::string>& unasked = {},
                    const std::vector<std::string>& agreed = {});

// The files the last question of this process about replacing files was answered Yes for
// (empty after a No, or a run that asked nothing), which a task it starts may replace unnamed.
void allowReplacing(const std::vector<std::string>& files);
// Those files, as given to allowReplacing.
std::vector<std::string> replacingAllowed();
// "<file> already exists and the export would replace it beside the file named. Move it away or
// choose another name."
std::string unaskedRefusal(const std::string& file, const written_names::Translate& translate = {});

// The names an export gives its blocks beside the file named: base, then "-L<level>" where levels
// are written, then "-<column>-<row>" where blocks are (always, for required), then one of the
// extensions (with their dots).
struct BlockNames {
    std::string base;
    bool levels = false;
    enum Blocks { None, Optional, Required } blocks = None;
    std::vector<std::string> extensions;
};
// The files (regular files and links) of the path's folder, other than the path itself, with such
// names, sorted.
std::vector<std::string> blockFilesBeside(const std::string& path, const BlockNames& names);

// "Unsupported <kind> format: <number>: <path>", the line of a format number no writer has.
std::string unknownFormat(const std::string& kind, int format, const std::string& path);

}  // namespace export_names
