#pragma once

// The progress sink of the geometry code: long operations report percentages and stage texts
// through it and ask it whether to stop. The base reports nowhere and never stops.

#include <string>

namespace geom {

class ProgressLogger {
public:
    // Called with 0 at the start and done × 100 / total after each unit of work.
    virtual void progress(int /*percent*/) {}
    // A stage text.
    virtual void message(const std::string& /*text*/) {}
    // Asked before each report; true makes the operation release what it holds and fail.
    virtual bool cancelled() { return false; }
};
// The destructor is not virtual: an object is destroyed as its concrete type, never through
// this base.

}  // namespace geom
