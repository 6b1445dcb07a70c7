# Writes a C++ source defining `const std::string_view <NAMESPACE>::text` with the exact
# bytes of a file, so that a built-in copy can never differ from the file it comes from.
#   cmake -DIN=<file> -DOUT=<file.cpp> -DNAMESPACE=<ns> -DHEADER=<include> -P embed_text.cmake
# IN may name several files separated by "|": the text is their bytes joined in that order.
include(${CMAKE_CURRENT_LIST_DIR}/embed_common.cmake)
string(REPLACE "|" ";" in_files "${IN}")
set(hex "")
foreach(in_file IN LISTS in_files)
  file(READ ${in_file} part HEX)
  string(APPEND hex "${part}")
endforeach()
list(GET in_files 0 IN)
string(LENGTH "${hex}" hex_len)
math(EXPR byte_len "${hex_len} / 2")
zorv_hex_literals("${hex}" "    " body)
get_filename_component(in_name ${IN} NAME)
set(content "// Generated at build time from ${in_name} by tools/embed_text.cmake. Do not edit.
#include \"${HEADER}\"

namespace zorv::${NAMESPACE} {

const std::string_view text{
${body}    , ${byte_len}};

}  // namespace zorv::${NAMESPACE}
")
zorv_write_if_changed(${OUT} "${content}")
