/*
 * Builds an offscreen GLX context step by step and stops at the first step that fails, leaving a
 * message for the caller to read. State carries the handles from the constructor to the
 * destructor, where null or zero fields show how far construction got. The contexts share one
 * display connection, so destroying a context leaves it open.
 */
#include "render/testing/glx_context.h"

#include <GL/glew.h>
// glew.h comes first: it replaces gl.h, which glx.h would include.
#include <GL/glx.h>

namespace render_testing {
namespace {

// One connection for the process, never closed: closing it unloads Mesa's driver, whose
// per-display state then leaks where LeakSanitizer can no longer name the library.
Display* processDisplay() {
    // Opened on the first call only; a failed open is kept as null, so later contexts fail too.
    static Display* display = XOpenDisplay(nullptr);
    return display;
}

}  // namespace

struct GlxContext::State {
    Display* display = nullptr;
    GLXPbuffer pbuffer = 0;
    GLXContext context = nullptr;
    bool valid = false;
    std::string problem;
};

GlxContext::GlxContext(int width, int height) : state(std::make_unique<State>()) {
    State& s = *state;
    s.display = processDisplay();
    if (!s.display) {
        s.problem = "no X display (run under xvfb-run -a)";
        return;
    }
    // Name and value pairs ended by None; the sizes are minimums.
    const int attributes[] = {GLX_DRAWABLE_TYPE,
                              GLX_PBUFFER_BIT,
                              GLX_RENDER_TYPE,
                              GLX_RGBA_BIT,
                              GLX_RED_SIZE,
                              8,
                              GLX_GREEN_SIZE,
                              8,
                              GLX_BLUE_SIZE,
                              8,
                              GLX_DEPTH_SIZE,
                              24,
                              None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(s.display, DefaultScreen(s.display), attributes, &count);
    if (!configs || count == 0) {
        s.problem = "no pbuffer frame-buffer configuration";
        if (configs)
            XFree(configs);
        return;
    }
    // XFree releases the array only, so the handle copied out stays usable.
    const GLXFBConfig config = configs[0];
    XFree(configs);
    const int pbufferAttributes[] = {GLX_PBUFFER_WIDTH, width, GLX_PBUFFER_HEIGHT, height, None};
    s.pbuffer = glXCreatePbuffer(s.display, config, pbufferAttributes);
    s.context = glXCreateNewContext(s.display, config, GLX_RGBA_TYPE, nullptr, True);
    // On failure the handles made so far stay in the state for the destructor to free.
    if (!s.pbuffer || !s.context || !glXMakeContextCurrent(s.display, s.pbuffer, s.pbuffer, s.context)) {
        s.problem = "cannot make a GLX pbuffer context current";
        return;
    }
    s.valid = true;
}

GlxContext::~GlxContext() {
    State& s = *state;
    if (!s.display)
        return;
    // Unbinds first, since GLX puts off destroying a current context. This releases whichever
    // context the thread has current, so another GlxContext needs makeCurrent() before further
    // drawing.
    glXMakeContextCurrent(s.display, None, None, nullptr);
    if (s.context)
        glXDestroyContext(s.display, s.context);
    if (s.pbuffer)
        glXDestroyPbuffer(s.display, s.pbuffer);
}

bool GlxContext::ok() const {
    return state->valid;
}

const std::string& GlxContext::error() const {
    return state->problem;
}

void GlxContext::makeCurrent() {
    glXMakeContextCurrent(state->display, state->pbuffer, state->pbuffer, state->context);
}

}  // namespace render_testing
