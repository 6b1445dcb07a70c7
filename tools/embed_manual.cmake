# Writes a C++ source defining `zorv::Manual_site::embedded_manual()`: the pages of the
# error-message variants of a manual tree ("erreurs/CODE/VARIANT.md") and its French
# translation file ("i18n/fr.toml"), each with its exact bytes; no pages when DIR is empty.
#   cmake -DDIR=<manual root or empty> -DOUT=<file.cpp> -P embed_manual.cmake
include(${CMAKE_CURRENT_LIST_DIR}/embed_common.cmake)
set(names "")
if(NOT DIR STREQUAL "")
  file(GLOB_RECURSE pages RELATIVE ${DIR} ${DIR}/erreurs/*.md)
  list(FILTER pages INCLUDE REGEX "^erreurs/[^/]+/[^/]+\\.md$")
  list(SORT pages)
  set(names ${pages})
  if(EXISTS ${DIR}/i18n/fr.toml)
    list(APPEND names i18n/fr.toml)
  endif()
endif()
set(body "")
foreach(name IN LISTS names)
  file(READ ${DIR}/${name} hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR byte_len "${hex_len} / 2")
  zorv_hex_literals("${hex}" "        " literals)
  string(APPEND body "      {\"${name}\", std::string_view(\n${literals}        , ${byte_len})},\n")
endforeach()
set(content "// Generated at build time by tools/embed_manual.cmake. Do not edit.
#include \"manuel/manual_site.h\"

namespace zorv::Manual_site {

std::vector<std::pair<std::string_view, std::string_view>> embedded_manual() {
  return {
${body}  };
}

}  // namespace zorv::Manual_site
")
zorv_write_if_changed(${OUT} "${content}")
