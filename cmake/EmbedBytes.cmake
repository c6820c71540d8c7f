# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DHEADER=<include> -DSYMBOL=<name> -P EmbedBytes.cmake
# Writes a source file defining `const CompressedText SYMBOL` over the bytes of INPUT.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n  " bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp
  "// Generated from ${INPUT}; do not edit.\n#include \"${HEADER}\"\n\nnamespace {\nconst unsigned char kBytes[] = {\n  ${bytes}\n};\n}  // namespace\n\nconst CompressedText ${SYMBOL} = {kBytes, sizeof(kBytes)};\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
