#include <algorithm>
#include <vector>

#include "processing/sfm/camera_block.h"

bool compareObservations(const BlockObservation& a, const BlockObservation& b) {
    return a.track != b.track ? a.track < b.track : a.camera < b.camera;
}

void CameraBlock::addObservations(std::vector<BlockObservation>& batch) {
    if (batch.empty())
        return;
    std::sort(batch.begin(), batch.end(), compareObservations);

    std::size_t tracked = 0, trackedObservations = 0, single = 0;
    for (std::size_t i = 0; i < batch.size();) {
        std::size_t j = i + 1;
        while (j < batch.size() && batch[j].track == batch[i].track)
            ++j;
        if (j - i == 1) {
            ++single;
        } else {
            ++tracked;
            trackedObservations += j - i;
        }
        i = j;
    }
    tracks.reserve(tracks.size() + tracked);
    ofs.reserve(ofs.size() + tracked + 1);
    obs.reserve(obs.size() + trackedObservations);
    fre.reserve(fre.size() + single);

    // Each new track appends its end offset; a table without its leading offset gets it back
    // rather than losing one.
    if (ofs.empty())
        ofs.push_back(obs.size());
    for (std::size_t i = 0; i < batch.size();) {
        std::size_t j = i + 1;
        while (j < batch.size() && batch[j].track == batch[i].track)
            ++j;
        if (j - i == 1) {
            fre.push_back(batch[i]);
        } else {
            const std::uint32_t index = static_cast<std::uint32_t>(tracks.size());
            tracks.push_back(batch[i].track);
            for (std::size_t k = i; k < j; ++k) {
                BlockObservation o = batch[k];
                o.track = index;
                obs.push_back(o);
            }
            ofs.push_back(obs.size());
        }
        i = j;
    }
    batch.clear();
}

void CameraBlock::rebuildPoints() {
    points.clear();
    lines.clear();
    std::vector<std::uint64_t> stationsOfTrack;
    for (std::size_t t = 0; t < tracks.size() && t + 1 < ofs.size(); ++t) {
        stationsOfTrack.clear();
        const std::uint64_t end = std::min<std::uint64_t>(ofs[t + 1], obs.size());
        for (std::uint64_t k = ofs[t]; k < end; ++k)
            if (obs[k].camera < cameras.size())
                stationsOfTrack.push_back(cameras[obs[k].camera].station);
        if (stationsOfTrack.empty())
            continue;
        std::sort(stationsOfTrack.begin(), stationsOfTrack.end());
        if (stationsOfTrack.front() != stationsOfTrack.back()) {
            BlockPoint point;
            point.track = static_cast<std::uint32_t>(t);
            points.push_back(point);
        }
        for (std::size_t i = 0; i < stationsOfTrack.size();) {
            std::size_t j = i + 1;
            while (j < stationsOfTrack.size() && stationsOfTrack[j] == stationsOfTrack[i])
                ++j;
            if (j - i >= 2) {
                BlockLine line;
                line.track = static_cast<std::uint32_t>(t);
                line.station = static_cast<std::uint32_t>(stationsOfTrack[i]);
                lines.push_back(line);
            }
            i = j;
        }
    }
}

std::pair<std::uint64_t, std::uint64_t> CameraBlock::trackObservations(std::uint32_t track) const {
    if (std::size_t(track) + 1 >= ofs.size())
        return {0, 0};
    return {ofs[track], std::min<std::uint64_t>(ofs[std::size_t(track) + 1], obs.size())};
}
