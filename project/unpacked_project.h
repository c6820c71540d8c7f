// The unpacked project (".lkx"): a document file listing the chunks, a folder "chunk<key>" beside
// it per chunk with its "chunk.xml", and inside that a folder "frame<key>" per frame with its
// "frame.xml" and the frame's data folders. Each level is saved and loaded on its own: a save
// rewrites only the files of modified objects, and opening reads the document file alone; chunk
// and frame files are read when the document model first hands the object out.
//
// Paths held in memory are absolute with "/" separators; a path stored in a file is relative to
// the folder of the file that stores it. Chunk and frame paths read from a file are accepted only
// inside the project folder (the document file's folder); one that leads elsewhere, or an empty
// one, is replaced by the object's standard place ("chunk<key>/chunk.xml",
// "frame<key>/frame.xml"), so a project file can never make the program read or write outside
// its own folder, and a save writes nothing through a link that leads out of it. Nothing is ever
// deleted. Two projects in one folder never share a chunk folder: a save into one that another
// document file there lists (a copy of this one's included) is refused.
//
// A document's view of its project is a snapshot: every file it reads, and every chunk, frame
// and data file those name, is stamped (device, inode, size, change time) when it is first met,
// and every file its saves write when they commit. A document save checks the snapshot before it
// writes: a file inside the project that another save replaced since (another document of this
// process, or another program) refuses the save, as one of two saves would follow; a file the
// document has not read into memory that is gone or replaced refuses it too, naming the file,
// while one the document holds is written again. A chunk, frame or product read after the open
// refuses a file replaced since, rather than taking in part of another save.
//
// A save is atomic: every file it writes goes through one FileTransaction
// (document/images/file_transaction.h) opened by the outermost save, so its files replace the old
// ones together, the document file last, through a journal "<document file>.journal.<letters>"; a
// save that fails anywhere (a full disk, a folder that refuses files, a folder in a file's place,
// a rename) leaves every old file and every modified flag as it was, no journal and none of the
// folders it made, and only a save killed while it renamed is completed when the project is
// opened or saved next; the temporary files of a save killed earlier are removed then, those of
// a save still running elsewhere kept (FileTransaction::removeAbandoned). Every document save,
// and a chunk's or frame's save of its own, holds the project's commit lock (ProjectCommitLock)
// from its checks to its last rename, and an open that finds no save running holds it while it
// completes and cleans, so saves of several documents and processes never interleave. The document file, and
// a loaded chunk or frame, whose file no longer holds what the document holds is written also when it is not
// marked modified.
#pragma once

#include <memory>
#include <string>

#include "document/document_store.h"
#include "project/xml_document.h"

class Chunk;
class Frame;
class ProgressCallback;
class Workspace;

// The project folder of a chunk: its document file's folder; for a chunk outside a workspace the
// folder above the chunk's own.
std::string unpackedProjectFolder(const Chunk& chunk);

// ---- Document level ----

// The snapshot check an archive save makes before it writes, as saveDocumentXml makes it: a file
// the document has not read into memory (its own, or one of chunks it copied or took from another
// project) that it met and that is gone ("<file> is gone and this document does not hold what it
// held") or another save replaced ("<file> was saved by someone else since this document read
// it"); and a dense cloud or model whose file did not read, which a file written whole cannot hold
// ("<file> can't be read: the <product> can't be saved into another project"), or tie points whose
// tracks file did not read ("<file>: <reason>: the tie points can't be saved into another
// project"). Empty when none.
std::string wholeSaveFault(const std::shared_ptr<Workspace>& workspace);

// Writes the document file when the workspace is modified or the file does not hold it (its
// folder is not created), then saves every chunk with its share of progress (chunk i of n gets
// 100·i/n to 100·(i+1)/n), all in one transaction. A workspace that is not loaded writes nothing: true unless
// it is modified. First completes the saves of the project interrupted during their renames. Every false
// prints "can't save project: <path>: " and the reason: the file that failed and the system's reason when a
// write or the commit fails (then no old file has changed and every flag stays); before anything is moved or
// written, "<name> is being saved by <holder>" when another save holds the commit lock past its
// wait, "can't finish the interrupted save of <path>", "folder <chunk folder> holds the chunks of <name>"
// when another unpacked project in the same folder lists that chunk folder or a frame folder inside it,
// "folder <chunk folder> may hold the chunks of <name>, which can't be read" for a document file there that
// can't be read and a folder the workspace's own file does not list, "<file> was saved by someone else since
// this document read it" (a file of the project, or one the save reads to move it), and "<file> is gone and
// this document does not hold what it held" for a file it has not read that was there when it was met. A data
// file it holds that is gone is marked modified and written again. progress may be null.
bool saveDocumentXml(const std::shared_ptr<Workspace>& workspace, ProgressCallback* progress);
// Fills the root "document": "version" 1.1.0, "chunks" (next and active key, one "chunk" per
// chunk with its key and relative path) and "meta". A chunk whose path is not its standard place
// beside the document is loaded from its old place, moved there and marked modified.
bool saveDocumentContentXml(XMLDocument::Node& root, const std::shared_ptr<Workspace>& workspace);
// Reads the document file (true at once when loaded), after completing the saves that were killed
// during their renames (their journals beside the document file). The chunks it lists are created with
// their keys and paths, neither loaded nor modified; no chunk file is read. False, changing
// nothing, when that save cannot be completed ("can't finish the interrupted save of <path>" is
// printed), or when the file cannot be read, is empty, is not well-formed, its root is not
// "document", or its chunk list is refused (loadChunksXml).
bool loadDocumentXml(const std::shared_ptr<Workspace>& workspace);
// Reads "chunks": one empty chunk per "chunk" child, then "next_id" (raised above every key in
// use) and "active_id". False, adding no chunk, when a "chunk" child has no "id", one below 0 or
// the largest int, or one in use or listed before; then "can't open project: " and the reason
// ("chunk id -1 is out of range", "chunk id 3 appears twice", "a chunk has no id") is printed.
bool loadChunksXml(const XMLDocument::Node& chunksElement, const std::shared_ptr<Workspace>& workspace);

// ---- Chunk level ----

// Writes the chunk file when the chunk is modified or its file does not hold it (creating its
// folder, one level), then saves every frame with its share of progress, in the transaction of
// the save that called it or in one of its own. A chunk that is not loaded writes nothing: true
// unless it is modified. False when a write fails (no old file has changed; the flags stay).
bool saveChunkXml(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress);
// Fills the root "chunk": its "label" and "enabled" attributes, then in this order "sensors",
// "cameras", "markers" and "scalebars" (each when the chunk has any), "frames", "transform" (when
// a part is set), "reference" (a georeferenced system), "region" (unless its size is zero),
// "settings" and "meta". Always true.
bool saveChunkContentXml(XMLDocument::Node& root, const std::shared_ptr<Chunk>& chunk);
// Reads the chunk file under the chunk's pool mutex, printing "loading chunk: <path>" first
// (true at once when loaded, also when another thread loaded it meanwhile). The file is read into
// a fresh chunk that starts as a copy of this one, and only a complete read is taken over, so a
// failed load leaves the chunk as it was and a later retry adds nothing twice. A chunk whose
// transform has all three parts set but which has no coordinate system gets the local one. False
// when the file cannot be read, is empty, is not well-formed, has another root, or a child reader
// fails, and when another save replaced the file since the document met it ("can't read <path>:
// it was saved by someone else since this document opened the project").
bool loadChunkXml(const std::shared_ptr<Chunk>& chunk);
// Appends "frames" (next frame key, one "frame" per frame with key and relative path) unless the
// chunk has no frame. A frame whose path is not its standard place in the chunk folder is loaded
// from its old place, moved there and marked modified without a signal.
bool saveFramesXml(XMLDocument::Node& chunkElement, const std::shared_ptr<Chunk>& chunk);
// Creates one frame per "frame" child with its key and path, neither loaded nor modified, then
// sets the next frame key to "next_id" raised above every key in use. False when "next_id" or a
// frame's "id" is missing or negative, or a key is repeated.
bool loadFramesXml(const XMLDocument::Node& framesElement, const std::shared_ptr<Chunk>& chunk);

// ---- Frame level ----

// Writes the frame file when the frame is modified, its file does not hold it, or a data object
// of it has no file name yet (creating its folder, one level), then writes the frame's modified
// data files, in the transaction of the save that called it or in one of its own. A frame that is
// not loaded writes nothing: true unless it is modified. False when a write fails (no old file
// has changed; the flags stay).
bool saveFrameXml(const std::shared_ptr<Frame>& frame, ProgressCallback* progress);
// Reads the frame file under the frame's pool mutex (true at once when loaded), setting up the
// cameras' members and the products by path; no data file is read but the tracks header. False,
// leaving the frame not loaded, when the file cannot be read, is empty, is not well-formed, its
// root is not "frame", an element reader fails, or another save replaced the file since the
// document met it (as loadChunkXml says).
bool loadFrameXml(const std::shared_ptr<Frame>& frame);

// Whether what the workspace read of its project is one save's: no save of the project is under
// way (no journal beside the document file) and every file it read (the document file, chunk and
// frame files, and the data files they name) is still the one read. An open that read while
// another process saved must read again, or it would hold the chunk and frame files of one save
// with data files of the next.
bool unpackedReadIsWhole(const std::shared_ptr<Workspace>& workspace);
// What tells that the read is not one save's: the journal of a save under way (underWay, when
// given, says so) or the first file read that is no longer the one read; empty when whole.
std::string unpackedReadChange(const std::shared_ptr<Workspace>& workspace, bool* underWay = nullptr);

// ---- Counting without opening ----

// The cameras (enabled or not, in groups or not) of the chunk of key chunkKey in the unpacked
// project whose document file is documentPath, for a reader that must not open the project (the
// network server, which holds a declaration of stages to the photos it is for): the document
// file's chunk list and the chunk file's "cameras", found as loading finds them. Each file must
// be regular and its text at most maxBytes long, its tree about four times that. Reads only:
// journals of interrupted saves are left for the next opening. False when a file is missing,
// no regular file, too long or not the element it must be, or the chunk is not listed.
bool countUnpackedChunkCameras(const std::string& documentPath, int32_t chunkKey, uint64_t maxBytes,
                               uint64_t& cameras);
// The placement of that chunk as loading sets it: its transform, reference (with its system) and
// region, read into chunk from the same files under the same bounds; nothing else of the chunk is
// read. False when a file cannot be had as countUnpackedChunkCameras says or the region is refused.
bool readUnpackedChunkPlacement(const std::string& documentPath, int32_t chunkKey, uint64_t maxBytes,
                                Chunk& chunk);

// ---- Registration ----

// The document store of unpacked projects: the operations above behind the document model's
// load and save calls.
class UnpackedProjectStore : public DocumentStore {
public:
    bool loadDocument(const std::shared_ptr<Workspace>& workspace) override;
    bool saveDocument(const std::shared_ptr<Workspace>& workspace, ProgressCallback* progress) override;
    bool loadChunk(const std::shared_ptr<Chunk>& chunk) override;
    bool saveChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) override;
    bool loadFrame(const std::shared_ptr<Frame>& frame) override;
    bool saveFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) override;
    // "it was saved by someone else since this document opened the project" for a file of the
    // frame's document (of a free-standing chunk, the one it came from) that is there but no
    // longer the one the document saw at its open.
    std::string lateReadFault(const std::shared_ptr<Frame>& frame, const std::string& path) override;
    // The frame's document no longer holds the file to what it first saw of it (SeenFiles::drop).
    void forgetFailedRead(const std::shared_ptr<Frame>& frame, const std::string& path) override;
    // target takes what source saw of the files (SeenFiles::share).
    void shareSnapshot(const Workspace& source, const std::shared_ptr<Workspace>& target) override;
};

// Registers an UnpackedProjectStore with the document model (setDocumentStore) and returns the
// store registered before.
std::shared_ptr<DocumentStore> registerUnpackedProjectStore();
