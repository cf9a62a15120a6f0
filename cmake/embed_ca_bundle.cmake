# Turns a PEM bundle into a C++ source holding its bytes, so that the program trusts exactly the
# roots it was built with and never consults the system store at run time.
if(NOT EXISTS "${INPUT}")
  message(FATAL_ERROR "CA bundle ${INPUT} not found: install Debian's ca-certificates")
endif()
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
if(hex_length EQUAL 0)
  message(FATAL_ERROR "CA bundle ${INPUT} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.\n#include \"client/ca_bundle.h\"\n\nnamespace quorl {\nnamespace {\nconstexpr unsigned char kBundle[] = {\n${bytes}};\n}  // namespace\n\nstd::span<const unsigned char> ca_bundle() { return kBundle; }\n\n}  // namespace quorl\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
