# Writes a C++ source holding the front-end files as byte arrays.
set(files
  "index.html|${WEB_DIR}/index.html"
  "normalize.css|${WEB_DIR}/node_modules/normalize.css/normalize.css"
  "build/bundle.css|${WEB_DIR}/build/bundle.css"
  "build/bundle.js|${WEB_DIR}/build/bundle.js"
  "build/bundle.js.map|${WEB_DIR}/build/bundle.js.map"
  "favicon.png|${WEB_DIR}/../assets/favicon.png")

set(out "// Generated from web/ by cmake/embed.cmake.\n#include \"server/embedded.h\"\n\nnamespace vorlen {\nnamespace {\n")
set(table "")
set(index 0)
foreach(entry IN LISTS files)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 path)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "Missing front-end file ${path}: build web/ first")
  endif()
  file(READ "${path}" hex HEX)
  file(SIZE "${path}" size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND out "const char file${index}[] = {${bytes} 0};\n")
  string(APPEND table "    {\"${name}\", std::string_view(file${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND out "} // namespace\n\nconst EmbeddedFile kEmbeddedFiles[] = {\n${table}};\nconst std::size_t kEmbeddedFileCount = ${index};\n\n} // namespace vorlen\n")
file(WRITE "${OUTPUT}.tmp" "${out}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
