#include <Python.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "document/images/stored_images.h"
#include "scripting/document/depth_maps_type.h"
#include "scripting/py_ref.h"
#include "scripting/script_test_interpreter.h"

namespace {

// The error text of calling the map's image(); empty when it returns.
std::string imageError(const std::shared_ptr<DepthMap>& map) {
    scripting_testing::testInterpreter();
    PyRef object(scripting::newDepthMapObject(map));
    if (!object)
        return "cannot make the object";
    PyRef result(PyObject_CallMethod(object.get(), "image", nullptr));
    if (result)
        return std::string();
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyRef typeRef(type), valueRef(value), tracebackRef(traceback);
    PyRef text(value ? PyObject_Str(value) : nullptr);
    return text ? PyUnicode_AsUTF8(text.get()) : "failed";
}

// A depth map that does not decode says which map it is and why, where the script heard only that
// it could not be decoded.
TEST(ScriptDepthMap, AMapThatDoesNotDecodeSaysWhichAndWhy) {
    ASSERT_TRUE(scripting_testing::testInterpreter().running());
    const auto map = std::make_shared<DepthMap>();
    map->data = "raw depths";
    map->origin = "member depth4.exr of /data/site.lkz";
    EXPECT_EQ(
        imageError(map),
        "can't decode depth map: member depth4.exr of /data/site.lkz: its bytes are in no image format");
    image<float> depths(2, 2, 1);
    depths.data[0] = depths.data[1] = depths.data[2] = depths.data[3] = 1.5f;
    map->setImage(&depths);
    EXPECT_EQ(imageError(map), "");
}

}  // namespace
