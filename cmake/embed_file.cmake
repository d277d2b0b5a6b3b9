# Writes OUT, a C++ file that holds the bytes of IN as pv::serve::embedded::kNAME (with a NUL
# after them, so that an empty file makes an array too) and their count as kNAMESize.
# Run as: cmake -DIN=file -DOUT=file.cpp -DNAME=Name -P embed_file.cmake
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUT}.new"
     "// Made from ${IN} at build time.\n"
     "#include <cstddef>\n"
     "namespace pv::serve::embedded {\n"
     "extern const unsigned char k${NAME}[] = {${bytes}0x00};\n"
     "extern const std::size_t k${NAME}Size = ${size};\n"
     "} // namespace pv::serve::embedded\n")
file(RENAME "${OUT}.new" "${OUT}")
