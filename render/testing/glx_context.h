// An offscreen GL context on the X display (a GLX pbuffer), for tests and benchmarks that draw
// through the driver. Mesa renders it in software under Xvfb. The X headers stay in the source:
// their Region would clash with the document's.
#pragma once

#include <memory>
#include <string>

namespace render_testing {

class GlxContext {
public:
    // A compatibility-profile context with an RGB8 colour and a 24-bit depth buffer of the size,
    // current on return; check ok() (and error()) before use.
    GlxContext(int width, int height);
    ~GlxContext();
    GlxContext(const GlxContext&) = delete;
    GlxContext& operator=(const GlxContext&) = delete;

    bool ok() const;
    const std::string& error() const;
    void makeCurrent();

private:
    struct State;
    std::unique_ptr<State> state;
};

}  // namespace render_testing
