#include "network/network_job.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <system_error>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/photos/photo_load_watch.h"
#include "document/records/frame_base.h"
#include "document/workspace.h"
#include "exports/export_tasks.h"
#include "exports/tiled_model/tiled_model_export.h"
#include "foundation/image.h"
#include "network/jobs/camera_alignment_job.h"
#include "network/jobs/dense_cloud_job.h"
#include "network/jobs/photo_matching_job.h"
#include "network/jobs/tiled_export_job.h"
#include "network/stage_rules.h"
#include "processing/texture/photo_problems.h"
#include "project/unpacked_project.h"
#include "tasks/network_data_root.h"
#include "tasks/task_factory.h"
#include "tasks/task_params.h"
#include "tasks/task_project.h"

namespace {

const char* const kStatusNames[] = {"pending", "inprogress", "completed", "paused", "aborted", "ready"};

// A JSON number that is a whole value from 0 to the uint32 range, as a key.
bool readKey(const Json::Value& value, std::int32_t& key) {
    if (!value.isUInt())
        return false;
    key = static_cast<std::int32_t>(value.asUInt());
    return true;
}

std::string lowerExtensionOf(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// Why a Save Project job must not write its copy of the batch's project at target (absolute,
// inside the root as its record was decoded): a name not of a project's type, a link on the way
// (the link itself, one leading out of the root or to nothing), the batch's project or a file
// of its chunk folders, an unpacked copy beside the project (the two would share those
// folders), or a file there that is no project. Empty when the copy may be written.
std::string copyTargetFault(const std::string& root, const std::string& project, const std::string& target) {
    namespace fs = std::filesystem;
    const std::string head = "can't save project: " + target + ": ";
    const fs::path full = fs::u8path(target).lexically_normal();
    const std::string extension = lowerExtensionOf(full);
    if (extension != ".lkz" && extension != ".lkx")
        return head + "the name does not end in .lkz or .lkx";
    std::error_code error;
    const fs::path rootFull = root.empty() ? fs::path() : fs::u8path(root).lexically_normal();
    const fs::path rootReal = root.empty() ? fs::path() : fs::weakly_canonical(rootFull, error);
    // Each part from the root down, as the write would meet it.
    const fs::path below = rootFull.empty() ? full.filename() : full.lexically_relative(rootFull);
    fs::path part = rootFull.empty() ? full.parent_path() : rootFull;
    for (auto it = below.begin(); it != below.end(); ++it) {
        part /= *it;
        const fs::file_status status = fs::symlink_status(part, error);
        if (error || !fs::exists(status))
            break;
        if (!fs::is_symlink(status))
            continue;
        if (std::next(it) == below.end())
            return head + "the name is a link";
        const fs::path leads = fs::canonical(part, error);
        if (error)
            return head + part.u8string() + " is a link to nothing";
        if (!rootReal.empty() && !network_paths::isInsideFolder(leads.u8string(), rootReal.u8string()))
            return head + part.u8string() + " is a link out of the root";
    }
    const fs::path real = fs::weakly_canonical(full, error);
    if (error)
        return head + error.message();
    const fs::path projectReal = fs::weakly_canonical(fs::u8path(project), error);
    if (error)
        return head + error.message();
    if (fs::equivalent(real, projectReal, error))
        return head + "it is the batch's project";
    const fs::path relative = real.lexically_relative(projectReal.parent_path());
    if (!relative.empty() && *relative.begin() != ".." &&
        std::distance(relative.begin(), relative.end()) > 1) {
        const std::string first = relative.begin()->string();
        if (first.size() > 5 && first.compare(0, 5, "chunk") == 0 &&
            std::all_of(first.begin() + 5, first.end(), [](unsigned char c) { return std::isdigit(c); }))
            return head + "it lies in folder " + first + " of the batch's project";
    }
    if (extension == ".lkx" && real.parent_path() == projectReal.parent_path())
        return head + "an unpacked copy beside the batch's project would share its chunk folders";
    const fs::file_status status = fs::status(real, error);
    if (!fs::exists(status))
        return std::string();
    if (!fs::is_regular_file(status))
        return head + "it is not a file";
    // A file there is replaced only when it is a project of the name's type.
    std::ifstream in(real, std::ios::binary);
    std::string start(512, '\0');
    in.read(&start[0], static_cast<std::streamsize>(start.size()));
    start.resize(static_cast<std::size_t>(in.gcount()));
    const bool project_like =
        extension == ".lkz" ? start.compare(0, 2, "PK") == 0 : start.find("<document") != std::string::npos;
    if (!project_like)
        return head + "the file there is not a project";
    return std::string();
}

}  // namespace

Json::Value statusToJson(std::int32_t code) {
    if (code < 0 || code > StatusReady)
        return Json::Value();
    return Json::Value(kStatusNames[code]);
}

std::int32_t statusFromJson(const Json::Value& value) {
    if (!value.isString())
        return 0;
    const std::string text = value.asString();
    for (std::int32_t code = 0; code <= StatusReady; ++code)
        if (text == kStatusNames[code])
            return code;
    return 0;
}

Json::Value keysToJson(const std::set<std::int32_t>& keys) {
    Json::Value array(Json::arrayValue);
    for (const std::int32_t key : keys)
        array.append(key);
    return array;
}

std::set<std::int32_t> keysFromJson(const Json::Value& value) {
    std::set<std::int32_t> keys;
    if (!value.isArray())
        return keys;
    for (const Json::Value& element : value) {
        std::int32_t key;
        if (readKey(element, key))
            keys.insert(key);
    }
    return keys;
}

Json::Value frameKeysToJson(const std::map<std::int32_t, std::set<std::int32_t>>& keys) {
    Json::Value array(Json::arrayValue);
    for (const auto& [chunk, frames] : keys)
        for (const std::int32_t frame : frames) {
            Json::Value pair(Json::arrayValue);
            pair.append(static_cast<Json::UInt>(chunk));
            pair.append(static_cast<Json::UInt>(frame));
            array.append(pair);
        }
    return array;
}

std::map<std::int32_t, std::set<std::int32_t>> frameKeysFromJson(const Json::Value& value) {
    std::map<std::int32_t, std::set<std::int32_t>> keys;
    if (!value.isArray())
        return keys;
    for (const Json::Value& pair : value) {
        std::int32_t chunk, frame;
        if (pair.isArray() && pair.size() == 2 && readKey(pair[0u], chunk) && readKey(pair[1u], frame))
            keys[chunk].insert(frame);
    }
    return keys;
}

void NetworkJobParams::setTask(const std::string& name, const TaskParams& params) {
    taskName_ = name;
    taskParams_ = params;
}

void NetworkJobParams::setSubtask(const std::string& name, const TaskParams& params, std::uint64_t index,
                                  std::uint64_t size) {
    subtaskName_ = name;
    subtaskParams_ = params;
    subtaskIndex_ = index;
    subtaskSize_ = size;
}

void NetworkJobParams::addSubtask(const std::string& name, const TaskParams& params, std::int32_t size,
                                  double duration) {
    subtasks_.push_back(SubtaskSpec{name, params, size, duration});
}

void NetworkJobParams::notePhotoLeftOut(const std::string& line) {
    if (std::find(photosLeftOut_.begin(), photosLeftOut_.end(), line) != photosLeftOut_.end())
        return;
    // A job names each photo once: past the bound, counting suffices.
    if (photosLeftOut_.size() < kMaxPhotosLeftOut)
        photosLeftOut_.push_back(line);
    else
        ++photosLeftOutMore_;
}

namespace network {

bool validBatchKey(const std::string& key) {
    if (key.empty() || key.size() > kMaxBatchKeyBytes)
        return false;
    return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

bool resolveUnderRoot(const std::string& root, const std::string& path, std::string& resolved) {
    namespace fs = std::filesystem;
    resolved.clear();
    std::string relative = path;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    if (relative.empty() || relative[0] == '/' || root.empty())
        return false;
    if (relative.size() >= 2 && std::isalpha(static_cast<unsigned char>(relative[0])) && relative[1] == ':')
        return false;
    const fs::path steps(relative);
    for (const fs::path& step : steps)
        if (step == "..")
            return false;

    std::error_code error;
    const fs::path base = fs::weakly_canonical(fs::absolute(root, error), error);
    if (error)
        return false;
    const fs::path target = fs::weakly_canonical(base / steps, error);
    if (error)
        return false;
    // Component-wise prefix test: "/data/rootx" is not below "/data/root".
    auto b = base.begin();
    auto t = target.begin();
    for (; b != base.end(); ++b, ++t) {
        if (b->empty())
            continue;  // the empty last step of a root given with a trailing '/'
        if (t == target.end() || *b != *t)
            return false;
    }
    resolved = target.string();
    return true;
}

// The region holds the points whose components along its axes lie within half its sizes: its
// corners are centre + R^-T (±size / 2).
void placeScopeRegion(const FrameBase& chunk, stage_rules::ScopeCounts& counts) {
    const Region& region = chunk.region();
    if (region.isNull())
        return;
    matrix3d inverse;
    if (!tryInvertMatrix3x3(region.rotation, inverse))
        return;
    const matrix4d M = tileExportFrame(chunk);
    box3d box = box3d::empty();
    for (int corner = 0; corner < 8; ++corner) {
        vector3d half;
        for (int a = 0; a < 3; ++a)
            half[a] = (corner >> a & 1 ? 0.5 : -0.5) * region.size[a];
        vector3d offset;
        transformVector3(inverse, half, true, offset);
        const vector3d p = transformPointProjective(M, region.center + offset);
        for (int a = 0; a < 3; ++a)
            if (!std::isfinite(p[a]))
                return;
        extendBox(box, p);
    }
    counts.placed = true;
    counts.regionBox = box;
}

bool countScopeCameras(const std::string& root, const std::string& path, std::int32_t chunk,
                       stage_rules::ScopeCounts& counts) {
    std::string project;
    if (!resolveUnderRoot(root, path, project))
        return false;
    std::string extension = std::filesystem::u8path(project).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::uint64_t cameras = 0;
    if (extension != ".lkx" || !countUnpackedChunkCameras(project, chunk, kMaxCountedFileBytes, cameras))
        return false;
    counts.known = true;
    counts.cameras = cameras;
    const std::shared_ptr<Chunk> placement = Chunk::create();
    if (readUnpackedChunkPlacement(project, chunk, kMaxCountedFileBytes, *placement))
        placeScopeRegion(*placement->frameBase(), counts);
    return true;
}

namespace {

bool integerKind(TypedValue::Kind kind) {
    return kind >= TypedValue::Int8 && kind <= TypedValue::UInt64;
}

bool numberKind(TypedValue::Kind kind) {
    return integerKind(kind) || kind == TypedValue::Float || kind == TypedValue::Double;
}

// A whole number a peer sent past what an integer kind holds (JSON gives those as doubles):
// an integer out of range, not a value of another type.
bool integralNumber(const TypedValue& value) {
    if (value.kind() != TypedValue::Double && value.kind() != TypedValue::Float)
        return false;
    const double number = value.toDouble();
    return std::isfinite(number) && std::floor(number) == number;
}

// The value as the peer sent it: a whole double without exponent or fraction.
std::string integerText(const TypedValue& value) {
    if (integerKind(value.kind()))
        return value.toString();
    char text[64];
    const double number = value.toDouble();
    // Up to 64 bits JSON keeps the peer's digits; past them the double holds them exactly only
    // when its shortest form does ("1e+300"), else they are not the peer's and are not shown.
    if (std::fabs(number) < 18446744073709551616.0) {
        std::snprintf(text, sizeof(text), "%.0f", number);
        return text;
    }
    std::snprintf(text, sizeof(text), "%.15g", number);
    if (std::strtod(text, nullptr) == number)
        return text;
    return number < 0 ? "a negative whole number of 20 digits or more"
                      : "a whole number of 20 digits or more";
}

// What the value lacks for the row's kind; empty when it fits.
std::string typeMismatch(const TaskParamRow& row, const TypedValue& value) {
    const bool single = value.count() == 1;
    switch (row.kind) {
        case ParamKind::Int:
        case ParamKind::Bool:
        case ParamKind::Count:
        case ParamKind::UInt:
            return single && (integerKind(value.kind()) || integralNumber(value)) ? std::string()
                                                                                  : "not an integer";
        case ParamKind::Float:
        case ParamKind::Double:
            return single && numberKind(value.kind()) ? std::string() : "not a number";
        case ParamKind::Text:
            return value.kind() == TypedValue::String ? std::string() : "not a text";
        case ParamKind::KeySet:
        case ParamKind::ClassSet:
            return integerKind(value.kind()) ? std::string() : "not a list of integers";
        case ParamKind::Doubles:
            return numberKind(value.kind()) ? std::string() : "not a list of numbers";
    }
    return std::string();
}

// Why an integer does not fit the task's field (32 bits, but for counts' 64), which would read
// it wrapped ("2147483648" as -2147483648) or convert it undefined; empty when it fits or the
// row is no integer.
std::string integerRange(const TaskParamRow& row, const TypedValue& value) {
    double low = 0;
    double high = 0;
    switch (row.kind) {
        case ParamKind::Int:
        case ParamKind::Bool:
            low = std::numeric_limits<std::int32_t>::min();
            high = std::numeric_limits<std::int32_t>::max();
            break;
        case ParamKind::UInt:
            high = std::numeric_limits<std::uint32_t>::max();
            break;
        case ParamKind::Count:
            low = -9223372036854775808.0;
            high = 9223372036854775807.0;
            break;
        default:
            return std::string();
    }
    bool outside = false;
    if (row.kind == ParamKind::Count) {
        // 2^63 - 1 is no double: compare in the value's own kind.
        if (value.kind() == TypedValue::UInt64)
            outside = value.toUInt64() > std::uint64_t(std::numeric_limits<std::int64_t>::max());
        else if (!integerKind(value.kind()))
            outside = value.toDouble() < low || value.toDouble() >= -low;
    } else {
        const double number = value.kind() == TypedValue::UInt64 || !integerKind(value.kind())
                                  ? value.toDouble()
                                  : static_cast<double>(value.toInt64());
        outside = number < low || number > high;
    }
    if (!outside)
        return std::string();
    return integerText(value) + " is out of range (" + std::to_string(static_cast<long long>(low)) + " to " +
           (row.kind == ParamKind::Count ? std::to_string(std::numeric_limits<std::int64_t>::max())
                                         : std::to_string(static_cast<long long>(high))) +
           ")";
}

}  // namespace

namespace {

// Why the photo's pixels do not decode although its header reads (a truncated or damaged file);
// empty when they all decode, and when memory ran out, which is the node's own trouble.
std::string decodeProblem(const Photo& photo) {
    try {
        const ImageInfo info = photo.imageInfo();
        std::uint64_t rows = 0;
        const std::unique_ptr<::image<unsigned char>> pixels(photo.image(ChannelLayout(), &rows));
        if (!pixels)
            return "image data can't be decoded";
        if (info.height > 0 && rows < static_cast<std::uint64_t>(info.height))
            return "image data damaged: " + std::to_string(rows) + " of " + std::to_string(info.height) +
                   " rows decode";
    } catch (const std::bad_alloc&) {
    }
    return std::string();
}

}  // namespace

std::string unreadablePhotoLine(const Photo* photo) {
    if (!photo)
        return std::string();
    std::string problem = photoProblem(photo);
    if (problem.empty())
        problem = decodeProblem(*photo);
    return problem.empty() ? std::string() : "can't load photo: " + photo->path() + " (" + problem + ")";
}

std::string unreadablePhotoLine(const PhotoLoadWatch& watch) {
    for (const std::shared_ptr<const Photo>& photo : watch.failed()) {
        const std::string line = unreadablePhotoLine(photo.get());
        if (!line.empty())
            return line;
    }
    return std::string();
}

std::string checkBatchParamsJson(const std::string& taskName, const Json::Value& params) {
    if (!params.isObject())
        return std::string();
    const std::shared_ptr<AbstractTask> task = createTask(taskName);
    for (const std::string& name : params.getMemberNames()) {
        const Json::Value& member = params[name];
        // A null would be skipped, and the task run with its default in its place.
        if (member.isNull())
            return "Parameter \"" + name + "\" refused: null is no value";
        // An object, or a list of anything but numbers, would be skipped as null is.
        if (member.isObject())
            return "Parameter \"" + name + "\" refused: an object is no value";
        if (member.isArray())
            for (const Json::Value& element : member)
                if (!element.isNumeric() || element.isBool())
                    return "Parameter \"" + name + "\" refused: a list of numbers alone is a value";
        const TaskParamRow* row = task ? findParamRow(task->paramRows(), name) : nullptr;
        if (!member.isBool() || !row || row->kind == ParamKind::Bool)
            continue;
        const char* wanted = "an integer";
        switch (row->kind) {
            case ParamKind::Float:
            case ParamKind::Double:
                wanted = "a number";
                break;
            case ParamKind::Text:
                wanted = "a text";
                break;
            case ParamKind::KeySet:
            case ParamKind::ClassSet:
            case ParamKind::Doubles:
                wanted = "a list";
                break;
            default:
                break;
        }
        // A boolean reads as 0 or 1, a count or a size the peer never gave.
        return "Parameter \"" + name + "\" refused: " + (member.asBool() ? "true" : "false") + " is not " +
               wanted;
    }
    return std::string();
}

std::string checkBatchTask(const BatchTaskSpec& spec) {
    const std::shared_ptr<AbstractTask> task = createTask(spec.name);
    if (!task)
        return "No such task: " + spec.name;
    // A frame task given chunks alone would run with no frame and fail on every node.
    if (task->level() == FrameLevel && !spec.chunks.empty())
        return spec.name + " runs on frames: give [chunk, frame] pairs in \"frames\", not \"chunks\"";
    // A chunk task given pairs would run on their chunks, whatever frames they name.
    if (task->level() == ChunkLevel && !spec.frames.empty())
        return spec.name + " runs on chunks: give them in \"chunks\", not [chunk, frame] pairs in \"frames\"";
    const TaskParamRows& rows = task->paramRows();
    for (const auto& [name, value] : spec.params) {
        if (value.kind() == TypedValue::String && value.count() > kMaxParamTextBytes + 1)
            return "Parameter \"" + name + "\" refused: a text of " + std::to_string(value.count() - 1) +
                   " bytes (at most " + std::to_string(kMaxParamTextBytes) + ")";
        const TaskParamRow* row = findParamRow(rows, name);
        if (!row)
            continue;
        const std::string mismatch = typeMismatch(*row, value);
        if (!mismatch.empty())
            return "Parameter \"" + name + "\" refused: " + mismatch;
        const std::string range = integerRange(*row, value);
        if (!range.empty())
            return "Parameter \"" + name + "\" refused: " + range;
        // Names are checked as sent: the task's text would end at a NUL byte inside one.
        if (row->fileNameList)
            if (const std::string names = row->check(value); !names.empty())
                return names;
        // A set's elements are read as int32 wherever it is read: one past them would wrap, to a
        // key or class other than the one checked.
        if (row->kind == ParamKind::KeySet || row->kind == ParamKind::ClassSet) {
            std::vector<std::int64_t> all;
            if (value.kind() == TypedValue::UInt32 || value.kind() == TypedValue::UInt64)
                for (const std::uint64_t element : value.toUInt64Vector())
                    all.push_back(element > std::uint64_t(INT64_MAX) ? INT64_MAX : std::int64_t(element));
            for (const std::int64_t element : all)
                if (element > std::numeric_limits<std::int32_t>::max())
                    return "Parameter \"" + name + "\" refused: " + std::to_string(element) +
                           " is out of range (" + std::to_string(std::numeric_limits<std::int32_t>::min()) +
                           " to " + std::to_string(std::numeric_limits<std::int32_t>::max()) + ")";
        }
    }
    const std::string refused = decodeCheckedParams(*task, spec.params);
    if (!refused.empty())
        return refused;
    // What the task takes: its rows, and what it writes beside them once it has read the
    // parameters (paths, a transform). Any other name is a typo or text the batch would only
    // carry.
    TaskParams taken;
    task->encodeParams(taken);
    for (const auto& entry : spec.params)
        if (!findParamRow(rows, entry.first) && taken.find(entry.first) == taken.end())
            return "Parameter \"" + entry.first + "\" refused: " + spec.name + " has no such parameter";
    return std::string();
}

}  // namespace network

NetworkJob::NetworkJob(const std::shared_ptr<AbstractTask>& task,
                       const std::shared_ptr<NetworkJobParams>& parameters, const std::string& root)
    : parameters_(parameters), task_(task), root_(root) {}

NetworkJob::~NetworkJob() = default;

bool NetworkJob::openProject(std::shared_ptr<Workspace>& workspace, std::string& project) const {
    // A file an earlier job of this thread could not load is none of this job's.
    takeFileRefusal();
    const std::string path = parameters_->path();
    const auto refuse = [this](const std::string& line) {
        std::cout << line << std::endl;
        parameters_->setBatchFault(line);
        return false;
    };
    if (!network::resolveUnderRoot(root_, path, project))
        return refuse("project path outside the root folder: " + path);
    std::string extension = std::filesystem::u8path(project).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension != ".lkx")
        return refuse("can't open project: " + project);
    std::error_code error;
    const std::filesystem::file_status status =
        std::filesystem::status(std::filesystem::u8path(project), error);
    if (!std::filesystem::exists(status))
        return refuse("project not found: " + path);
    if (!std::filesystem::is_regular_file(status))
        return refuse("project is not a file: " + path);
    workspace = Workspace::create();
    if (!workspace->open(project)) {
        parameters_->setBatchFault();
        return false;
    }
    return true;
}

std::shared_ptr<Chunk> NetworkJob::jobChunk(const Workspace& workspace) const {
    const std::int32_t key = parameters_->chunk();
    std::shared_ptr<Chunk> chunk = workspace.chunkByKey(key);
    if (!chunk) {
        const std::string line = "chunk " + std::to_string(static_cast<std::uint32_t>(key)) + " not found";
        std::cout << line << std::endl;
        // A project file that did not load is the cause: the chunk is missing for want of it.
        const std::string refused = takeFileRefusal();
        parameters_->setBatchFault(refused.empty() ? line : refused);
    }
    return chunk;
}

std::shared_ptr<Frame> NetworkJob::jobFrame(const Chunk& chunk) const {
    const std::int32_t key = parameters_->frame();
    std::shared_ptr<Frame> frame = chunk.frameByKey(key);
    if (!frame) {
        const std::string line = "frame " + std::to_string(static_cast<std::uint32_t>(key)) + " not found";
        std::cout << line << std::endl;
        const std::string refused = takeFileRefusal();
        parameters_->setBatchFault(refused.empty() ? line : refused);
    }
    return frame;
}

bool NetworkJob::taskRan(bool ok) const {
    if (const std::string everywhere = network_paths::takeSameOnEveryNode(); !ok && !everywhere.empty()) {
        network_paths::takePathRefusal();
        parameters_->setBatchFault(everywhere, true);
        return ok;
    }
    std::string refusal = network_paths::takePathRefusal();
    // A file of the project that did not load is what the task failed for, whatever it printed
    // last.
    if (!ok && refusal.empty())
        refusal = takeFileRefusal();
    if (!ok)
        parameters_->setBatchFault(refusal);
    return ok;
}

bool NetworkJob::stageRan(bool ok) const {
    if (!ok && !parameters_->batchFault()) {
        const std::string refused = takeFileRefusal();
        if (!refused.empty())
            parameters_->setBatchFault(refused);
    }
    return ok;
}

bool NetworkJob::decodeParams(AbstractTask& task) const {
    // A refusal left from an earlier job of this thread would name the wrong path.
    network_paths::takePathRefusal();
    network_paths::takeSameOnEveryNode();
    if (decodeParamsOrRefuse(task, parameters_->taskParams()))
        return true;
    parameters_->setBatchFault();
    return false;
}

bool NetworkJob::run(ProgressCallback* progress) {
    if (!task_ || !parameters_)
        return false;
    std::shared_ptr<Workspace> workspace;
    std::string project;
    if (!openProject(workspace, project))
        return false;
    if (!decodeParams(*task_))
        return false;
    const int level = task_->level();
    // The job saves a copy and leaves the batch's project as it was: the task writes the copy
    // itself, and the document it leaves named by the copy is not saved again (over the copy).
    if (auto* const save = dynamic_cast<TaskSaveProject*>(task_.get())) {
        std::string fault = network_paths::takePathRefusal();
        if (fault.empty() && !save->path.empty()) {
            fault =
                copyTargetFault(networkDataRoot().empty() ? root_ : networkDataRoot(), project, save->path);
            if (!fault.empty())
                std::cout << fault << std::endl;
        }
        if (fault.empty() && save->applyToDocument(workspace, progress))
            return true;
        parameters_->setBatchFault(fault.empty() ? save->failure() : fault);
        return false;
    }
    if (level == DocumentLevel)
        return taskRan(task_->applyToDocument(workspace, progress)) && workspace->save(nullptr);
    const auto chunk = jobChunk(*workspace);
    if (!chunk)
        return false;
    if (level == ChunkLevel)
        return taskRan(task_->applyToChunk(chunk, progress)) && chunk->save(nullptr);
    const auto frame = jobFrame(*chunk);
    return frame && taskRan(task_->applyToFrame(frame, progress)) && frame->save(nullptr);
}

void registerNodeTasks() {
    registerExportTasks();
}

std::shared_ptr<NetworkJob> createNetworkJob(const std::shared_ptr<NetworkJobParams>& parameters,
                                             const std::string& root) {
    if (!parameters)
        return nullptr;
    if (parameters->taskName() == "MatchPhotos")
        return std::make_shared<JobMatchPhotos>(parameters, root);
    if (parameters->taskName() == "AlignCameras")
        return std::make_shared<network::jobs::JobAlignCameras>(parameters, root);
    if (parameters->taskName() == "BuildDenseCloud")
        return std::make_shared<network::jobs::JobBuildDenseCloud>(parameters, root);
    if (parameters->taskName() == "ExportModelTiles")
        return std::make_shared<network::jobs::JobExportModelTiles>(parameters, root);
    const std::shared_ptr<AbstractTask> task = createTask(parameters->taskName());
    if (!task)
        return nullptr;
    return std::make_shared<NetworkJob>(task, parameters, root);
}
