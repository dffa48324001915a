# Node 20.19 or later and its npm, for the front end's build and the desktop
# end-to-end tests. The project's own copy in .tools/node comes first
# (scripts/install-deps.sh puts one there when the machine has no Node that
# new), then the machine's.
#
# Sets TORVEL_NODE, TORVEL_NPM (cache) and TORVEL_NODE_ENV: a command prefix
# that puts the chosen Node first on PATH, so that npm and the packages'
# scripts (which start through "env node") run on it and not on an older one.
set(TORVEL_NODE_MINIMUM 20.19)
set(TORVEL_LOCAL_TOOLS ${PROJECT_SOURCE_DIR}/.tools)

function(torvel_node_is_recent result path)
  execute_process(COMMAND ${path} --version OUTPUT_VARIABLE version RESULT_VARIABLE rc
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REGEX REPLACE "^v" "" version "${version}")
  if(NOT rc EQUAL 0 OR NOT version MATCHES "^[0-9]+\\.[0-9]+" OR version VERSION_LESS TORVEL_NODE_MINIMUM)
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

find_program(TORVEL_NODE node HINTS ${TORVEL_LOCAL_TOOLS}/node/bin VALIDATOR torvel_node_is_recent
             DOC "Node ${TORVEL_NODE_MINIMUM} or later")
if(TORVEL_NODE)
  get_filename_component(TORVEL_NODE_DIR ${TORVEL_NODE} DIRECTORY)
  find_program(TORVEL_NPM npm HINTS ${TORVEL_NODE_DIR} DOC "npm of the chosen Node")
  set(TORVEL_NODE_ENV ${CMAKE_COMMAND} -E env --modify PATH=path_list_prepend:${TORVEL_NODE_DIR})
  message(STATUS "Node: ${TORVEL_NODE}, npm: ${TORVEL_NPM}")
else()
  set(TORVEL_NODE_ENV)
  message(STATUS "No Node ${TORVEL_NODE_MINIMUM} or later found: run scripts/install-deps.sh")
endif()
