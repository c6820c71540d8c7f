#include "project/archive_reader.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <iostream>
#include <istream>
#include <iterator>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/products/depth_maps.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "foundation/file_stamp.h"
#include "foundation/progress.h"
#include "foundation/project_lock.h"
#include "foundation/utf8.h"
#include "project/archive_writer.h"
#include "project/seen_files.h"
#include "project/xml_declarations.h"
#include "project/zip_reader.h"

namespace {

// Depth-map keys that old chunks carry in their metadata and that belong to the frames' depth maps.
const char* const kChunkDepthKeys[] = {"depth/depth_downscale", "depth/depth_filter_mode", "depth/duration"};

// The memory of the checks running at once, held within a limit: a check waits until its share
// fits, but one always runs, however large.
class CheckBudget {
public:
    explicit CheckBudget(uint64_t limit) : limit_(limit) {}

    class Share {
    public:
        Share(CheckBudget& budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {
            std::unique_lock<std::mutex> lock(budget_.mutex_);
            budget_.freed_.wait(lock, [this] {
                return budget_.used_ == 0 ||
                       (budget_.used_ <= budget_.limit_ && bytes_ <= budget_.limit_ - budget_.used_);
            });
            budget_.used_ += bytes_;
        }
        ~Share() {
            {
                std::lock_guard<std::mutex> lock(budget_.mutex_);
                budget_.used_ -= bytes_;
            }
            budget_.freed_.notify_all();
        }
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;

    private:
        CheckBudget& budget_;
        uint64_t bytes_;
    };

private:
    const uint64_t limit_;
    std::mutex mutex_;
    std::condition_variable freed_;
    uint64_t used_ = 0;
};

// Runs jobs on up to threads threads of its own, made as jobs come; with one thread, or when no
// thread can be made, they run on the caller's thread in wait. A job must not raise.
class CheckRunner {
public:
    explicit CheckRunner(int threads) : threads_(size_t(std::max(threads, 1))) {}
    ~CheckRunner() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        ready_.notify_all();
        for (std::thread& worker : workers_)
            worker.join();
    }
    CheckRunner(const CheckRunner&) = delete;
    CheckRunner& operator=(const CheckRunner&) = delete;

    void add(std::function<void()> job) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(job));
            ++open_;
        }
        if (threads_ > 1 && workers_.size() < threads_) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (...) {
                // The jobs wait for the threads there are, or for wait.
            }
        }
        ready_.notify_one();
    }

    // Returns once every job added has run.
    void wait() {
        if (workers_.empty()) {
            for (std::function<void()>& job : jobs_)
                job();
            jobs_.clear();
            open_ = 0;
            return;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [this] { return open_ == 0; });
    }

private:
    void work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
                if (jobs_.empty())
                    return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                --open_;
            }
            finished_.notify_all();
        }
    }

    const size_t threads_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable finished_;
    std::deque<std::function<void()>> jobs_;
    size_t open_ = 0;
    bool stop_ = false;
};

double determinant3x3(const matrix3d& R) {
    return R(0, 0) * (R(1, 1) * R(2, 2) - R(1, 2) * R(2, 1)) -
           R(0, 1) * (R(1, 0) * R(2, 2) - R(1, 2) * R(2, 0)) +
           R(0, 2) * (R(1, 0) * R(2, 1) - R(1, 1) * R(2, 0));
}

}  // namespace

ProjectArchiveReader::ProjectArchiveReader(std::shared_ptr<Workspace> workspace)
    : workspace_(std::move(workspace)), meta_(std::make_shared<MetaData>()) {}

std::shared_ptr<Frame> ProjectArchiveReader::frameAtOrCreate(Chunk& chunk, size_t index) {
    while (chunk.frameCount() <= index) {
        if (!chunk.addFrame())
            return nullptr;
    }
    return chunk.frameAt(index);
}

void ProjectArchiveReader::noteMember(ArchiveSection section, const std::string& name, ReadFn read,
                                      bool mayBeEmpty, uint64_t maxSize, std::shared_ptr<Product> product,
                                      Check check) {
    members_[size_t(section)].push_back(
        Member{name, std::move(read), mayBeEmpty, maxSize, std::move(product), std::move(check)});
}

bool ProjectArchiveReader::load(const std::string& path, ProgressCallback* progress) {
    // What killed saves left beside the file goes, while no save runs (one that runs holds the
    // commit lock, and the next open cleans).
    if (const ProjectCommitLock commit(archiveSaveTarget(path), std::chrono::milliseconds(0)); commit.held())
        removeAbandonedArchiveFiles(path);
    // Taken before the read: a save by someone else during it makes the stamp stale, so the
    // document's next save refuses rather than writing over that save.
    FileStamp stamp;
    const bool stamped = fileStampOf(path, stamp);
    path_ = path;
    ZipReader zip;
    if (!zip.openArchive(path))
        return refuse(zip.error());
    if (!load(zip, path, progress))
        return false;
    if (stamped && workspace_) {
        SeenFiles::instance().forget(*workspace_);
        SeenFiles::instance().set(workspace_, utf8::fullPath(path), stamp);
    }
    return true;
}

bool ProjectArchiveReader::load(std::istream& in, const std::string& path, ProgressCallback* progress) {
    path_ = path;
    ZipReader zip;
    if (!zip.openArchive(in))
        return refuse(zip.error());
    return load(zip, path, progress);
}

bool ProjectArchiveReader::load(ZipReader& zip, const std::string& path, ProgressCallback* progress) {
    if (!workspace_)
        return false;
    path_ = path;
    const uint64_t total = zip.totalSize();
    XMLDocument doc;
    const std::string fault = readXmlMember(zip, "doc.xml", kMaxDocumentBytes, doc);
    if (!fault.empty())
        return refuse(fault);
    // Every version the program wrote names itself: a document without one is damaged, not
    // one to read by some version's rules.
    if (doc.root && doc.root->name == "document" && doc.root->attribute("version", std::string()).empty())
        return refuse("doc.xml is damaged: element document: attribute version is missing");
    // The current version's document is checked whole before any of it is read; older layouts
    // are read by their own rules.
    XmlDeclaration::LeftOut undeclared;
    if (doc.root && doc.root->name == "document" &&
        doc.root->attribute("version", std::string()) == kCurrentProjectVersion) {
        const std::string fault =
            archiveDocumentDeclaration().check(*doc.root, XmlDeclaration::Values::LeftToReader, &undeclared);
        if (!fault.empty())
            return refuse("doc.xml is damaged: " + fault);
    }
    const XmlDeclaration::LeftOutScope leftOut(undeclared);
    const uint64_t docSize = zip.entrySize("doc.xml");
    leftOut_.clear();
    models_.clear();
    {
        // A value that does not read, of any object (sensors, cameras, a chunk's transform,
        // markers), refuses the project.
        XMLDocument::ValueCheck values;
        if (!doc.root || !readDocument(*doc.root)) {
            // A document too new has said so in its own words.
            if (versionTooNew_)
                return false;
            return refuse(error_.empty() ? std::string("doc.xml does not describe a project") : error_);
        }
        if (values.failed())
            return refuse("doc.xml is damaged: " + values.fault());
    }
    noteUnnamedPages(zip);
    if (progress)
        progress->progress(100.0 * double(docSize) / double(total));
    if (!readMembers(zip, docSize, total, progress))
        return refuse(error_);
    if (!placePointClouds())
        return refuse("the tie points do not fit the cameras");
    zip.close();
    if (progress)
        progress->progress(100.0);
    commit();
    return true;
}

void ProjectArchiveReader::noteUnnamedPages(const ZipReader& zip) {
    static const char* const kSuffixes[] = {".jpg", ".png", ".tif", ".exr", ""};
    const auto lower = [](std::string text) {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        return text;
    };
    // The members the archive holds are walked, not the page numbers: an id doc.xml states may
    // be as large as a number reads.
    const std::vector<std::string> members = zip.memberNames();
    for (const ModelRecord& record : models_) {
        const std::string mesh = lower(record.mesh);
        if (mesh.size() <= 9 || mesh.compare(0, 5, "model") != 0 ||
            mesh.compare(mesh.size() - 4, 4, ".ply") != 0)
            continue;
        const std::string stem = mesh.substr(0, mesh.size() - 4);
        std::set<std::string> named;
        for (const auto& page : record.textures)
            named.insert(lower(page.second));
        for (const auto& page : record.refusedPages)
            named.insert(lower(page.first));
        // (numbered, page number, suffix) -> member, so that the lines come in page order.
        std::map<std::tuple<bool, uint64_t, size_t>, std::string> unnamed;
        for (const std::string& name : members) {
            if (name == mesh || named.count(name) || name.compare(0, stem.size(), stem) != 0)
                continue;
            size_t at = stem.size();
            bool numbered = false;
            uint64_t page = 0;
            if (at < name.size() && name[at] == '_') {
                const size_t digits = name.find_first_not_of("0123456789", at + 1);
                const size_t end = digits == std::string::npos ? name.size() : digits;
                // Numbers as the writer writes them: no sign, no leading zero, within 64 bits.
                const std::string digitsText = name.substr(at + 1, end - at - 1);
                page = XMLDocument::parseUInt64(digitsText);
                if (std::to_string(page) != digitsText)
                    continue;
                numbered = true;
                at = end;
            }
            for (size_t suffix = 0; suffix < std::size(kSuffixes); ++suffix)
                if (name.compare(at, std::string::npos, kSuffixes[suffix]) == 0) {
                    unnamed.emplace(std::make_tuple(numbered, page, suffix), name);
                    break;
                }
        }
        for (const auto& member : unnamed) {
            leftOut_.push_back("can't load texture page: " +
                               inArchive("doc.xml names no page for member " + member.second));
            std::cout << leftOut_.back() << std::endl;
        }
    }
    // The records hold frames: they are not kept past the check.
    std::vector<ModelRecord>().swap(models_);
}

void ProjectArchiveReader::leaveOutObject(const std::string& what, const std::string& fault) {
    leftOut_.push_back("can't load " + what + ": " + inArchive("doc.xml: " + fault));
    std::cout << leftOut_.back() << std::endl;
}

std::string ProjectArchiveReader::inArchive(const std::string& reason) const {
    return path_.empty() ? reason : path_ + ": " + reason;
}

bool ProjectArchiveReader::refuse(const std::string& reason) {
    error_ = reason;
    if (!reason.empty())
        std::cout << "can't open project: " << inArchive(reason) << std::endl;
    return false;
}

// Every member doc.xml names must be there, hold bytes (but for the kinds that may be empty) and
// read whole with a matching CRC: a project never opens with an object missing or cut short. A
// member of a product that fails leaves that product out instead.
//
// The members are read in turn, and each one's check (a depth map's or page's header) is handed to
// the check threads, when more than one is asked for, as soon as its read succeeds, so that the
// checks run while the reading goes on. When a read fails and when the last member is read, the
// checks handed over are awaited and the outcomes settled in member order, as a read and check of
// each in turn would have: a product is left out at its first fault, and whatever its later members
// did is ignored, so the lines and the chunks do not depend on the thread count. A member read
// while an earlier one of its product waits for its check is read for nothing when that check
// fails; its read only fills in its own product.
bool ProjectArchiveReader::readMembers(ZipReader& zip, uint64_t done, uint64_t total,
                                       ProgressCallback* progress) {
    const double scale = total > 0 ? 100.0 / double(total) : 0.0;
    // A deque: the checks running hold their outcomes while more are added.
    std::deque<Outcome> waiting;
    CheckBudget budget(kMaxCheckBytes);
    CheckRunner checks(checkThreads_ > 0 ? checkThreads_
                                         : int(std::max(1u, std::thread::hardware_concurrency())));
    const auto settle = [&]() -> bool {
        checks.wait();
        std::deque<Outcome> outcomes;
        outcomes.swap(waiting);
        for (const Outcome& outcome : outcomes) {
            const Member& member = *outcome.member;
            if (member.product && member.product->leftOut)
                continue;
            if (outcome.error)
                std::rethrow_exception(outcome.error);
            if (outcome.fault.empty() && !outcome.kept.empty()) {
                leftOut_.push_back("can't load " + member.check.what + ": " + inArchive(outcome.kept));
                std::cout << leftOut_.back() << std::endl;
            }
            if (outcome.fault.empty())
                continue;
            if (member.check.refusedAlone) {
                member.check.refusedAlone(outcome.fault);
                leftOut_.push_back("can't load " + member.check.what + ": " + inArchive(outcome.fault));
                std::cout << leftOut_.back() << std::endl;
                continue;
            }
            if (!member.product) {
                error_ = outcome.fault;
                return false;
            }
            member.product->leftOut = true;
            if (member.product->leaveOut)
                member.product->leaveOut();
            leftOut_.push_back("can't load " + member.product->name + ": " + inArchive(outcome.fault));
            std::cout << leftOut_.back() << std::endl;
        }
        return true;
    };
    for (const auto& section : members_) {
        for (const Member& member : section) {
            if (member.product && member.product->leftOut)
                continue;
            std::string fault;
            try {
                fault = readMember(zip, member, done, total, progress);
            } catch (...) {
                // What was read before goes out first, as it would have in turn.
                waiting.push_back(Outcome{&member, std::string(), std::current_exception(), std::string()});
                settle();
                throw;
            }
            waiting.push_back(Outcome{&member, fault, nullptr, std::string()});
            if (fault.empty() && member.check.passes) {
                Outcome& outcome = waiting.back();
                checks.add([&outcome, &budget] {
                    const Check& check = outcome.member->check;
                    try {
                        const uint64_t bytes = check.decodedBytes ? check.decodedBytes() : 0;
                        const CheckBudget::Share share(budget, bytes);
                        const std::string refused = check.refusal ? check.refusal() : std::string();
                        if (!refused.empty())
                            outcome.fault = "member " + outcome.member->name + ": " + refused;
                        else if (!check.passes())
                            outcome.fault = "member " + outcome.member->name + " is damaged";
                        else if (const std::string why = check.kept ? check.kept() : std::string();
                                 !why.empty())
                            outcome.kept = "member " + outcome.member->name + ": " + why;
                    } catch (...) {
                        outcome.error = std::current_exception();
                    }
                });
            }
            if (!fault.empty() && !settle())
                return false;
            done += zip.entrySize(member.name);
            if (progress)
                progress->progress(scale * double(done));
        }
    }
    return settle();
}

std::string ProjectArchiveReader::readMember(ZipReader& zip, const Member& member, uint64_t done,
                                             uint64_t total, ProgressCallback* progress) {
    if (!zip.contains(member.name))
        return "member " + member.name +
               (zip.containsFolder(member.name) ? " is a folder, not a file" : " is missing");
    const uint64_t size = zip.entrySize(member.name);
    // Read whole, it would take its stated size in memory; the read never goes past it.
    if (size > member.maxSize)
        return "member " + member.name + " is too large";
    if (const std::string method = zip.methodFault(member.name); !method.empty())
        return "member " + member.name + " " + method;
    if (size == 0) {
        if (!member.mayBeEmpty)
            return "member " + member.name + " is empty";
        // Its headers and data must agree that it is empty, as for any other member.
        if (!zip.open(member.name) || !zip.finishEntry())
            return "member " + member.name + " is damaged";
        return std::string();
    }
    const double scale = total > 0 ? 100.0 / double(total) : 0.0;
    ProgressCallbackAdaptor adaptor(progress, scale * double(done), scale * double(done + size), false);
    if (!member.read(zip, member.name, size, progress ? &adaptor : nullptr))
        return "member " + member.name + " is damaged";
    return std::string();
}

bool ProjectArchiveReader::readDocument(const XMLDocument::Node& root) {
    if (root.name != "document")
        return false;
    const std::string version = root.attribute("version", std::string());
    if (isNewerProjectVersion(version)) {
        std::cout << "Lumakorde version " << version << " or later is required to open this file."
                  << std::endl;
        versionTooNew_ = true;
        error_ = "Lumakorde version " + version + " or later is required";
        return false;
    }
    camerasNameSensors_ = !version.empty() && parseProjectVersion(version) > parseProjectVersion("0.9.0");
    // Document-level photos, photo sets, point clouds and old point-cloud cameras fill a default
    // chunk, kept when it gets cameras; a document-level model gets a chunk of its own.
    cameraIds_.clear();
    const std::shared_ptr<Chunk> defaultChunk = Chunk::create();
    const bool defaultBlocked = defaultChunk->blockSignals(true);
    for (const XMLDocument::NodePtr& child : root.children) {
        if (child->name == "photo") {
            if (!readCamera(*child, *defaultChunk, nullptr))
                return false;
            continue;
        }
        if (child->name == "photo_set") {
            if (!readPhotoSet(*child, *defaultChunk))
                return false;
            continue;
        }
        if (child->name == "structure") {
            if (!readChunkPointCloud(*child, defaultChunk))
                return false;
            continue;
        }
        if (child->name == "camera") {
            PointCloudRecord record;
            record.chunk = defaultChunk;
            if (!readPointCloudCamera(*child, record))
                return false;
            continue;
        }
        if (child->name == "model") {
            readChunkModel(*child, nullptr);
            continue;
        }
        if (child->name == "chunk" || child->name == "assembly") {
            const std::shared_ptr<Chunk> chunk = Chunk::create();
            chunk->setLabel(child->name == "assembly"
                                ? std::string("Merged model")
                                : "Chunk " + std::to_string(oldLayoutChunks_.size() + 1));
            const bool blocked = chunk->blockSignals(true);
            const bool ok = readChunk(*child, chunk);
            chunk->blockSignals(blocked);
            if (!ok)
                return false;
            oldLayoutChunks_.push_back(chunk);
        } else if (child->name == "chunks") {
            if (!readChunks(*child))
                return false;
        } else if (child->name == "meta") {
            if (!readMeta(*child, *meta_))
                return false;
        }
    }
    defaultChunk->blockSignals(defaultBlocked);
    if (defaultChunk->cameraCount() > 0)
        oldLayoutChunks_.push_back(defaultChunk);
    return true;
}

bool ProjectArchiveReader::readChunks(const XMLDocument::Node& element) {
    if (element.hasAttribute("next_id"))
        nextChunkKey_ = XMLDocument::parseInt(element.attribute("next_id", std::string()));
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name != "chunk")
            continue;
        const int32_t key = XMLDocument::parseInt(child->attribute("id", "-1"));
        // The key after the largest int would not fit, and a negative id is none a writer gives:
        // taken for a chunk without an id, it would open under another key than the file says.
        if (key == std::numeric_limits<int32_t>::max() || (key < 0 && child->hasAttribute("id"))) {
            error_ = "chunk id " + child->attribute("id", "") + " is out of range";
            return false;
        }
        const std::shared_ptr<Chunk> chunk = Chunk::create();
        const bool blocked = chunk->blockSignals(true);
        const bool ok = readChunk(*child, chunk);
        chunk->blockSignals(blocked);
        if (!ok)
            return false;
        // A chunk without a key, or with one already taken, is added like an old-layout chunk.
        bool taken = key < 0;
        for (const auto& keyed : keyedChunks_)
            taken = taken || keyed.first == key;
        if (taken)
            oldLayoutChunks_.push_back(chunk);
        else
            keyedChunks_.emplace_back(key, chunk);
    }
    if (element.hasAttribute("active_id"))
        activeChunkKey_ = XMLDocument::parseInt(element.attribute("active_id", std::string()));
    return true;
}

bool ProjectArchiveReader::readChunk(const XMLDocument::Node& element, const std::shared_ptr<Chunk>& chunk) {
    if (element.hasAttribute("label"))
        chunk->setLabel(element.attribute("label", std::string()));
    chunk->setEnabled(XMLDocument::parseBool(element.attribute("enabled", "true")));
    if (XMLDocument::parseBool(element.attribute("active", "false")))
        activeChunk_ = chunk;
    sensorIds_.clear();
    groupIds_.clear();
    cameraIds_.clear();
    frameIds_.clear();
    markerIds_.clear();
    scalebarIds_.clear();
    // Elements without a reader are skipped.
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name == "sensors") {
            if (!readSensors(*child, *chunk))
                return false;
        } else if (child->name == "stations") {
            if (!readStations(*child, *chunk))
                return false;
        } else if (child->name == "cameras") {
            if (!readChunkCameras(*child, *chunk))
                return false;
            readCameraDepthMaps(*child, *chunk);
        } else if (child->name == "frames") {
            if (!readFrames(*child, *chunk) || !readFramesProducts(*child, chunk))
                return false;
        } else if (child->name == "markers") {
            if (!readMarkers(*child, *chunk))
                return false;
        } else if (child->name == "scalebars") {
            if (!readScalebars(*child, *chunk))
                return false;
        } else if (child->name == "ground_control") {
            readGroundControl(*child, *chunk);
        } else if (child->name == "settings") {
            readChunkSettings(*child, *chunk);
        } else if (child->name == "photo_set") {
            if (!readPhotoSet(*child, *chunk))
                return false;
        } else if (child->name == "point_cloud" || child->name == "structure") {
            if (!readChunkPointCloud(*child, chunk))
                return false;
        } else if (child->name == "depth_maps") {
            readChunkDepthMaps(*child, *chunk);
        } else if (child->name == "dense_cloud") {
            readChunkDenseCloud(*child, *chunk);
        } else if (child->name == "model") {
            readChunkModel(*child, chunk);
        } else if (child->name == "transform") {
            readChunkTransformElement(*child, *chunk);
        } else if (child->name == "reference") {
            readChunkReferenceElement(*child, *chunk);
        } else if (child->name == "region") {
            Region region;
            readRegion(*child, region);
            chunk->setRegion(region);
        } else if (child->name == "meta") {
            if (!readMeta(*child, *chunk->meta()))
                return false;
        }
    }
    moveDepthKeysToFrames(*chunk);
    if (chunk->hasFullReference() && !chunk->crs().isValid())
        chunk->setCrs(CoordinateSystem::fromEpsg(0));
    chunk->sortCamerasByLabel();
    chunk->sortMarkersByLabel();
    chunk->sortScalebarsByLabel();
    return true;
}

void ProjectArchiveReader::readChunkTransformElement(const XMLDocument::Node& element, Chunk& chunk) {
    if (element.hasChild("T")) {
        readReference(element, chunk);
        return;
    }
    ChunkTransform transform;
    if (readChunkTransform(element, transform))
        chunk.setTransform(transform);
}

void ProjectArchiveReader::readChunkReferenceElement(const XMLDocument::Node& element, Chunk& chunk) {
    if (element.hasChild("crs") || element.hasChild("T")) {
        readReference(element, chunk);
        return;
    }
    CoordinateSystem crs;
    if (readCrs(element, crs))
        chunk.setCrs(crs);
    else
        // The chunk opens in its own coordinates, and says why.
        leaveOutObject("the coordinate system of chunk " + chunk.label(),
                       "element reference: the text is no coordinate system");
}

void ProjectArchiveReader::moveDepthKeysToFrames(Chunk& chunk) {
    const std::shared_ptr<MetaData> meta = chunk.meta();
    if (!meta || !meta->hasGroup("depth"))
        return;
    for (const std::shared_ptr<Frame>& frame : chunk.frames()) {
        const std::shared_ptr<DepthMaps> depthMaps = frame->depthMaps();
        if (!depthMaps || !depthMaps->meta())
            continue;
        for (const char* key : kChunkDepthKeys) {
            if (meta->contains(key))
                depthMaps->meta()->setValue(key, meta->value(key, std::string()));
        }
    }
    for (const char* key : kChunkDepthKeys)
        meta->remove(key);
}

// Old writers left the region unset or stored a mirrored rotation.
void ProjectArchiveReader::repairOldRegion(Chunk& chunk) {
    Region region = chunk.frameBase()->region();
    if (region.isNull()) {
        chunk.resetRegion();
    } else if (determinant3x3(region.rotation) < 0) {
        for (int k = 3; k < 6; ++k)
            region.rotation[k] = -region.rotation[k];
        chunk.setRegion(region);
    }
}

// Everything has been read: only now does the workspace change.
void ProjectArchiveReader::commit() {
    const bool blocked = workspace_->blockSignals(true);
    workspace_->clear();
    if (nextChunkKey_ >= 0)
        workspace_->setNextChunkKey(nextChunkKey_);
    for (const auto& keyed : keyedChunks_)
        workspace_->insertChunk(keyed.first, keyed.second);
    for (const std::shared_ptr<Chunk>& chunk : oldLayoutChunks_) {
        for (const std::shared_ptr<Frame>& frame : chunk->frames()) {
            if (const std::shared_ptr<PointCloud> cloud = frame->pointCloud())
                cloud->cleanup();
        }
        repairOldRegion(*chunk);
        workspace_->addChunk(chunk);
    }
    workspace_->setActiveChunkKey(activeChunkKey_);
    if (activeChunk_ && activeChunk_->workspace())
        workspace_->setActiveChunk(activeChunk_);
    // Filled in place: the workspace's map is shared with whoever holds it.
    if (const std::shared_ptr<MetaData> meta = workspace_->meta()) {
        const uint64_t count = meta_->size();
        for (uint64_t i = 0; i < count; ++i) {
            const auto item = meta_->itemAt(i);
            meta->setValue(item.first, item.second);
        }
    } else {
        workspace_->setMeta(meta_);
    }
    workspace_->setPath(path_);
    workspace_->setLoaded(true);
    workspace_->setModified(false);
    workspace_->blockSignals(blocked);
    if (!blocked)
        workspace_->emitModified(Workspace::ChunksChanged);
}
