# Turns one file into a C++ source holding its bytes:
#   cmake -DINPUT=… -DOUTPUT=… -DSYMBOL=… -P embed_file.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}" "#include <string_view>\n\nnamespace tidewell {\n\nstatic const unsigned char data[] = {\n${bytes}0};\n\nstd::string_view ${SYMBOL}() {\n  return std::string_view(reinterpret_cast<const char*>(data), ${size});\n}\n\n}  // namespace tidewell\n")
