# cmake -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=name -P EmbedBinary.cmake
# Writes a C++ source defining `const unsigned char SYMBOL[]` and `const size_t SYMBOLSize` in
# namespace fwp with the bytes of INPUT.
file(READ "${INPUT}" bytes HEX)
string(LENGTH "${bytes}" digits)
math(EXPR size "${digits} / 2")
set(body "")
set(at 0)
while(at LESS digits)
  string(SUBSTRING "${bytes}" ${at} 32 line)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " line "${line}")
  string(APPEND body "  ${line}\n")
  math(EXPR at "${at} + 32")
endwhile()
file(WRITE "${OUTPUT}.tmp"
     "// Generated from ${INPUT}; do not edit.\n#include <cstddef>\n\nnamespace fwp {\n"
     "extern const unsigned char ${SYMBOL}[] = {\n${body}};\n"
     "extern const size_t ${SYMBOL}Size = ${size};\n}  // namespace fwp\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
