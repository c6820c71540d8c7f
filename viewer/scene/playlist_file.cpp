// The ".3dv" playlist: the site list as one XML document, datasets by paths relative to the file.
#include <cstdio>
#include <locale>
#include <sstream>

#include <QByteArray>

#include <unistd.h>

#include "foundation/utf8.h"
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

// A site of the file, or null when its single dataset does not open. Built without a scene, so
// its setters announce nothing.
std::shared_ptr<Site> readSite(const Scene& scene, const Node& element, const std::string& playlist) {
    auto site = std::make_shared<Site>();
    if (element.hasChild("title"))
        site->setTitle(element.child("title")->text());
    if (element.hasChild("description"))
        site->setDescription(element.child("description")->text());
    if (element.hasChild("author"))
        site->setAuthor(element.child("author")->text());
    if (element.name == "dataset") {
        const std::string path = element.attribute("path", "");
        std::shared_ptr<Dataset> dataset =
            path.empty() ? nullptr : scene.createDataset(utf8::absolutePath(path, playlist, 0));
        if (!dataset)
            return nullptr;
        site->appendDataset(dataset);
    } else if (element.hasChild("datasets")) {
        for (const NodePtr& entry : element.child("datasets")->children) {
            const std::string path = entry->attribute("path", "");
            if (entry->name != "dataset" || path.empty())
                continue;
            std::shared_ptr<Dataset> dataset = scene.createDataset(utf8::absolutePath(path, playlist, 0));
            if (!dataset)
                continue;
            dataset->setVisible(XMLDocument::parseBool(entry->attribute("visible", "true")));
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

bool Scene::savePlaylist(const std::string& path) {
    XMLDocument document = XMLDocument::create("document");
    for (const auto& site : sites_)
        writeSite(*document.root, *site, path);
    const std::string text = document.toString();

    // Written whole beside the old file and renamed over it: a failed write keeps the old one.
    std::string temporary;
    const int fd = utf8::createTemporaryBeside(path, temporary);
    if (fd < 0)
        return false;
    bool ok = writeWhole(fd, text);
    ok = ::close(fd) == 0 && ok;
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0)
        ok = false;
    if (!ok) {
        utf8::remove(temporary);
        return false;
    }
    const std::string full = utf8::fullPath(path);
    utf8::syncFolder(full.substr(0, std::max<size_t>(1, full.rfind('/'))));
    Q_EMIT workspaceSaved();
    return true;
}

bool Scene::loadPlaylist(const std::string& path) {
    utf8::ifstream file(path.c_str(), std::ios::binary);
    if (!file.is_open())
        return false;
    XMLDocument document;
    if (!document.parseStream(file) || !document.root || document.root->name != "document")
        return false;
    std::vector<std::shared_ptr<Site>> read;
    for (const NodePtr& child : document.root->children) {
        if (child->name != "site" && child->name != "dataset")
            continue;
        if (auto site = readSite(*this, *child, path))
            read.push_back(site);
    }
    if (read.empty())
        return false;
    // The sites were read silently; workspaceLoaded announces them all, and a read that fails has
    // announced nothing that would mark the playlist modified.
    setSites(read);
    Q_EMIT workspaceLoaded();
    return true;
}

}  // namespace viewer
