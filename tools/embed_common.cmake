# What the embedding scripts share (included by them under `cmake -P`).

# The bytes of HEX (two hex digits a byte, as `file(READ … HEX)` gives them) as adjacent C
# string literals of 64 bytes each, one a line after INDENT, in OUT_VAR; an empty literal when
# there is no byte. Every byte becomes its own \xHH escape: an escape is always followed by
# another escape or by the end of the literal, so no hex digit can run into the next byte.
function(zorv_hex_literals hex indent out_var)
  string(LENGTH "${hex}" hex_len)
  set(body "")
  set(pos 0)
  while(pos LESS hex_len)
    string(SUBSTRING "${hex}" ${pos} 128 chunk)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" chunk "${chunk}")
    string(APPEND body "${indent}\"${chunk}\"\n")
    math(EXPR pos "${pos} + 128")
  endwhile()
  if(hex_len EQUAL 0)
    set(body "${indent}\"\"\n")
  endif()
  set(${out_var} "${body}" PARENT_SCOPE)
endfunction()

# Writes CONTENT to PATH unless the file already holds exactly it, so that an unchanged
# generated source does not rebuild its dependants.
function(zorv_write_if_changed path content)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${path} "${content}")
endfunction()
