#include <cstdio>

#include "app/qt_utf8_codec.h"
#include "foundation/utf8.h"

int main(int, char**) {
    // Installed first and never replaced: path and case rules follow Qt from here on.
    QtUtf8Codec codec;
    utf8::setCodec(&codec);
    std::printf("lumak: Lumakorde photogrammetry suite\n");
    return 0;
}
