/*
 * Gives scripts the Document type, a Python object bound to a Workspace through a shared pointer.
 * Attributes and chunk methods act on that workspace directly, while open, save, alignChunks and
 * mergeChunks fill in a task and run it through runOnDocument. open() swaps the bound workspace
 * for a freshly loaded one and puts the old one back on failure; save() makes its refusals before
 * the task starts. Both keep the project file's lock and the document of the application's handler
 * in step with the binding. Chunks are passed to tasks and removals as keys, so membership in the
 * document is checked first.
 */
#include "scripting/document/document_type.h"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "commands/write_gate.h"
#include "document/chunk.h"
#include "document/photos/file_utils.h"
#include "document/workspace.h"
#include "foundation/project_lock.h"
#include "foundation/utf8.h"
#include "gui/shell/py_handler.h"
#include "project/savable_values.h"
#include "scripting/converters.h"
#include "scripting/document/item_guard.h"
#include "scripting/document/item_values.h"
#include "scripting/document/task_road.h"
#include "scripting/metadata_type.h"
#include "scripting/module_types.h"
#include "scripting/py_ref.h"
#include "scripting/script_object.h"
#include "tasks/task_align_chunks.h"
#include "tasks/task_merge_chunks.h"
#include "tasks/task_project.h"

namespace scripting {
namespace document_impl {

using item_values::compareAddresses;
using item_values::listOf;
using item_values::text;

// The record inside the Python object. Several objects may share one workspace, and open() changes
// the pointer of just the object it is called on.
struct DocumentBinding {
    std::shared_ptr<Workspace> workspace;
};

// A mutable reference, because open() assigns a new workspace through it.
DocumentBinding& bindingOf(PyObject* self) {
    return *recordOf<DocumentBinding>(self);
}

// Returns a reference into the record, not a copy. Code that runs across a change of the binding,
// as openProject does, must copy the pointer first or it would see the new workspace under the old
// name.
const std::shared_ptr<Workspace>& workspaceOf(PyObject* self) {
    return bindingOf(self).workspace;
}

PyObject* newEmptyDocument(PyTypeObject* type, PyObject*, PyObject*) {
    PyObject* object = allocateWithRecord<DocumentBinding>(type);
    // Each Document() call gets its own workspace, independent of the one the application shows.
    if (object)
        recordOf<DocumentBinding>(object)->workspace = Workspace::create();
    return object;
}

// Two objects are compared by the address of their workspaces, so separate wrappers of the same
// workspace are equal. For an operand that is no Document, NotImplemented lets Python try the
// other side; == then falls back to identity and gives False.
PyObject* documentCompare(PyObject* a, PyObject* b, int op) {
    const std::shared_ptr<Workspace> left = asDocument(a);
    const std::shared_ptr<Workspace> right = asDocument(b);
    if (!left || !right)
        Py_RETURN_NOTIMPLEMENTED;
    return compareAddresses(left.get(), right.get(), op);
}

PyObject* documentRepr(PyObject* self) {
    return text("<Document '" + workspaceOf(self)->path() + "'>");
}

// Null becomes None, which is what doc.chunk gives when no chunk is active. The signature also
// suits listOf, which getChunks hands it to.
PyObject* chunkObject(const std::shared_ptr<Chunk>& chunk) {
    if (!chunk)
        Py_RETURN_NONE;
    return newChunkObject(chunk, chunk->frame());
}

// The task at document scope on workspace, through the road; both held by the callable. finish
// runs inside the step (runTask).
PyObject* runOnDocument(const std::shared_ptr<AbstractTask>& task,
                        const std::shared_ptr<Workspace>& workspace,
                        const std::function<void(bool)>& finish = {}) {
    // The lambda captures workspace by value, so the run stays on this workspace even if the
    // object is bound to another one meanwhile.
    return runTask(
        task,
        [workspace](AbstractTask& run, ProgressCallback* progress) {
            return run.applyToDocument(workspace, progress);
        },
        finish);
}

// ---- attributes ----

PyObject* getChunk(PyObject* self, void*) {
    return chunkObject(workspaceOf(self)->activeChunk());
}

// Only a chunk of this document: the active chunk is kept as a key, which would otherwise name an
// unrelated chunk of this document.
int setChunk(PyObject* self, PyObject* value, void*) {
    // value is null when a script deletes the attribute, so del doc.chunk raises the same
    // TypeError as a value of the wrong type.
    const ChunkBinding* binding = value ? asChunk(value) : nullptr;
    if (!binding) {
        PyErr_SetString(PyExc_TypeError, "expected value of class Chunk");
        return -1;
    }
    const std::shared_ptr<Workspace>& workspace = workspaceOf(self);
    if (!binding->chunk || binding->chunk->workspace() != workspace) {
        PyErr_SetString(PyExc_ValueError, "chunk does not belong to this document");
        return -1;
    }
    workspace->setActiveChunk(binding->chunk);
    return 0;
}

PyObject* getPath(PyObject* self, void*) {
    const std::string path = workspaceOf(self)->path();
    // Decoded with the file system encoding and its error handler, so on POSIX a path with bytes
    // that are not valid text still becomes a string instead of raising.
    return PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
}

int setPath(PyObject* self, PyObject* value, void*) {
    // The workspace keeps its old path if the value does not convert; the -1 relies on toText
    // having set the error.
    std::string path;
    if (!item_values::toText(value, path))
        return -1;
    workspaceOf(self)->setPath(path);
    return 0;
}

PyObject* getChunks(PyObject* self, void*) {
    return listOf(workspaceOf(self)->chunks(), &chunkObject);
}

// The metadata object is handed the workspace, not this Document, so one taken before open() is
// not told of the workspace bound afterwards.
PyObject* getMeta(PyObject* self, void*) {
    return newDocumentMetaDataObject(workspaceOf(self));
}

// ---- project files ----

// Takes the lock of the workspace's project file; a live holder elsewhere is told on the script's
// output, once, as the window tells it. Nothing is refused: a stale save is, by the save's checks.
void noteOtherHolders(const std::shared_ptr<Workspace>& workspace) {
    const std::string path = workspace->path();
    // Takes the lock and words the notice in one step; an empty notice means there is nobody to
    // tell of.
    const std::string notice = openElsewhereNotice(path, holdProjectFile(workspace.get(), path, workspace));
    if (!notice.empty())
        PySys_FormatStdout("warning: %.2000s\n", notice.c_str());
}

// Loads into a new workspace, so a failure leaves this object bound to the document it had.
PyObject* openProject(PyObject* self, PyObject* args) {
    const char* path = nullptr;
    // The format accepts a str alone. Whatever parsing error arises is replaced by one message
    // that names the method.
    if (!PyArg_ParseTuple(args, "s:open", &path)) {
        replaceRefusal(PyExc_TypeError, "Document.open(): expected path string");
        return nullptr;
    }
    const auto task = std::make_shared<TaskLoadProject>();
    task->path = path;
    // Copied, not referenced: the assignment to the binding below would otherwise change previous
    // too, and the old workspace could be neither restored nor released.
    const std::shared_ptr<Workspace> previous = workspaceOf(self);
    const std::shared_ptr<Workspace> fresh = Workspace::create();
    // The object already points at the new workspace while the load runs, hence the restore in the
    // failure branch.
    bindingOf(self).workspace = fresh;
    // Held from before it is read, so that a log set to its file stops before the lines of the
    // open land in it; let go when the open fails.
    holdProjectFile(fresh.get(), path, fresh);
    PyRef result(runOnDocument(task, fresh));
    // Covers both ways to fail: a null result with an exception set, and a False result. Either is
    // passed on unchanged once the binding is restored.
    if (result.get() != Py_True) {
        releaseProjectFile(fresh.get());
        bindingOf(self).workspace = previous;
        return result.release();
    }
    // The old project's lock is given up only now that the new one has loaded; a failed open
    // leaves it in place.
    releaseProjectFile(previous.get());
    noteOtherHolders(fresh);
    // The application follows the script only if it was showing the workspace just replaced. A
    // Document a script made for itself does not change what is shown, and there may be no handler
    // at all.
    const std::shared_ptr<PyHandler> handler = pyHandler();
    if (handler && handler->document() == previous)
        handler->setDocument(fresh);
    return result.release();
}

namespace {

// The same document file once links are followed: an unpacked project opened through a link is
// kept under the file the link leads to, and a save under the link's name is a save in place.
bool sameDocumentFile(const std::string& a, const std::string& b) {
    // The cheap comparison comes first and settles the usual case without following links.
    if (utf8::fullPath(a) == utf8::fullPath(b))
        return true;
    std::error_code error;
    // weakly_canonical accepts a path whose last parts do not exist yet, so a new file name can be
    // compared. For example, with link.lkz leading to site.lkz, both sides become site.lkz and the
    // answer is true. An error counts as a different file, which makes the caller run its checks
    // for other holders.
    const std::filesystem::path first = std::filesystem::weakly_canonical(std::filesystem::u8path(a), error);
    if (error)
        return false;
    const std::filesystem::path second = std::filesystem::weakly_canonical(std::filesystem::u8path(b), error);
    return !error && first == second;
}

}  // namespace

PyObject* saveProject(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"path", "compression", "absolute_paths", nullptr};
    const char* path = nullptr;
    // The 6 is the compression level used when the argument is left out.
    IntArg compression{"compression", 6, 0, 9, "stored"};
    bool absolutePaths = false;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|sO&O&:save", const_cast<char**>(keywords), &path,
                                     &takeInt, &compression, &takeFlag, &absolutePaths))
        return nullptr;
    const std::shared_ptr<Workspace> workspace = workspaceOf(self);
    const auto task = std::make_shared<TaskSaveProject>();
    // Without a path the save goes to the workspace's own file, which skips the checks for another
    // name below.
    task->path = path ? std::string(path) : workspace->path();
    // As the window's Save: a name no project store reads back is refused, not written as an
    // archive under that name.
    const std::string extension = fileExtensionLower(task->path);
    // A save to "site.zip" stops here with ValueError. An empty path, from a document that never
    // had one, passes this test and the next and is left to the task.
    if (!task->path.empty() && extension != ".lkz" && extension != ".lkx") {
        PyErr_Format(PyExc_ValueError, "can't save %.500s: a project file ends in .lkz or .lkx",
                     task->path.c_str());
        return nullptr;
    }
    // Under another name, a project another window, program or script holds open is refused by
    // name, as the window's Save As refuses it; saved in place, the saves' own checks decide.
    if (!task->path.empty() && !sameDocumentFile(task->path, workspace->path())) {
        // The gate is asked about the set of files to be written, here just the project file
        // itself.
        WriteSet target;
        target.add(task->path);
        // Inside the open unpacked project's own chunk folders, as the window refuses it.
        if (const std::string own = write_gate::projectFileAmong(target, workspace.get()); !own.empty()) {
            PyErr_SetString(PyExc_RuntimeError, write_gate::projectRefusal(own).toUtf8().constData());
            return nullptr;
        }
        // Passing the workspace lets the gate tell this document's own hold from that of another
        // holder.
        const write_gate::HeldFile held = write_gate::heldFileAmong(target, workspace.get());
        if (!held.name.empty()) {
            PyErr_SetString(PyExc_RuntimeError, write_gate::heldRefusal(held).toUtf8().constData());
            return nullptr;
        }
    }
    // A value the project's reader refuses (one that processing left behind: the setters refuse
    // them) is named as the task would, as an error rather than False.
    if (const std::string reason = unsavableValue(*workspace); !reason.empty()) {
        PyErr_Format(PyExc_ValueError, "can't save %.500s: %.500s", task->path.c_str(), reason.c_str());
        return nullptr;
    }
    task->compression = compression.value;
    task->absolute_paths = absolutePaths;
    // Inside the step, so that a Ctrl+C heard while it runs leaves the save that was made standing
    // rather than raising behind it.
    const auto saved = [&workspace](bool done) {
        if (!done)
            return;
        // After a save under a new name the workspace's path is one it holds no lock for, so the
        // lock is taken here. When it is already held this is skipped, which keeps repeated saves
        // from printing the warning again.
        if (!holdsProjectFile(workspace.get(), workspace->path()))
            noteOtherHolders(workspace);
        // Set again although the workspace is the same one, and only if the handler has this
        // document.
        const std::shared_ptr<PyHandler> handler = pyHandler();
        if (handler && handler->document() == workspace)
            handler->setDocument(workspace);
    };
    return runOnDocument(task, workspace, saved);
}

// ---- chunks ----

PyObject* appendDocument(PyObject* self, PyObject* args) {
    PyObject* other = nullptr;
    // A parse failure and an argument of another type both leave source null, so one TypeError
    // serves for both.
    const std::shared_ptr<Workspace> source =
        PyArg_ParseTuple(args, "O:append", &other) ? asDocument(other) : nullptr;
    if (!source) {
        replaceRefusal(PyExc_TypeError, "Document.append(): expected Document object as an argument");
        return nullptr;
    }
    // Copies, not the source's own chunks: the source stays whole (a later save of it writes what
    // it held), and the copies hold their data themselves, so moving or deleting the source's
    // files never breaks this document's saves.
    if (!source->load())
        return refuseRun("can't append a document that can't be loaded");
    // All of the source's keys are passed to copy(), after load() has succeeded.
    return PyBool_FromLong(workspaceOf(self)->append(source->copy(source->chunkKeys())));
}

PyObject* clearDocument(PyObject* self, PyObject*) {
    workspaceOf(self)->clear();
    Py_RETURN_TRUE;
}

PyObject* addChunk(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"chunk", nullptr};
    PyTypeObject* type = chunkType();
    PyObject* given = nullptr;
    // The type must exist before parsing, because O! checks the argument against it. O! also
    // refuses None, so None is not the same as leaving the argument out.
    if (!type || !PyArg_ParseTupleAndKeywords(args, kwargs, "|O!:addChunk", const_cast<char**>(keywords),
                                              type, &given))
        return nullptr;
    const std::shared_ptr<Workspace>& workspace = workspaceOf(self);
    if (!given)
        return chunkObject(workspace->createChunk());
    // O! has already established the type, so the result of asChunk is used without a null test.
    // The chunk inside may still be null, and then the answer is None.
    const std::shared_ptr<Chunk> chunk = asChunk(given)->chunk;
    if (!chunk)
        Py_RETURN_NONE;
    if (!workspace->addChunk(chunk)) {
        // None, as for any chunk a document cannot take, with the reason on the script's output.
        const bool here = chunk->workspace() == workspace;
        PySys_FormatStdout("chunk '%.200s' is %s: add its copy()\n", chunk->label().c_str(),
                           here ? "already in this document" : "in another document");
        Py_RETURN_NONE;
    }
    return chunkObject(chunk);
}

// True for a chunk of workspace; otherwise false with ValueError "chunk '<label>' is not in this
// document": its key would name another chunk here.
bool chunkOfDocument(const std::shared_ptr<Chunk>& chunk, const std::shared_ptr<Workspace>& workspace) {
    // Two tests are needed. The first turns away chunks of other documents; the second turns away
    // a chunk that still names this workspace but is not the one listed under its key, such as one
    // already removed.
    if (chunk->workspace() == workspace && workspace->chunkByKey(chunk->key()) == chunk)
        return true;
    PyErr_Format(PyExc_ValueError, "chunk '%.200s' is not in this document", chunk->label().c_str());
    return false;
}

PyObject* removeChunks(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"items", nullptr};
    PyObject* items = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:remove", const_cast<char**>(keywords), &items))
        return nullptr;
    const std::shared_ptr<Workspace>& workspace = workspaceOf(self);
    // Keys are gathered first and removed in one call at the end, so a bad element anywhere in the
    // list leaves the document untouched. The set also absorbs repeats: a list naming the chunk
    // with key 3 twice gives {3}.
    std::set<int32_t> keys;
    if (PySequence_Check(items)) {
        PyRef sequence(PySequence_Fast(items, "argument is not a sequence"));
        if (!sequence)
            return nullptr;
        const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence.get());
        for (Py_ssize_t i = 0; i < count; ++i) {
            // The item is a borrowed reference, kept alive by sequence for the length of the loop.
            const ChunkBinding* chunk = asChunk(PySequence_Fast_GET_ITEM(sequence.get(), i));
            if (!chunk || !chunk->chunk) {
                PyErr_SetString(PyExc_ValueError, "sequence element is not a Chunk object");
                return nullptr;
            }
            if (!chunkOfDocument(chunk->chunk, workspace))
                return nullptr;
            keys.insert(chunk->chunk->key());
        }
    } else {
        // Anything that is not a sequence lands here, so a single Chunk may be passed without a
        // list. A Python set is no sequence either and gets the ValueError below.
        const ChunkBinding* chunk = asChunk(items);
        if (!chunk) {
            PyErr_SetString(PyExc_ValueError, "item is not a Chunk object");
            return nullptr;
        }
        // A chunk of another document, or one removed already, would be "removed" with nothing
        // removed and true for an answer.
        if (chunk->chunk && !chunkOfDocument(chunk->chunk, workspace))
            return nullptr;
        if (chunk->chunk)
            keys.insert(chunk->chunk->key());
    }
    // An empty list is no error: nothing is removed and the answer is True.
    if (!keys.empty())
        workspace->removeChunks(keys);
    Py_RETURN_TRUE;
}

// ---- operations over several chunks ----

// The keys of the listed chunks, each of workspace; TypeError "expected a list of chunks as an
// argument" for anything else.
bool chunkKeys(PyObject* chunks, const std::shared_ptr<Workspace>& workspace, std::set<int32_t>& keys) {
    std::vector<std::shared_ptr<Chunk>> list;
    // chunks is null when the script left the argument out. The callers' format strings mark it
    // optional, so this is where its absence is refused.
    if (!chunks || toChunkList(chunks, list) < 0) {
        replaceRefusal(PyExc_TypeError, "expected a list of chunks as an argument");
        return false;
    }
    for (const std::shared_ptr<Chunk>& chunk : list) {
        if (!chunkOfDocument(chunk, workspace))
            return false;
        // keys may be partly filled when a later chunk is refused; the callers then return and
        // drop the task that owns the set.
        keys.insert(chunk->key());
    }
    return true;
}

// The index of text among words, or -1.
int wordIndex(const char* text, std::initializer_list<const char*> words) {
    int index = 0;
    for (const char* word : words) {
        // Going through std::string compares the characters; == on two char pointers would compare
        // addresses. Case counts, so "High" is not "high".
        if (std::string(text) == word)
            return index;
        ++index;
    }
    return -1;
}

PyObject* alignChunks(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"chunks",       "reference",   "method",      "fix_scale", "accuracy",
                                     "preselection", "filter_mask", "point_limit", nullptr};
    PyObject* chunks = nullptr;
    PyObject* reference = nullptr;
    const char* method = "points";
    const char* accuracy = "high";
    bool fixScale = false, preselection = false, filterMask = false;
    IntArg pointLimit{"point_limit", 40000, 0, INT32_MAX, "every key point"};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OOsO&sO&O&O&:alignChunks", const_cast<char**>(keywords),
                                     &chunks, &reference, &method, &takeFlag, &fixScale, &accuracy, &takeFlag,
                                     &preselection, &takeFlag, &filterMask, &takeInt, &pointLimit))
        return nullptr;
    const auto task = std::make_shared<TaskAlignChunks>();
    // Runs parallel to the word list on the next line, so the two must keep the same order.
    // accuracy="medium" has index 1 and gives a downscale of 2; "low" has index 2 and gives 4.
    static const int32_t downscales[] = {1, 2, 4};
    const int accuracyIndex = wordIndex(accuracy, {"high", "medium", "low"});
    if (accuracyIndex < 0) {
        PyErr_SetString(PyExc_TypeError, "accuracy should be in ['high', 'medium' or 'lo']");
        return nullptr;
    }
    // The index itself is stored as align_method, so the order of these words fixes the number the
    // task receives: "markers" becomes 1.
    const int methodIndex = wordIndex(method, {"points", "markers", "cameras"});
    if (methodIndex < 0) {
        PyErr_SetString(PyExc_TypeError, "method should be in ['points', 'markers', 'cameras']");
        return nullptr;
    }
    if (!chunkKeys(chunks, workspaceOf(self), task->chunks))
        return nullptr;
    // Skipped only when the argument is left out, in which case task->reference keeps its default.
    // A given None is not skipped and goes through the check.
    if (reference) {
        const ChunkBinding* chunk = asChunk(reference);
        if (!chunk || !chunk->chunk) {
            PyErr_SetString(PyExc_TypeError, "reference chunk is specified but is not a Chunk object");
            return nullptr;
        }
        if (!chunkOfDocument(chunk->chunk, workspaceOf(self)))
            return nullptr;
        task->reference = chunk->chunk->key();
        // The reference takes part even if the script did not list it: chunks {1, 2} with
        // reference 3 become {1, 2, 3}. If it was listed, the insert changes nothing.
        task->chunks.insert(task->reference);
    }
    task->align_method = methodIndex;
    // The script's flag is the opposite of the task's: fix_scale=False, the default, means the
    // scale is fitted.
    task->fit_scale = !fixScale;
    task->match_downscale = downscales[accuracyIndex];
    task->match_select_pairs = preselection;
    task->match_filter_mask = filterMask;
    task->match_point_limit = pointLimit.value;
    return runOnDocument(task, workspaceOf(self));
}

PyObject* mergeChunks(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"chunks", "merge_dense_clouds", "merge_models", "merge_markers",
                                     nullptr};
    PyObject* chunks = nullptr;
    bool denseClouds = false, models = false, markers = false;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OO&O&O&:mergeChunks", const_cast<char**>(keywords),
                                     &chunks, &takeFlag, &denseClouds, &takeFlag, &models, &takeFlag,
                                     &markers))
        return nullptr;
    const auto task = std::make_shared<TaskMergeChunks>();
    // Membership is checked before the task runs, so a foreign chunk raises ValueError with
    // nothing merged.
    if (!chunkKeys(chunks, workspaceOf(self), task->chunks))
        return nullptr;
    task->merge_dense_clouds = denseClouds;
    task->merge_models = models;
    task->merge_markers = markers;
    return runOnDocument(task, workspaceOf(self));
}

// Entries with METH_KEYWORDS need handlers that take a third kwargs argument; the flags and the
// signatures must change together. The null entry ends the table.
PyMethodDef methods[] = {
    {"open", taskMethod<&openProject>(), METH_VARARGS,
     "open(path)\n\nLoad document from the specified file.\n\n:arg path: Path to document file.\n"
     ":type path: string\n:return: Success of the operation.\n:rtype: bool"},
    {"save", taskMethod<&saveProject>(), METH_VARARGS | METH_KEYWORDS,
     "save([path], compression = 6, absolute_paths = False)\n\nSave document to the specified file.\n\n"
     ":arg path: Optional path to document file.\n:type path: string\n"
     ":arg compression: Project compression level.\n:type compression: int\n"
     ":arg absolute_paths: Store absolute image paths.\n:type absolute_paths: bool\n"
     ":return: Success of the operation.\n:rtype: bool"},
    {"append", itemMethod<&appendDocument>(), METH_VARARGS,
     "append(document)\n\nAppend copies of the chunks of the specified Document object to the current "
     "document; "
     "the specified document keeps its chunks.\n\n"
     ":arg document: Document object to be appended.\n:type document: :class:`Document`\n"
     ":return: Success of the operation.\n:rtype: bool"},
    {"clear", itemMethod<&clearDocument>(), METH_NOARGS,
     "clear()\n\nClear the contents of the Document object.\n\n:return: Success of the operation.\n:rtype: "
     "bool"},
    {"addChunk", itemMethod<&addChunk>(), METH_VARARGS | METH_KEYWORDS,
     "addChunk([chunk])\n\nAdd chunk to the document.\n\n:arg chunk: Optional chunk to be added.\n"
     ":type chunk: :class:`Chunk`\n:return: Added chunk.\n:rtype: :class:`Chunk`"},
    {"remove", itemMethod<&removeChunks>(), METH_VARARGS | METH_KEYWORDS,
     "remove(items)\n\nRemove a set of items from the document.\n\n:arg items: A list of items to be "
     "removed.\n"
     ":type items: list of :class:`Chunk`\n:return: Success of the operation.\n:rtype: bool"},
    {"alignChunks", taskMethod<&alignChunks>(), METH_VARARGS | METH_KEYWORDS,
     "alignChunks(chunks, reference, method='points', fix_scale=False, accuracy='high', preselection=False, "
     "filter_mask=False, point_limit=40000)\n\nAlign specified set of chunks.\n\n"
     ":arg chunks: List of chunks to be aligned.\n:type chunks: list of :class:`Chunk`\n"
     ":arg reference: Chunk to be used as a reference.\n:type reference: :class:`Chunk`\n"
     ":arg method: Alignment method ('points', 'markers', 'cameras').\n:type method: string\n"
     ":arg fix_scale: Fixes chunk scale during alignment.\n:type fix_scale: bool\n"
     ":arg accuracy: Alignment accuracy ('high', 'medium', 'low').\n:type accuracy: string\n"
     ":arg preselection: Enables image pair preselection.\n:type preselection: bool\n"
     ":arg filter_mask: Filter points by mask.\n:type filter_mask: bool\n"
     ":arg point_limit: Maximum number of points for each photo.\n:type point_limit: int\n"
     ":return: Success of the operation.\n:rtype: bool"},
    {"mergeChunks", taskMethod<&mergeChunks>(), METH_VARARGS | METH_KEYWORDS,
     "mergeChunks(chunks, merge_dense_clouds=False, merge_models=False, merge_markers=False)\n\n"
     "Merge specified set of chunks.\n\n:arg chunks: List of chunks to be merged.\n"
     ":type chunks: list of :class:`Chunk`\n:arg merge_dense_clouds: Enables/disables merging of dense "
     "clouds.\n"
     ":type merge_dense_clouds: bool\n:arg merge_models: Enables/disables merging of polygonal models.\n"
     ":type merge_models: bool\n:arg merge_markers: Enables/disables merging of corresponding markers.\n"
     ":type merge_markers: bool\n:return: Success of the operation.\n:rtype: bool"},
    {nullptr, nullptr, 0, nullptr},
};

// A null setter makes the attribute read-only, so assigning to chunks or meta raises
// AttributeError.
PyGetSetDef attributes[] = {
    {"chunk", itemGetter<&getChunk>(), itemSetter<&setChunk>(), "Active Chunk.\n\n:type: :class:`Chunk`",
     nullptr},
    {"path", itemGetter<&getPath>(), itemSetter<&setPath>(), "Path to project file.\n\n:type: string",
     nullptr},
    {"chunks", itemGetter<&getChunks>(), nullptr,
     "List of chunks in the document.\n\n:type: list of :class:`Chunk`", nullptr},
    {"meta", itemGetter<&getMeta>(), nullptr, "Document meta data.\n\n:type: :class:`MetaData`", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Equality follows the bound workspace, which open() replaces, so a hash based on it could change
// during an object's life. The hash slot therefore makes hash() raise TypeError, and a Document
// cannot be a dict key or a set member.
ScriptTypeSpec describeDocument() {
    return {"Lumakorde.Document",
            "Lumakorde project.\n\n"
            "Contains the list of chunks available in the project, provides the project's metadata and "
            "methods to load, save and process several chunks at once. The project open in the main "
            "window is reached through the application's document attribute; new, independent "
            "documents are made with Document().\n\n"
            "The following example copies the active chunk of the application's document into a new "
            "document and saves it:\n\n"
            ">>> import Lumakorde\n"
            ">>> doc = Lumakorde.app.document\n"
            ">>> newdoc = Lumakorde.Document()\n"
            ">>> chunk = newdoc.addChunk(doc.chunk.copy())\n"
            ">>> newdoc.save(\"project.lkz\")\n",
            true,
            &deallocWithRecord<DocumentBinding>,
            &ItemGuard<&newEmptyDocument>::call,
            methods,
            attributes,
            {{Py_tp_repr, itemGuarded<&documentRepr>()},
             {Py_tp_richcompare, itemGuarded<&documentCompare>()},
             {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)}}};
}

// Holds the description's function, and documentType() obtains the type object through it.
TypeCache documentCache(&describeDocument);

}  // namespace document_impl

PyTypeObject* documentType() {
    return document_impl::documentCache.get();
}

std::shared_ptr<Workspace> asDocument(PyObject* object) {
    PyTypeObject* type = documentType();
    // A null object is accepted and gives null, so callers can pass on an argument that was never
    // filled in.
    if (!object || !type || !isOfType(object, type))
        return nullptr;
    return recordOf<document_impl::DocumentBinding>(object)->workspace;
}

PyObject* newDocumentObject(const std::shared_ptr<Workspace>& workspace) {
    PyTypeObject* type = documentType();
    // The wrapper shares the given workspace, so changes made through it are seen by other holders
    // of that workspace.
    PyObject* object = type ? allocateWithRecord<document_impl::DocumentBinding>(type) : nullptr;
    if (object)
        recordOf<document_impl::DocumentBinding>(object)->workspace = workspace;
    return object;
}

}  // namespace scripting
