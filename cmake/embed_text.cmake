# cmake -DINPUT=file -DOUTPUT=file.cpp -DNAMESPACE=ns -DSYMBOL=name -P embed_text.cmake
# Writes a C++ source that defines `const char SYMBOL[]` (the file's bytes, NUL-terminated) and
# `const std::size_t SYMBOL Size` in NAMESPACE. With -DMERGE_JSON=ON, INPUT names several files
# separated by "|", each one JSON object, and the text is one object with all their members.
if(MERGE_JSON)
  string(REPLACE "|" ";" inputs "${INPUT}")
  set(members "")
  foreach(input IN LISTS inputs)
    file(READ "${input}" text)
    string(REGEX REPLACE "^[ \t\r\n]*{" "" text "${text}")
    string(REGEX REPLACE "}[ \t\r\n]*$" "" text "${text}")
    string(STRIP "${text}" text)
    if(NOT text STREQUAL "")
      if(members STREQUAL "")
        set(members "${text}")
      else()
        string(APPEND members ",\n${text}")
      endif()
    endif()
  endforeach()
  file(WRITE "${OUTPUT}.json" "{\n${members}\n}\n")
  set(INPUT "${OUTPUT}.json")
endif()
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(([^,]*,){16})" "\\1\n  " bytes "${bytes}")
file(WRITE "${OUTPUT}.part"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <cstddef>\n"
  "namespace ${NAMESPACE} {\n"
  "extern const char ${SYMBOL}[];\n"
  "extern const std::size_t ${SYMBOL}Size;\n"
  "const char ${SYMBOL}[] = {\n  ${bytes}'\\0'};\n"
  "const std::size_t ${SYMBOL}Size = ${size};\n"
  "}\n")
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
