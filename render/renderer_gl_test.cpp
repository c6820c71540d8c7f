/*
 * Runs RendererGL against a table of recording GL functions, so it needs no driver or display, and
 * compares the logged calls, arguments and order with the expected ones. The usual path is a
 * RecordedRenderer, which sets a renderer up and forgets the set-up's calls; the test then acts on
 * the renderer and reads the log, clearing it between steps so that counts and positions start
 * from zero. Switches on the recorder make chosen calls report errors, make maps fail, refuse
 * texture sizes or hide OpenGL 1.5. Printed reports are checked by capturing standard output
 * around the call that should print.
 */
#include "render/renderer_gl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <regex>

#include "foundation/crash_annotations.h"
#include "render/testing/recording_gl.h"

namespace {

using render_testing::GlCall;
using render_testing::ptrValue;
using render_testing::RecordingGl;

// A renderer set up on the recording table, with the set-up's calls forgotten.
struct RecordedRenderer {
    // Declared before the renderer, which takes its function table from it: members are
    // constructed in this order and destroyed in reverse, so the recorder also outlives the
    // renderer's destructor.
    RecordingGl gl;
    RendererGL renderer{gl.api()};
    std::string setupOutput;

    explicit RecordedRenderer(bool version15 = true) {
        // Has to come before setupState, which resolves the buffer entry points and so settles
        // there whether buffer objects can be used.
        gl.version15 = version15;
        testing::internal::CaptureStdout();
        renderer.setupState();
        setupOutput = testing::internal::GetCapturedStdout();
        gl.calls.clear();
    }
};

image<unsigned char> rgbaImage(uint64_t width, uint64_t height, unsigned char alpha) {
    image<unsigned char> img(width, height, 4);
    for (uint64_t y = 0; y < height; ++y)
        for (uint64_t x = 0; x < width; ++x) {
            // Each texel carries its own position: red is the column and green the row, both
            // modulo 256, so a test can tell from a green value which source row it is looking at.
            // Blue is a constant 9, which shows whether an operation meant for alpha has touched
            // the colours.
            unsigned char* p = img.row(y) + 4 * x;
            p[0] = static_cast<unsigned char>(x);
            p[1] = static_cast<unsigned char>(y);
            p[2] = 9;
            p[3] = alpha;
        }
    return img;
}

TEST(RendererGL, SetupReportsTheDriverAndCachesState) {
    RecordedRenderer r;
    EXPECT_NE(r.setupOutput.find("OpenGL Vendor: Recorder\n"), std::string::npos);
    EXPECT_NE(r.setupOutput.find("Maximum Texture Size: 16384\n"), std::string::npos);
    EXPECT_NE(r.setupOutput.find("Quad Buffered Stereo: not enabled\n"), std::string::npos);
    EXPECT_NE(r.setupOutput.find("ARB_vertex_buffer_object: supported\n"), std::string::npos);
    const auto notes = crashAnnotations();
    EXPECT_EQ(notes.at("OpenGLRenderer"), "Recorder");
    EXPECT_EQ(notes.at("OpenGLMaxTextureSize"), "16384");
    EXPECT_EQ(notes.at("OpenGLStereo"), "No");
    EXPECT_EQ(notes.at("ARB_texture_non_power_of_two"), "Yes");

    // GL starts with width 1: only a change reaches GL, and only once.
    r.renderer.setLineWidth(1.0);
    EXPECT_FALSE(r.gl.has("glLineWidth"));
    r.renderer.setLineWidth(2.5);
    r.renderer.setLineWidth(2.5);
    ASSERT_EQ(r.gl.named("glLineWidth").size(), 1u);
    EXPECT_EQ(r.gl.named("glLineWidth")[0].args[0], 2.5);
    EXPECT_EQ(r.renderer.lineWidth(), 2.5);
    r.renderer.setLighting(true);  // on since set-up
    // The single call is the one glLineWidth: neither the repeated width nor switching on lighting
    // that is already on reached GL.
    EXPECT_TRUE(r.gl.calls.size() == 1u);

    r.gl.calls.clear();
    // The lowest byte of the packed colour is red, so 0xff0000ff becomes 1, 0, 0. The alpha handed
    // to GL is 0 although the packed colour has 0xff there; readers of the frame's alpha depend on
    // that.
    r.renderer.clear(0xff0000ff);  // opaque red
    ASSERT_EQ(r.gl.calls.size(), 2u);
    EXPECT_EQ(r.gl.calls[0].args, (std::vector<double>{1, 0, 0, 0}));
    EXPECT_EQ(r.gl.calls[1].args[0], GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    r.gl.calls.clear();
    // For 0.5 and 2 the expected GL arguments are 1 and 1, followed by the enable. Zeros send just
    // the disable, without another offset call, which makes three calls in all.
    r.renderer.setPolygonOffset(0.5f, 2.0f);
    r.renderer.setPolygonOffset(0, 0);
    ASSERT_EQ(r.gl.calls.size(), 3u);
    EXPECT_EQ(r.gl.calls[0].args, (std::vector<double>{1, 1}));
    EXPECT_EQ(r.gl.calls[1].name, "glEnable");
    EXPECT_EQ(r.gl.calls[2].name, "glDisable");
    EXPECT_EQ(r.gl.calls[2].args[0], GL_POLYGON_OFFSET_FILL);
}

TEST(RendererGL, SetupLightsAreGreyDirectionalEyeLights) {
    // Not a RecordedRenderer, since that one throws away the very set-up calls examined here.
    RecordingGl gl;
    RendererGL renderer(gl.api());
    testing::internal::CaptureStdout();
    renderer.setupState();
    testing::internal::GetCapturedStdout();
    const auto lights = gl.named("glLightfv");
    // Three lights with two calls each, the position before the colour, so entries 2 and 3 belong
    // to light 1. The first two arguments of an entry are the light and the parameter name; the
    // values start at index 2.
    ASSERT_EQ(lights.size(), 6u);
    // Light 1 shines along (50, -50, -50): GL's position is the way back to it, w = 0.
    EXPECT_EQ(lights[2].args, (std::vector<double>{GL_LIGHT1, GL_POSITION, -50, 50, 50, 0}));
    // The factor is about 1/255, turning a colour byte into GL's 0 to 1 range: 128 gives about
    // 0.502, and the ambient 51 below gives 0.2.
    EXPECT_FLOAT_EQ(lights[3].args[2], 128 * 0.003921569f);
    const auto ambient = gl.named("glLightModelfv");
    ASSERT_EQ(ambient.size(), 1u);
    EXPECT_FLOAT_EQ(ambient[0].args[1], 51 * 0.003921569f);
}

TEST(RendererGL, ErrorReportNamesTheCallAndCode) {
    RecordedRenderer r;
    // The recorder reports this error code for the named call. The report's line is matched as any
    // digits, so editing the renderer does not break the test, but the call's text, with its
    // argument names, has to stay the same.
    r.gl.failingCalls["glViewport"] = 1281;
    testing::internal::CaptureStdout();
    r.renderer.setViewport(0, 0, 10, 10);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(
        std::regex_match(out, std::regex("renderer_gl line [0-9]+: glViewport\\(x, y, width, height\\) "
                                         "failed, error 1281\n")))
        << out;

    // Calls that may run out of memory report the code by name, others by number.
    r.gl.failingCalls = {{"glMapBuffer", 1285}};
    // The error code and the null pointer are separate switches: failingCalls supplies what the
    // report prints, mapFails makes the map itself return null. Replacing the whole failingCalls
    // table above also ends the glViewport failure.
    r.gl.mapFails = true;
    auto* vb = r.renderer.createVertexBuffer(1, 10);
    testing::internal::CaptureStdout();
    EXPECT_EQ(r.renderer.mapVertexBuffer(vb), nullptr);
    EXPECT_TRUE(std::regex_match(testing::internal::GetCapturedStdout(),
                                 std::regex("renderer_gl line [0-9]+: Out of memory\n")));
    // The report by name falls back to the bare number for a code it has no name for, and even
    // then it leaves out the call's text, unlike the numeric report checked first.
    r.gl.failingCalls = {{"glMapBuffer", 1286}};
    testing::internal::CaptureStdout();
    r.renderer.mapVertexBuffer(vb);
    EXPECT_TRUE(std::regex_match(testing::internal::GetCapturedStdout(),
                                 std::regex("renderer_gl line [0-9]+: error 1286\n")));
}

TEST(RendererGL, BufferDrawsAreSplitIntoChunks) {
    RecordedRenderer r;
    // Format 4 takes 16 bytes a vertex (4 colour bytes and 3 floats), so this is 40,000,000 bytes,
    // well below the limit for buffer objects. The non-zero handle matters here because client
    // memory draws are not split.
    auto* points = r.renderer.createVertexBuffer(4, 2500000);
    ASSERT_NE(points, nullptr);
    ASSERT_NE(points->handle, 0u);
    EXPECT_EQ(points->size, 40000000u);
    r.gl.calls.clear();
    r.renderer.drawArrays(1, 2500000, points, 0);
    const auto draws = r.gl.named("glDrawArrays");
    ASSERT_EQ(draws.size(), 3u);
    // Start and count of each chunk: two full ones of 1,048,575 points, then the rest, 2,500,000 -
    // 2,097,150 = 402,850.
    const double expected[3][2] = {{0, 1048575}, {1048575, 1048575}, {2097150, 402850}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(draws[i].args[0], GL_POINTS);
        EXPECT_EQ(draws[i].args[1], expected[i][0]);
        EXPECT_EQ(draws[i].args[2], expected[i][1]);
    }
    EXPECT_EQ(r.gl.calls.front().name, "glBindBuffer");
    // The buffer must be unbound after the last chunk. While one is bound, GL takes vertex
    // pointers as offsets into it, so a later draw from client memory would read the wrong data.
    EXPECT_EQ(r.gl.calls.back().args, (std::vector<double>{GL_ARRAY_BUFFER, 0}));

    // Triangles from buffers with 32-bit indices: the second draw starts 1,048,575 x 3 x 4 bytes in.
    auto* vertices = r.renderer.createVertexBuffer(8, 100);
    // Indices for one triangle more than a single draw takes, so the second draw is left with
    // exactly 3 indices.
    auto* indices = r.renderer.createIndexBuffer(2, 3 * 1048576);
    r.gl.calls.clear();
    r.renderer.drawElements(6, 1048576, vertices, indices, 0);
    auto elements = r.gl.named("glDrawElements");
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[0].args, (std::vector<double>{GL_TRIANGLES, 3145725, GL_UNSIGNED_INT, 0}));
    EXPECT_EQ(elements[1].args, (std::vector<double>{GL_TRIANGLES, 3, GL_UNSIGNED_INT, 12582900}));
    const auto binds = r.gl.named("glBindBuffer");
    // Vertex and index buffer are bound once for both chunks, then released in the same order; a
    // bind per chunk would raise this count.
    ASSERT_EQ(binds.size(), 4u);
    EXPECT_EQ(binds[2].args, (std::vector<double>{GL_ARRAY_BUFFER, 0}));
    EXPECT_EQ(binds[3].args, (std::vector<double>{GL_ELEMENT_ARRAY_BUFFER, 0}));

    // 1,048,575 primitives are the most one draw takes.
    r.gl.calls.clear();
    // Exactly at the limit, so one draw each. The offset 7 arrives as the first vertex, and the
    // limit counts primitives: for triangles the same 1,048,575 become 3,145,725 vertices.
    r.renderer.drawArrays(1, 1048575, points, 7);
    r.renderer.drawArrays(6, 1048575, points, 0);
    r.renderer.drawElements(6, 1048575, vertices, indices, 0);
    ASSERT_EQ(r.gl.named("glDrawArrays").size(), 2u);
    EXPECT_EQ(r.gl.named("glDrawArrays")[0].args, (std::vector<double>{GL_POINTS, 7, 1048575}));
    EXPECT_EQ(r.gl.named("glDrawArrays")[1].args, (std::vector<double>{GL_TRIANGLES, 0, 3145725}));
    EXPECT_EQ(r.gl.named("glDrawElements").size(), 1u);

    // Indexed points are never split; an offset counts indices.
    r.gl.calls.clear();
    r.renderer.drawElements(1, 2000000, vertices, indices, 5);
    elements = r.gl.named("glDrawElements");
    ASSERT_EQ(elements.size(), 1u);
    // GL wants a byte offset while a buffer is bound: 5 indices of 4 bytes are 20.
    EXPECT_EQ(elements[0].args, (std::vector<double>{GL_POINTS, 2000000, GL_UNSIGNED_INT, 20}));

    // Nothing to draw: no GL call.
    r.gl.calls.clear();
    // The three ways to have nothing to draw: a count of zero, no vertex buffer, and no index
    // buffer. Each has to be noticed before the first bind, or the log would not stay empty.
    r.renderer.drawArrays(1, 0, points, 0);
    r.renderer.drawArrays(1, 5, nullptr, 0);
    r.renderer.drawElements(6, 5, vertices, nullptr, 0);
    EXPECT_TRUE(r.gl.calls.empty());
}

TEST(RendererGL, ClientMemoryDraws) {
    RecordedRenderer r;
    // Three vertices of format 3, a position and a normal of 3 floats each, hence the 24-byte
    // stride and the normals starting 3 floats in. The recorder notes the addresses as numbers, so
    // the counts passed in this test need not match the arrays.
    float vertices[3 * 6] = {};
    const uint32_t indices[3] = {0, 1, 2};
    r.renderer.drawElements(6, 1, vertices, 3, indices, 2, 1);
    // Format 3 has no interleaved GL layout, so the arrays are set one by one. The colour array is
    // switched off explicitly, since one left on by an earlier draw would be read as well, and the
    // two arrays enabled here are switched off again at the end.
    const std::vector<std::string> order = {
        "glEnableClientState", "glEnableClientState", "glDisableClientState", "glVertexPointer",
        "glNormalPointer",     "glDrawElements",      "glDisableClientState", "glDisableClientState"};
    ASSERT_EQ(r.gl.calls.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(r.gl.calls[i].name, order[i]);
    EXPECT_EQ(r.gl.calls[2].args[0], GL_COLOR_ARRAY);
    EXPECT_EQ(r.gl.calls[3].args, (std::vector<double>{3, GL_FLOAT, 24, ptrValue(vertices)}));
    EXPECT_EQ(r.gl.calls[4].args, (std::vector<double>{GL_FLOAT, 24, ptrValue(vertices + 3)}));
    EXPECT_EQ(r.gl.calls[5].args,
              (std::vector<double>{GL_TRIANGLES, 3, GL_UNSIGNED_INT, ptrValue(indices + 1)}));

    // A layout GL cannot take draws nothing; memory draws are never split.
    r.gl.calls.clear();
    // Format 5 has neither an interleaved layout nor separate pointers, so the draw has to stop
    // before it changes any client state.
    r.renderer.drawElements(6, 1, vertices, 5, indices, 2, 0);
    EXPECT_TRUE(r.gl.calls.empty());
    r.renderer.drawArrays(1, 3000000, vertices, 1, 0);
    ASSERT_EQ(r.gl.named("glDrawArrays").size(), 1u);
    EXPECT_EQ(r.gl.named("glInterleavedArrays")[0].args[0], GL_V3F);
}

TEST(RendererGL, LargeBuffersAndRefusedBuffersStayInClientMemory) {
    RecordedRenderer r;
    // 2^30 - 2 bytes still go to a buffer object, 2^30 do not.
    auto* below = r.renderer.createIndexBuffer(1, (1u << 29) - 1);
    ASSERT_NE(below, nullptr);
    // A record's storage shows in two fields: a non-zero handle means a buffer object, a non-null
    // buffer means client memory. With storage, one of them is set and the other is empty.
    EXPECT_NE(below->handle, 0u);
    EXPECT_EQ(below->buffer, nullptr);
    EXPECT_EQ(r.gl.named("glBufferData")[0].args[1], double((1u << 30) - 2));
    r.gl.calls.clear();
    // 2^29 indices of 2 bytes are exactly maxBufferObjectBytes, and the limit itself already
    // counts as too large. The request is real, so the test process needs 1 GiB of address space
    // here.
    auto* at = r.renderer.createIndexBuffer(1, 1u << 29);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at->handle, 0u);
    EXPECT_NE(at->buffer, nullptr);
    EXPECT_EQ(at->size, 1u << 30);
    EXPECT_TRUE(r.gl.calls.empty());
    // Mapping client memory hands out the storage itself; there is nothing to bind.
    EXPECT_EQ(r.renderer.mapIndexBuffer(at), at->buffer);

    // The driver runs out of memory: reported, the name deleted, client memory instead.
    r.gl.calls.clear();
    r.gl.failingCalls["glBufferData"] = 1285;
    testing::internal::CaptureStdout();
    auto* refused = r.renderer.createVertexBuffer(2, 10);
    EXPECT_TRUE(std::regex_match(testing::internal::GetCapturedStdout(),
                                 std::regex("renderer_gl line [0-9]+: Out of memory\n")));
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->handle, 0u);
    EXPECT_NE(refused->buffer, nullptr);
    // 10 vertices of 24 bytes. The size is recorded the same way whether the storage ended up in
    // the driver or in client memory.
    EXPECT_EQ(refused->size, 240u);
    EXPECT_TRUE(r.gl.has("glDeleteBuffers"));
    // Nothing needs to follow the delete: GL itself resets the binding of a deleted buffer in the
    // current context.
    EXPECT_EQ(r.gl.calls.back().name, "glDeleteBuffers");

    // Without OpenGL 1.5 everything lives in client memory.
    RecordedRenderer old(false);
    auto* plain = old.renderer.createVertexBuffer(1, 4);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->handle, 0u);
    EXPECT_TRUE(old.gl.calls.empty());
}

TEST(RendererGL, ByteCountsThatDoNotFitAreRefused) {
    RecordedRenderer r;
    const uint64_t huge = (uint64_t(1) << 62) + 1;  // x 4 wraps to 4 in 64 bits
    EXPECT_EQ(r.renderer.createIndexBuffer(2, huge), nullptr);
    // For an element size that is a multiple of 4, this count wraps to the size of a single
    // element. The product alone would look like a tiny valid buffer, so the overflow has to be
    // found before multiplying or by dividing back.
    EXPECT_EQ(r.renderer.createVertexBuffer(6, huge), nullptr);
    // Fits in 64 bits but not in a signed size.
    EXPECT_EQ(r.renderer.createIndexBuffer(1, uint64_t(1) << 62), nullptr);
    // The last request was 2^62 x 2 = 2^63 bytes, one more than the largest signed 64-bit value. A
    // refusal must leave neither a GL name nor a record in the lists behind.
    EXPECT_TRUE(r.gl.calls.empty());
    EXPECT_TRUE(r.renderer.vertexBuffers.empty());
    EXPECT_TRUE(r.renderer.indexBuffers.empty());

    // Texture sides beyond GL's int range, or a stride shorter than the row, are refused before
    // any pixel is read or any GL call made (a view on one pixel stands in for the pixels).
    unsigned char pixel[4] = {};
    const uint64_t wide = uint64_t(1) << 31;
    // Each view breaks one rule only, so each refusal tests its own check: the wide one has a
    // stride matching its row, the high one a full 4-byte row, and the short one needs 8 bytes a
    // row but has 4. A width of 2^31 is one above the largest int.
    const image<unsigned char> tooWide(wide, 1, 4, pixel, 4 * wide);
    const image<unsigned char> tooHigh(1, wide, 4, pixel, 4);
    const image<unsigned char> shortStride(2, 1, 4, pixel, 4);
    const image<unsigned char> empty(0, 5, 4, pixel, 0);
    EXPECT_EQ(r.renderer.createTexture(tooWide), nullptr);
    EXPECT_EQ(r.renderer.createTexture(tooHigh), nullptr);
    EXPECT_EQ(r.renderer.createTexture(shortStride), nullptr);
    EXPECT_EQ(r.renderer.createTexture(empty), nullptr);
    EXPECT_TRUE(r.gl.calls.empty());
}

TEST(RendererGL, FailedMapLeavesNoBufferBound) {
    RecordedRenderer r;
    auto* vb = r.renderer.createVertexBuffer(4, 10);
    auto* ib = r.renderer.createIndexBuffer(1, 10);
    // Set only after both buffers exist, so that creation succeeds and just the maps fail.
    r.gl.mapFails = true;
    r.gl.calls.clear();
    EXPECT_EQ(r.renderer.mapVertexBuffer(vb), nullptr);
    EXPECT_EQ(r.renderer.mapIndexBuffer(ib), nullptr);
    const auto binds = r.gl.named("glBindBuffer");
    // One bind and one unbind for each failed map. The caller gets null and will not call unmap,
    // so the map has to release the binding itself.
    ASSERT_EQ(binds.size(), 4u);
    EXPECT_EQ(binds[1].args, (std::vector<double>{GL_ARRAY_BUFFER, 0}));
    EXPECT_EQ(binds[3].args, (std::vector<double>{GL_ELEMENT_ARRAY_BUFFER, 0}));

    // A successful map keeps the buffer bound until the unmap.
    r.gl.mapFails = false;
    r.gl.calls.clear();
    EXPECT_NE(r.renderer.mapVertexBuffer(vb), nullptr);
    EXPECT_EQ(r.gl.named("glBindBuffer").size(), 1u);
    r.renderer.unmapVertexBuffer(vb);
    EXPECT_EQ(r.gl.calls.back().args, (std::vector<double>{GL_ARRAY_BUFFER, 0}));
}

TEST(RendererGL, SwitchingBufferObjectsDropsStorage) {
    RecordedRenderer r;
    auto* object = r.renderer.createVertexBuffer(4, 10);
    // Changing the setting drops the storage of existing buffers but keeps their records: pointers
    // held by callers stay valid, yet the contents are gone and the buffers must be created again
    // to draw. The index buffer created next, after the change, gets client memory.
    r.renderer.setUseVertexBuffers(false);
    auto* client = r.renderer.createIndexBuffer(2, 10);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->handle, 0u);
    EXPECT_EQ(object->handle, 0u);
    EXPECT_EQ(object->buffer, nullptr);
    EXPECT_EQ(r.gl.named("glDeleteBuffers").size(), 1u);

    r.gl.calls.clear();
    r.renderer.setUseVertexBuffers(false);  // no change: nothing happens
    EXPECT_NE(client->buffer, nullptr);
    r.renderer.setUseVertexBuffers(true);
    // Switching back on drops the client storage too and does not bring the first buffer's object
    // back. The reference counts stay at 1, as the owners have not released anything.
    for (const RendererResource* b :
         {static_cast<RendererResource*>(object), static_cast<RendererResource*>(client)}) {
        EXPECT_EQ(b->handle, 0u);
        EXPECT_EQ(b->buffer, nullptr);
        EXPECT_EQ(b->refs, 1);
    }
    EXPECT_EQ(r.renderer.vertexBuffers.size(), 1u);
    EXPECT_EQ(r.renderer.indexBuffers.size(), 1u);
    // A buffer without storage draws nothing.
    r.renderer.drawArrays(1, 10, object, 0);
    r.renderer.drawElements(6, 3, object, client, 0);
    EXPECT_TRUE(r.gl.calls.empty());
}

TEST(RendererGL, ReleasedResourcesLiveUntilDeleted) {
    RecordedRenderer r;
    auto* first = r.renderer.createVertexBuffer(1, 3);
    auto* second = r.renderer.createVertexBuffer(1, 3);
    auto* third = r.renderer.createVertexBuffer(1, 3);
    const image<unsigned char> img = rgbaImage(2, 2, 255);
    auto* texture = r.renderer.createTexture(img);
    ASSERT_NE(texture, nullptr);
    r.renderer.releaseVertexBuffer(second);
    // A second release must not take the count below zero.
    r.renderer.releaseVertexBuffer(second);  // stays at 0
    r.renderer.releaseVertexBuffer(nullptr);
    r.renderer.releaseTexture(texture);
    r.renderer.releaseTexture(nullptr);
    r.renderer.releaseIndexBuffer(nullptr);
    EXPECT_EQ(second->refs, 0);

    r.gl.calls.clear();
    r.renderer.drawArrays(1, 3, second, 0);  // still drawable
    EXPECT_EQ(r.gl.named("glDrawArrays").size(), 1u);
    // Read before the deletion, which destroys the records these pointers refer to.
    const double textureName = double(texture->handle), bufferName = double(second->handle);
    r.gl.calls.clear();
    r.renderer.deleteReleasedResources();
    // Textures go before vertex buffers. The 1 in each call is the number of names deleted.
    ASSERT_EQ(r.gl.calls.size(), 2u);
    EXPECT_EQ(r.gl.calls[0].args, (std::vector<double>{1, textureName}));
    EXPECT_EQ(r.gl.calls[1].args, (std::vector<double>{1, bufferName}));
    ASSERT_EQ(r.renderer.vertexBuffers.size(), 2u);
    // Removing the middle record keeps the order of the others, and their addresses too, so
    // pointers handed out earlier remain usable.
    EXPECT_EQ(r.renderer.vertexBuffers[0].get(), first);
    EXPECT_EQ(r.renderer.vertexBuffers[1].get(), third);
    EXPECT_TRUE(r.renderer.textures.empty());
}

TEST(RendererGL, MaterialStates) {
    RecordedRenderer r;
    const image<unsigned char> img = rgbaImage(2, 2, 255);
    Material m;
    m.colorMode = 0;
    m.ambient = Color::fromRgba32(0xff0000ff);
    // An arbitrary pattern that GL never sees; it only has to come back unchanged from material().
    m.reserved = 0xdeadbeef;
    m.texture = r.renderer.createTexture(img);
    r.gl.calls.clear();
    r.renderer.setMaterial(m);
    const Material back = r.renderer.material();
    EXPECT_EQ(back.reserved, 0xdeadbeefu);
    EXPECT_EQ(back.texture, m.texture);
    EXPECT_EQ(r.gl.calls[0].name, "glDisable");
    EXPECT_EQ(r.gl.calls[0].args[0], GL_COLOR_MATERIAL);
    // With colour mode 0 the vertex colour drives nothing, so colour tracking is disabled first
    // and ambient, diffuse and emission are all set explicitly. The ambient keeps its alpha of 1,
    // unlike the clear colour.
    EXPECT_EQ(r.gl.named("glMaterialfv").size(), 3u);
    EXPECT_EQ(r.gl.named("glMaterialfv")[0].args,
              (std::vector<double>{GL_FRONT_AND_BACK, GL_AMBIENT, 1, 0, 0, 1}));
    EXPECT_EQ(r.gl.named("glTexEnvf")[0].args[2], GL_DECAL);
    EXPECT_EQ(r.gl.named("glBindTexture")[0].args[1], double(m.texture->handle));
    EXPECT_EQ(r.gl.calls.back().args[0], GL_TEXTURE_2D);

    // Ambient and diffuse follow the vertex colour: only the emission is set.
    r.gl.calls.clear();
    r.renderer.setMaterial(Material());
    EXPECT_EQ(r.gl.named("glColorMaterial")[0].args[1], GL_AMBIENT_AND_DIFFUSE);
    ASSERT_EQ(r.gl.named("glMaterialfv").size(), 1u);
    EXPECT_EQ(r.gl.named("glMaterialfv")[0].args[1], GL_EMISSION);
    // Without a texture, name 0 is bound and texturing ends disabled, so the previous material's
    // texture cannot show on the next draw.
    EXPECT_EQ(r.gl.named("glBindTexture")[0].args[1], 0);
    EXPECT_EQ(r.gl.calls.back().name, "glDisable");
}

// The sizes createTexture uploads at a 4096 limit, as the proxy test answers.
TEST(RendererGL, TextureSizeFollowsTheLimitAndTheProxyTest) {
    // Wider than the limit and with a height that is no power of two, so one image exercises both
    // the clamp and the fallback.
    const image<unsigned char> img = rgbaImage(5000, 3000, 255);
    struct Case {
        bool proxyAccepts;
        double width, height;
    };
    // The clamp works on each side separately: 5000 becomes 4096 while 3000 stays, so the
    // proportions change. If the proxy refuses that size, each side goes down to a power of two,
    // 4096 staying and 3000 becoming 2048.
    for (const Case c : {Case{true, 4096, 3000}, Case{false, 4096, 2048}}) {
        SCOPED_TRACE(c.proxyAccepts);
        RecordedRenderer r;
        // Lowered after set-up, when 16384 was reported: createTexture has to ask for the limit
        // again rather than use a value kept from set-up.
        r.gl.maxTextureSize = 4096;
        r.gl.proxyAccepts = [&](int, int) { return c.proxyAccepts; };
        ASSERT_NE(r.renderer.createTexture(img), nullptr);
        const auto uploads = r.gl.named("glTexImage2D");
        // One proxy test and one real upload; the reduced size is uploaded without a second proxy
        // test.
        ASSERT_EQ(uploads.size(), 2u);
        EXPECT_EQ(uploads[0].args[0], GL_PROXY_TEXTURE_2D);
        EXPECT_EQ(uploads[0].args[3], 4096);
        EXPECT_EQ(uploads[0].args[4], 3000);
        EXPECT_EQ(uploads[1].args[0], GL_TEXTURE_2D);
        EXPECT_EQ(uploads[1].args[3], c.width);
        EXPECT_EQ(uploads[1].args[4], c.height);
        EXPECT_EQ(r.gl.calls.back().args, (std::vector<double>{GL_TEXTURE_2D, 0}));
    }

    // A 1-pixel side stays 1 in the power-of-two fallback; an upload the driver refuses gives null.
    RecordedRenderer r;
    r.gl.proxyAccepts = [](int, int) { return false; };
    // The other side goes down as well: 3 becomes 2.
    const image<unsigned char> line = rgbaImage(1, 3, 255);
    ASSERT_NE(r.renderer.createTexture(line), nullptr);
    EXPECT_EQ(r.gl.named("glTexImage2D")[1].args[3], 1);
    EXPECT_EQ(r.gl.named("glTexImage2D")[1].args[4], 2);
    r.gl.calls.clear();
    r.gl.proxyAccepts = [](int, int) { return true; };
    r.gl.failingCalls["glTexImage2D"] = 1285;
    testing::internal::CaptureStdout();
    EXPECT_EQ(r.renderer.createTexture(line), nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(r.gl.has("glDeleteTextures"));
    // The one left is the texture created before the failure; the refused one has its name deleted
    // and adds no record.
    EXPECT_EQ(r.renderer.textures.size(), 1u);
    const image<unsigned char> rgb(2, 2, 3);
    r.gl.calls.clear();
    EXPECT_EQ(r.renderer.createTexture(rgb), nullptr);
    EXPECT_TRUE(r.gl.calls.empty());
}

// Alpha of an image given as rows of '#' (opaque) and '.' (transparent), top row first.
std::string alphaPattern(const image<unsigned char>& img) {
    std::string s;
    for (uint64_t y = 0; y < img.height; ++y) {
        // A question mark stands for an alpha that is neither 0 nor 255. No expected pattern
        // contains one, so a mask that was not made binary fails the comparison.
        for (uint64_t x = 0; x < img.width; ++x)
            s += img.row(y)[4 * x + 3] == 255 ? '#' : img.row(y)[4 * x + 3] == 0 ? '.' : '?';
        s += '\n';
    }
    return s;
}

TEST(RendererGL, DilateAlphaGrowsTheMaskByOneTexel) {
    struct Case {
        uint64_t width, height;
        std::vector<std::pair<int, int>> opaque;  // (x, y) with alpha 7
        std::string expected;
    };
    // The cases cover a free-standing box, boxes cut off at the corners, an image with nothing
    // opaque, and images one texel wide or high, where one direction has no neighbours. Alpha 7 as
    // input shows that any non-zero value counts as opaque and comes out as 255.
    const Case cases[] = {
        {5, 5, {{2, 2}}, ".....\n.###.\n.###.\n.###.\n.....\n"},
        {5, 5, {{0, 0}}, "##...\n##...\n.....\n.....\n.....\n"},
        {5, 4, {{4, 3}, {0, 0}}, "##...\n##...\n...##\n...##\n"},
        {1, 1, {}, ".\n"},
        {1, 1, {{0, 0}}, "#\n"},
        {6, 1, {{2, 0}}, ".###..\n"},
        {1, 4, {{0, 3}}, ".\n.\n#\n#\n"},
    };
    for (const Case& c : cases) {
        image<unsigned char> img = rgbaImage(c.width, c.height, 0);
        for (const auto& p : c.opaque)
            img.row(p.second)[4 * p.first + 3] = 7;
        RendererGL::dilateAlpha(img);
        EXPECT_EQ(alphaPattern(img), c.expected);
        for (uint64_t y = 0; y < c.height; ++y)
            for (uint64_t x = 0; x < c.width; ++x)
                ASSERT_EQ(img.row(y)[4 * x + 2], 9);  // colour untouched
    }
}

TEST(RendererGL, UploadedTextureIsFlippedAndDilated) {
    RecordedRenderer r;
    image<unsigned char> img = rgbaImage(3, 4, 0);
    img.row(0)[3] = 255;  // top-left texel opaque
    // Capture the pixels GL receives.
    static std::vector<unsigned char> uploaded;
    render::GlApi api = r.gl.api();
    static auto recordingTexImage = api.TexImage2D;
    api.TexImage2D = [](GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h, GLint border,
                        GLenum format, GLenum type, const void* p) {
        // The proxy test goes through the same entry point; only the real upload's pixels are
        // kept. Both are passed on, so the recorder still sees them.
        if (target == GL_TEXTURE_2D)
            uploaded.assign(static_cast<const unsigned char*>(p),
                            static_cast<const unsigned char*>(p) + 4 * w * h);
        recordingTexImage(target, level, internal, w, h, border, format, type, p);
    };
    RendererGL renderer(api);
    testing::internal::CaptureStdout();
    renderer.setupState();
    testing::internal::GetCapturedStdout();
    ASSERT_NE(renderer.createTexture(img), nullptr);
    ASSERT_EQ(uploaded.size(), 48u);
    // GL's first row is the image's last: the opaque corner and its neighbours are at the end.
    const auto alpha = [&](int x, int y) { return uploaded[4 * (3 * y + x) + 3]; };
    const auto green = [&](int x, int y) { return uploaded[4 * (3 * y + x) + 1]; };
    EXPECT_EQ(green(0, 0), 3);
    EXPECT_EQ(green(0, 3), 0);
    EXPECT_EQ(alpha(0, 3), 255);
    // Image texel (1, 1), the diagonal neighbour of the opaque corner (0, 0), which a growth along
    // rows or columns alone would miss. The two zeros checked below are image texels (2, 0) and
    // (0, 2), two steps away.
    EXPECT_EQ(alpha(1, 2), 255);
    EXPECT_EQ(alpha(2, 3), 0);
    EXPECT_EQ(alpha(0, 1), 0);
}

// Text through the text renderer, with the colour set first.
struct RecordingText : TextRenderer {
    std::vector<std::string> calls;
    // The overload for world points, in doubles. std::to_string writes these with six decimals and
    // the ints of the other overload without, so the recorded text also tells which of the two was
    // called.
    void drawText(double x, double y, double z, const std::string& text) override {
        calls.push_back(std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) + " " + text);
    }
    void drawText(int x, int y, const std::string& text) override {
        calls.push_back(std::to_string(x) + " " + std::to_string(y) + " " + text);
    }
};

TEST(RendererGL, TextGoesToTheTextRenderer) {
    RecordedRenderer r;
    // Without a text renderer the text is dropped, but the colour is still sent. Its bytes are
    // unpacked from the lowest up: 3, 2, 1 and alpha 255.
    r.renderer.drawText(3.9, 4.2, "no renderer", Color::fromRgba32(0xff010203));
    EXPECT_EQ(r.gl.calls.size(), 1u);
    EXPECT_EQ(r.gl.calls[0].args, (std::vector<double>{3, 2, 1, 255}));
    RecordingText text;
    r.renderer.setTextRenderer(&text);
    r.renderer.drawText(3.9, 4.2, "a", Color());
    r.renderer.modelView = render::identityMatrix4d();
    // Row 2, column 3 is the z translation. The point goes through this matrix before it reaches
    // the text renderer, so z = 3 arrives as 3 - 10 = -7.
    r.renderer.modelView(2, 3) = -10;
    r.renderer.drawText(vector3d{1, 2, 3}, "b", Color());
    ASSERT_EQ(text.calls.size(), 2u);
    // Window positions lose their fraction on the way to ints: 3.9 becomes 3, not 4.
    EXPECT_EQ(text.calls[0], "3 4 a");
    EXPECT_EQ(text.calls[1], "1.000000 2.000000 -7.000000 b");
}

}  // namespace
