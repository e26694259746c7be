# Writes a C++ source that carries the bytes of INPUT as resource ID of type
# TYPE. Run as: cmake -DINPUT=... -DOUTPUT=... -DID=... -DTYPE=... -P EmbedFile.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} at build time; not edited by hand.\n"
"#include \"resources/EmbeddedResources.h\"\n"
"namespace bv {\n"
"namespace {\n"
"const unsigned char kResource${ID}[] = {\n${bytes}\n};\n"
"}  // namespace\n"
"const EmbeddedResource kEmbeddedResources[] = {{${ID}, \"${TYPE}\", kResource${ID}, ${size}}};\n"
"const std::size_t kEmbeddedResourceCount = 1;\n"
"}  // namespace bv\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
