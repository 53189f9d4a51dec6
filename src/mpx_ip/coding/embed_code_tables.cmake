# cmake -DIN=<code_tables.txt> -DOUT=<file.cpp> -P embed_code_tables.cmake
# Turns the code-length texts (one table per line, "#" lines skipped) into
# an array of string literals.
file(STRINGS ${IN} lines)
set(body "")
set(count 0)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^#")
    string(APPEND body "    \"${line}\",\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(NOT count EQUAL 256)
  message(FATAL_ERROR "${IN}: ${count} tables, not 256")
endif()
file(WRITE ${OUT}.new "// Generated from code_tables.txt by embed_code_tables.cmake.\n#include \"mpx_ip/coding/code_tables.h\"\n\nnamespace quillon {\n\nconst char* const kCodeLengthTexts[256] = {\n${body}};\n\n}  // namespace quillon\n")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
