// A receiver of every relayed signal of a Scene that records what arrived, with its item, mask
// and whether it ran on the GUI thread, and counts the wake-ups (messageReady, on the posting
// thread). Header-only, for the shell's tests.
#pragma once

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include "gui/shell/scene.h"

namespace shell_test {

// The item is kept as a bare address to compare by identity. Nothing here dereferences it, so a
// record may outlast the object it names. Signals that carry no mask are stored with mask 0.
struct Delivery {
    std::string signal;
    const void* item;
    int mask;
    bool onGuiThread;

    bool operator==(const Delivery& other) const {
        return signal == other.signal && item == other.item && mask == other.mask &&
               onGuiThread == other.onGuiThread;
    }
};

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of Delivery; otherwise a failed comparison would not use this text.
inline void PrintTo(const Delivery& delivery, std::ostream* out) {
    *out << delivery.signal << "(" << delivery.item << ", " << delivery.mask << ")"
         << (delivery.onGuiThread ? "" : " off the GUI thread");
}

// The lambdas connected here capture this, and context_ ties their lifetime to the recorder. Build
// it on the GUI thread, because context_ belongs to the thread that creates it and the recording
// slots run there.
class SceneRecorder {
public:
    explicit SceneRecorder(Scene& scene) {
        // The direct connection counts inside the emit, on whichever thread posts. A queued one
        // would raise the count only once events are processed, and a test could not check
        // wake-ups before delivery.
        QObject::connect(
            &scene, &Scene::messageReady, &context_, [this] { ++wakeUps; }, Qt::DirectConnection);
        watch(scene, &Scene::cameraGroupSelected, "cameraGroupSelected");
        watch(scene, &Scene::cameraGroupModified, "cameraGroupModified");
        watch(scene, &Scene::cameraSelected, "cameraSelected");
        watch(scene, &Scene::cameraEnabled, "cameraEnabled");
        watch(scene, &Scene::cameraModified, "cameraModified");
        watch(scene, &Scene::markerSelected, "markerSelected");
        watch(scene, &Scene::markerModified, "markerModified");
        watch(scene, &Scene::scalebarSelected, "scalebarSelected");
        watch(scene, &Scene::scalebarModified, "scalebarModified");
        watch(scene, &Scene::chunkSelected, "chunkSelected");
        watch(scene, &Scene::chunkEnabled, "chunkEnabled");
        watch(scene, &Scene::chunkModified, "chunkModified");
        watch(scene, &Scene::frameModified, "frameModified");
        watch(scene, &Scene::modelModified, "modelModified");
        watch(scene, &Scene::modelSelChanged, "modelSelChanged");
        watch(scene, &Scene::pointCloudModified, "pointCloudModified");
        watch(scene, &Scene::pointCloudSelChanged, "pointCloudSelChanged");
        watch(scene, &Scene::denseCloudModified, "denseCloudModified");
        watch(scene, &Scene::denseCloudSelChanged, "denseCloudSelChanged");
        watch(scene, &Scene::workspaceLoaded, "workspaceLoaded");
        watch(scene, &Scene::workspaceSaved, "workspaceSaved");
        watch(scene, &Scene::workspaceModified, "workspaceModified");
    }

    // Forgets only what has already arrived. Events still queued in the scene are recorded later,
    // so tests deliver them before clearing.
    void clear() {
        deliveries.clear();
        wakeUps = 0;
    }

    std::vector<Delivery> deliveries;
    // Atomic because a posting worker increments it, while deliveries is touched only on the
    // thread of context_.
    std::atomic<int> wakeUps{0};

private:
    // The signal's parameter list selects the overload: this one takes signals with an item alone,
    // the next those with an item and a mask.
    template <class T>
    void watch(Scene& scene, void (Scene::*signal)(T*), const char* name) {
        QObject::connect(&scene, signal, &context_, [this, name](T* item) { record(name, item, 0); });
    }
    template <class T>
    void watch(Scene& scene, void (Scene::*signal)(T*, int), const char* name) {
        QObject::connect(&scene, signal, &context_,
                         [this, name](T* item, int mask) { record(name, item, mask); });
    }
    void record(const char* name, const void* item, int mask) {
        deliveries.push_back(
            {name, item, mask, QThread::currentThread() == QCoreApplication::instance()->thread()});
    }

    // Declared last and so destroyed first: the connections end before the members their lambdas
    // write to are gone.
    QObject context_;
};

}  // namespace shell_test
