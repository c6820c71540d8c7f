// The ".3dv" playlist: the site list as one XML document, datasets by paths relative to the file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <locale>
#include <map>
#include <set>
#include <sstream>
#include <unordered_set>
#include <utility>

#include <QByteArray>

#include <unistd.h>

#include "foundation/utf8.h"
#include "project/xml_declaration.h"
#include "project/xml_document.h"
#include "viewer/datasets/dataset.h"
#include "viewer/scene/scene.h"

namespace viewer {
namespace {

using Node = XMLDocument::Node;
using NodePtr = XMLDocument::NodePtr;

// General notation, 16 significant digits, trailing zeros dropped, whatever the locale.
std::string formatNumber(double value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(16);
    out << value;
    return out.str();
}

std::string formatList(std::initializer_list<double> values) {
    std::string text;
    for (double value : values) {
        if (!text.empty())
            text += ' ';
        text += formatNumber(value);
    }
    return text;
}

// Reads up to count numbers over values; the ones that don't read keep what they held.
void parseList(const std::string& text, double* values, int count) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    for (int i = 0; i < count; ++i) {
        double value;
        if (!(in >> value))
            return;
        values[i] = value;
    }
}

void readPose(const Node& element, osg::Vec3d& position, osg::Quat& rotation) {
    double p[3] = {position.x(), position.y(), position.z()};
    double r[4] = {rotation.x(), rotation.y(), rotation.z(), rotation.w()};
    parseList(element.attribute("pos", ""), p, 3);
    parseList(element.attribute("rot", ""), r, 4);
    position.set(p[0], p[1], p[2]);
    rotation.set(r[0], r[1], r[2], r[3]);
}

void writeTrack(Node& site, const CameraTrack& track) {
    const NodePtr path = site.appendChild("camera_path");
    if (!track.label().empty())
        path->setAttribute("label", track.label());
    if (track.loopMode() == CameraTrack::LoopOn)
        path->setAttribute("loop", "on");
    else if (track.loopMode() == CameraTrack::LoopSwing)
        path->setAttribute("loop", "swing");
    for (const auto& [time, point] : track.points()) {
        const NodePtr element = path->appendChild("point");
        element->setAttribute("time", formatNumber(time));
        element->setAttribute("pos",
                              formatList({point.position.x(), point.position.y(), point.position.z()}));
        element->setAttribute("rot", formatList({point.rotation.x(), point.rotation.y(), point.rotation.z(),
                                                 point.rotation.w()}));
        if (!point.option.empty())
            element->setAttribute("opt", point.option);
    }
}

std::shared_ptr<CameraTrack> readTrack(const Node& element) {
    auto track = std::make_shared<CameraTrack>();
    track->setLabel(element.attribute("label", ""));
    const std::string loop = element.attribute("loop", "off");
    track->setLoopMode(loop == "on"      ? CameraTrack::LoopOn
                       : loop == "swing" ? CameraTrack::LoopSwing
                                         : CameraTrack::LoopOff);
    for (const NodePtr& child : element.children) {
        TrackPoint point;
        readPose(*child, point.position, point.rotation);
        point.option = child->attribute("opt", "");
        track->insert(XMLDocument::parseDouble(child->attribute("time", "")), point);
    }
    return track;
}

void writeSite(Node& document, const Site& site, const std::string& playlist) {
    const NodePtr element = document.appendChild("site");
    if (!site.title().empty())
        element->appendChild("title", site.title());
    if (!site.description().empty())
        element->appendChild("description", site.description());
    if (!site.author().empty())
        element->appendChild("author", site.author());
    const NodePtr datasets = element->appendChild("datasets");
    for (const auto& dataset : site.datasets()) {
        const NodePtr entry = datasets->appendChild("dataset");
        entry->setAttribute("path", utf8::relativePath(dataset->path(), playlist, 0));
        if (!dataset->isVisible())
            entry->setAttribute("visible", "false");
    }
    if (site.cameraTrack())
        writeTrack(*element, *site.cameraTrack());
    if (site.hasDefaultCamera()) {
        const CameraPose& pose = site.defaultCamera();
        const NodePtr camera = element->appendChild("default_camera");
        camera->setAttribute("pos", formatList({pose.position.x(), pose.position.y(), pose.position.z()}));
        camera->setAttribute(
            "rot", formatList({pose.rotation.x(), pose.rotation.y(), pose.rotation.z(), pose.rotation.w()}));
    }
    if (site.hasThumbnail()) {
        const QByteArray bytes(site.thumbnailBytes().data(), qsizetype(site.thumbnailBytes().size()));
        element->appendChild("thumbnail", bytes.toBase64().toStdString());
    }
}

// The datasets of one playlist read: a file listed many times is opened once per visibility and
// shared by its entries, and one that fails is tried and reported once.
class DatasetOpener {
public:
    DatasetOpener(const Scene& scene, const std::string& playlist, std::vector<std::string>& refusals)
        : scene_(scene), playlist_(playlist), refusals_(refusals) {}

    std::shared_ptr<Dataset> open(const std::string& path, bool visible) {
        ++tried;
        const std::string full = utf8::absolutePath(path, playlist_, 0);
        std::shared_ptr<Dataset>& dataset = opened_[{full, visible}];
        if (!dataset && !failed_.count(full)) {
            std::string reason;
            dataset = scene_.createDataset(full, &reason);
            if (dataset)
                dataset->setVisible(visible);
            else {
                failed_.insert(full);
                refusals_.push_back(full + ": " + reason);
            }
        }
        if (dataset)
            ++opened;
        return dataset;
    }

    // An entry that names no file is left out, and said so.
    void leaveOutUnnamed() {
        refusals_.push_back(playlist_ + ": a dataset entry names no file and is left out");
    }

    size_t tried = 0;
    size_t opened = 0;

private:
    const Scene& scene_;
    const std::string& playlist_;
    std::vector<std::string>& refusals_;
    std::map<std::pair<std::string, bool>, std::shared_ptr<Dataset>> opened_;
    std::set<std::string> failed_;
};

// What a playlist holds: sites, or the older single datasets, each element and attribute the
// writer writes and no other, with the count of each list of numbers. The writer leaves out an
// empty text or label.
const XmlDeclaration& playlistDeclaration() {
    static const XmlDeclaration declaration(
        "document: site* dataset=single*\n"
        "site: title=text? description=text? author=text? datasets? camera_path=track? default_camera=pose? "
        "thumbnail=base64?\n"
        "single: @path title=text? description=text? author=text? camera_path=track? default_camera=pose? "
        "thumbnail=base64?\n"
        "text: %n\n"
        "base64: %s\n"
        "datasets: dataset*\n"
        "dataset: @path @visible:b\n"
        "track: @label:n @loop:=on|swing|off point*\n"
        "point: @time:f! @pos:f3! @rot:f4! @opt\n"
        "pose: @pos:f3! @rot:f4!\n");
    return declaration;
}

// The first thumbnail of the document that is not as the writer writes its bytes, as a fault;
// empty when each is. The decoder would skip what is no base64 and read other bytes, and the
// writer writes no thumbnail of no bytes.
std::string thumbnailFault(const Node& document) {
    for (const NodePtr& site : document.children) {
        const NodePtr thumbnail = site->child("thumbnail");
        if (!thumbnail)
            continue;
        const std::string text = thumbnail->text();
        const QByteArray encoded(text.data(), qsizetype(text.size()));
        if (encoded.isEmpty() || QByteArray::fromBase64(encoded).toBase64() != encoded)
            return "element thumbnail: the text is no base64";
    }
    return std::string();
}

// The dataset entries with a path, of both site forms: what opening the playlist would open.
size_t listedDatasets(const Node& document) {
    size_t listed = 0;
    for (const NodePtr& child : document.children) {
        if (child->name == "dataset" && !child->attribute("path", "").empty())
            ++listed;
        if (child->name != "site" || !child->hasChild("datasets"))
            continue;
        for (const NodePtr& entry : child->child("datasets")->children)
            if (entry->name == "dataset" && !entry->attribute("path", "").empty())
                ++listed;
    }
    return listed;
}

// A site of the file, or null when its single dataset does not open. Built without a scene, so
// its setters announce nothing.
std::shared_ptr<Site> readSite(DatasetOpener& datasets, const Node& element) {
    auto site = std::make_shared<Site>();
    if (element.hasChild("title"))
        site->setTitle(element.child("title")->text());
    if (element.hasChild("description"))
        site->setDescription(element.child("description")->text());
    if (element.hasChild("author"))
        site->setAuthor(element.child("author")->text());
    if (element.name == "dataset") {
        const std::string path = element.attribute("path", "");
        if (path.empty())
            datasets.leaveOutUnnamed();
        std::shared_ptr<Dataset> dataset = path.empty() ? nullptr : datasets.open(path, true);
        if (!dataset)
            return nullptr;
        site->appendDataset(dataset);
    } else if (element.hasChild("datasets")) {
        // A dataset shown twice in one site would only be drawn twice in one place.
        std::unordered_set<const Dataset*> shown;
        for (const NodePtr& entry : element.child("datasets")->children) {
            const std::string path = entry->attribute("path", "");
            if (entry->name != "dataset")
                continue;
            if (path.empty()) {
                datasets.leaveOutUnnamed();
                continue;
            }
            const bool visible = XMLDocument::parseBool(entry->attribute("visible", "true"));
            std::shared_ptr<Dataset> dataset = datasets.open(path, visible);
            if (dataset && shown.insert(dataset.get()).second)
                site->appendDataset(dataset);
        }
    }
    // The frame the site's views and track were saved in: the first dataset's, as when it was
    // built from files.
    site->updateSiteMatrix();
    if (element.hasChild("camera_path"))
        site->setCameraTrack(readTrack(*element.child("camera_path")));
    if (element.hasChild("default_camera")) {
        CameraPose pose;
        readPose(*element.child("default_camera"), pose.position, pose.rotation);
        site->setDefaultCamera(pose);
    }
    if (element.hasChild("thumbnail")) {
        const std::string text = element.child("thumbnail")->text();
        const QByteArray bytes = QByteArray::fromBase64(QByteArray(text.data(), qsizetype(text.size())));
        site->setThumbnailBytes(bytes.toStdString());
    }
    return site;
}

bool writeWhole(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return ::fsync(fd) == 0;
}

}  // namespace

bool Scene::savePlaylist(const std::string& path, std::string* reason) {
    XMLDocument document = XMLDocument::create("document");
    for (const auto& site : sites_)
        writeSite(*document.root, *site, path);
    const std::string text = document.toString();
    // What the system said about the first step that failed, with the file it failed on.
    const auto fail = [&](int error) {
        if (reason)
            *reason = path + ": " + (error != 0 ? std::strerror(error) : "can't write the file");
        return false;
    };

    const std::string full = utf8::fullPath(path);
    if (FileStamp now; full == seenPath_ && fileStampOf(full, now) && now != seenStamp_) {
        if (reason)
            *reason = path + ": it was saved by someone else since this window read it";
        return false;
    }
    // Written whole beside the old file and renamed over it: a failed write keeps the old one.
    std::string temporary;
    errno = 0;
    const int fd = utf8::createTemporaryBeside(path, temporary);
    if (fd < 0)
        return fail(errno);
    bool ok = writeWhole(fd, text);
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    // Stamped before the rename: after it, the path may hold a file another save put there.
    FileStamp written;
    const bool stamped = ok && fileStampOf(temporary, written);
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        utf8::remove(temporary);
        return fail(error);
    }
    utf8::syncFolder(full.substr(0, std::max<size_t>(1, full.rfind('/'))));
    seenPath_ = stamped ? full : std::string();
    seenStamp_ = written;
    Q_EMIT workspaceSaved();
    return true;
}

bool Scene::loadPlaylist(const std::string& path, std::vector<std::string>* refusals) {
    // Taken before the read, so that a save by someone else during it counts as one since.
    FileStamp stamp;
    const bool stamped = fileStampOf(path, stamp);
    std::vector<std::string> lines;
    const bool read = readPlaylist(path, lines);
    if (read) {
        seenPath_ = stamped ? utf8::fullPath(path) : std::string();
        seenStamp_ = stamp;
    }
    for (const std::string& line : lines)
        std::cout << line << std::endl;
    if (refusals)
        *refusals = std::move(lines);
    return read;
}

bool Scene::readPlaylist(const std::string& path, std::vector<std::string>& refusals) {
    utf8::ifstream file(path.c_str(), std::ios::binary);
    if (!file.is_open()) {
        refusals.push_back(path + ": can't open the file");
        return false;
    }
    XMLDocument document;
    XMLDocument::ParseResult parsed = XMLDocument::ParseResult::Parsed;
    if (!document.parseStream(file, &parsed) || !document.root || document.root->name != "document") {
        refusals.push_back(parsed == XMLDocument::ParseResult::Parsed ||
                                   parsed == XMLDocument::ParseResult::Malformed
                               ? path + ": not a playlist (no well-formed document element)"
                               : path + ": the file " + XMLDocument::describe(parsed));
        return false;
    }
    std::string fault = playlistDeclaration().check(*document.root);
    if (fault.empty())
        fault = thumbnailFault(*document.root);
    if (!fault.empty()) {
        refusals.push_back(path + ": the file is damaged: " + fault);
        return false;
    }
    const size_t listed = listedDatasets(*document.root);
    if (listed > kMaxPlaylistDatasets) {
        refusals.push_back(path + ": lists " + std::to_string(listed) + " datasets, more than the " +
                           std::to_string(kMaxPlaylistDatasets) + " a playlist may list");
        return false;
    }
    DatasetOpener datasets(*this, path, refusals);
    std::vector<std::shared_ptr<Site>> read;
    for (const NodePtr& child : document.root->children) {
        if (child->name != "site" && child->name != "dataset")
            continue;
        if (auto site = readSite(datasets, *child))
            read.push_back(site);
    }
    // Sites without their data would show nothing, and saving them would lose the paths.
    if (datasets.tried > 0 && datasets.opened == 0) {
        refusals.insert(refusals.begin(), path + ": none of its datasets opens");
        return false;
    }
    if (read.empty()) {
        refusals.insert(refusals.begin(), path + ": holds no site");
        return false;
    }
    // The sites were read silently; workspaceLoaded announces them all, and a read that fails has
    // announced nothing that would mark the playlist modified.
    setSites(read);
    Q_EMIT workspaceLoaded();
    return true;
}

}  // namespace viewer
