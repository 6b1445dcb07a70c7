# Writes a C++ source defining `const std::string_view <NAMESPACE>::text` with the exact
# bytes of a file, so that a built-in copy can never differ from the file it comes from.
#   cmake -DIN=<file> -DOUT=<file.cpp> -DNAMESPACE=<ns> -DHEADER=<include> -P embed_text.cmake
# IN may name several files separated by "|": the text is their bytes joined in that order.
string(REPLACE "|" ";" in_files "${IN}")
set(hex "")
foreach(in_file IN LISTS in_files)
  file(READ ${in_file} part HEX)
  string(APPEND hex "${part}")
endforeach()
list(GET in_files 0 IN)
string(LENGTH "${hex}" hex_len)
math(EXPR byte_len "${hex_len} / 2")
set(body "")
set(pos 0)
while(pos LESS hex_len)
  string(SUBSTRING "${hex}" ${pos} 128 chunk)
  # Every byte becomes its own \xHH escape: an escape is always followed by another
  # escape or by the end of the literal, so no hex digit can run into the next byte.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" chunk "${chunk}")
  string(APPEND body "    \"${chunk}\"\n")
  math(EXPR pos "${pos} + 128")
endwhile()
if(byte_len EQUAL 0)
  set(body "    \"\"\n")
endif()
get_filename_component(in_name ${IN} NAME)
set(content "// Generated at build time from ${in_name} by tools/embed_text.cmake. Do not edit.
#include \"${HEADER}\"

namespace zorv::${NAMESPACE} {

const std::string_view text{
${body}    , ${byte_len}};

}  // namespace zorv::${NAMESPACE}
")
# Rewrite only on change, so an unchanged file does not rebuild its dependants.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE ${OUT} "${content}")
