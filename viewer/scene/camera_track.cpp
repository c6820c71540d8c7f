#include "viewer/scene/camera_track.h"

#include <cmath>
#include <locale>
#include <sstream>

#include "foundation/utf8.h"

namespace viewer {
namespace {

double frac(double x) {
    return x - std::floor(x);
}

// One ".path" line into a point; false when the eight numbers before any bracket don't read.
bool parseLine(std::string line, double& time, TrackPoint& point) {
    point.option.clear();
    const size_t open = line.find('[');
    if (open != std::string::npos) {
        point.option = line.substr(open + 1);
        line.erase(open);
        const size_t close = point.option.find(']');
        if (close != std::string::npos)
            point.option.erase(close);
    }
    std::istringstream in(line);
    in.imbue(std::locale::classic());
    double v[8];
    for (double& value : v)
        if (!(in >> value))
            return false;
    time = v[0];
    point.position.set(v[1], v[2], v[3]);
    point.rotation.set(v[4], v[5], v[6], v[7]);
    return true;
}

}  // namespace

bool CameraTrack::load(const std::string& path) {
    utf8::ifstream file(path.c_str());
    if (!file.is_open())
        return false;
    std::map<double, TrackPoint> read;
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        double time = 0;
        TrackPoint point;
        if (parseLine(line, time, point))
            read.emplace(time, point);
    }
    if (read.empty())
        return false;
    points_.swap(read);
    const size_t slash = path.find_last_of("/\\");
    label_ = slash == std::string::npos ? path : path.substr(slash + 1);
    return true;
}

double CameraTrack::firstTime() const {
    return points_.empty() ? 0 : points_.begin()->first;
}

double CameraTrack::lastTime() const {
    return points_.empty() ? 0 : points_.rbegin()->first;
}

bool CameraTrack::insert(double time, const TrackPoint& point) {
    return points_.emplace(time, point).second;
}

double CameraTrack::mapTime(double time) const {
    const double first = firstTime();
    const double span = lastTime() - first;
    // A span of 0 has nothing to wrap: every time gives the one point.
    if (span <= 0)
        return first;
    if (loopMode_ == LoopOn)
        return first + span * frac((time - first) / span);
    if (loopMode_ == LoopSwing) {
        double f = frac((time - first) / (2 * span));
        if (f > 0.5)
            f = 1 - f;
        return first + span * 2 * f;
    }
    return time;
}

bool CameraTrack::pointAt(double time, TrackPoint& point) const {
    if (points_.empty())
        return false;
    const double t = mapTime(time);
    auto b = points_.lower_bound(t);
    if (b == points_.begin()) {
        point = b->second;
        return true;
    }
    if (b == points_.end()) {
        point = points_.rbegin()->second;
        return true;
    }
    auto a = std::prev(b);
    if (a->first == b->first) {
        point = a->second;
        return true;
    }
    const double s = (t - a->first) / (b->first - a->first);
    point.position = a->second.position * (1 - s) + b->second.position * s;
    point.rotation.slerp(s, a->second.rotation, b->second.rotation);
    return true;
}

std::string CameraTrack::optionsBetween(double timeA, double timeB) const {
    std::string result;
    const double first = firstTime();
    const double span = lastTime() - first;
    if (points_.size() < 2 || !(span > 0))
        return result;
    const double a = first + span * frac((timeA - first) / span);
    const double b = first + span * frac((timeB - first) / span);
    auto append = [&result](const std::string& option) {
        if (option.empty())
            return;
        if (!result.empty())
            result += ",";
        result += option;
    };
    const auto stop = points_.lower_bound(b);
    auto it = points_.upper_bound(a);
    for (; it != stop && it != points_.end(); ++it)
        append(it->second.option);
    if (it == points_.end() && stop != points_.end())
        for (it = points_.begin(); it != stop; ++it)
            append(it->second.option);
    return result;
}

}  // namespace viewer
