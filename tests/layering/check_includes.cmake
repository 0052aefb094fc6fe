# Keeps the engine's layers in their order, lowest first:
#
#   core/platform < core < store < sql < index
#     < catalog and security (the models: catalog rows, system tables, rights,
#       lock and access tables, the database list)
#     < exec (queries, DML, transactions)
#     < statements (the handlers of DDL and of users, rights and databases)
#     < net, script, ai, bio < api
#
# A file of a layer that includes a header of a layer above it fails the
# check, named with the header. A lower layer reaches upwards only through
# its hooks header (core/hooks.h, store/store_hooks.h, sql/query_hooks.h,
# security/security_hooks.h, exec/network_entries.h), filled from above.
#
#   cmake -DSOURCE_DIR=<repository> -P check_includes.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(ENGINE ${SOURCE_DIR}/engine)
# The engine's top folders: a quoted include that starts with one of them
# names an engine header.
set(LAYER_FOLDERS core store index sql exec catalog security statements net script ai bio api)
list(JOIN LAYER_FOLDERS "|" LAYER_ALTERNATIVES)

set(offenders "")
set(checked 0)

# Every file under engine/<folder> (but not under engine/<skipped>) may include
# only engine headers that match the regular expression allowed.
function(check_layer folder skipped allowed)
  file(GLOB_RECURSE files ${ENGINE}/${folder}/*.h ${ENGINE}/${folder}/*.cpp)
  foreach(file IN LISTS files)
    file(RELATIVE_PATH relative ${ENGINE} ${file})
    if(skipped AND relative MATCHES "^${skipped}/")
      continue()
    endif()
    math(EXPR checked "${checked} + 1")
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "[<\"]([^>\"]+)[>\"]")
        continue()
      endif()
      set(header "${CMAKE_MATCH_1}")
      # An angle include is the engine's only when the engine has that file
      # (<net/if.h> is the system's); a quoted one also when it climbs.
      set(engine_header FALSE)
      if(EXISTS ${ENGINE}/${header})
        set(engine_header TRUE)
      elseif(line MATCHES "\"" AND (header MATCHES "^(${LAYER_ALTERNATIVES})/" OR header MATCHES "\\.\\."))
        set(engine_header TRUE)
      endif()
      if(engine_header AND NOT header MATCHES "${allowed}")
        list(APPEND offenders "engine/${relative} includes ${header}")
      endif()
    endforeach()
  endforeach()
  set(offenders "${offenders}" PARENT_SCOPE)
  set(checked ${checked} PARENT_SCOPE)
endfunction()

set(BELOW_MODELS "core|store|sql|index")
set(BELOW_EXEC "${BELOW_MODELS}|catalog|security")
set(BELOW_STATEMENTS "${BELOW_EXEC}|exec")
set(BELOW_SERVICES "${BELOW_STATEMENTS}|statements")

check_layer(core/platform "" "^core/platform/")
check_layer(core core/platform "^core/")
check_layer(store "" "^(core|store)/")
check_layer(sql "" "^(core|store|sql)/")
check_layer(index "" "^(core|store|sql|index)/")
# The models of catalog and security sit side by side below the executor.
foreach(model catalog security)
  check_layer(${model} "" "^(${BELOW_EXEC})/")
endforeach()
check_layer(exec "" "^(${BELOW_STATEMENTS})/")
# The statement handlers reach the network, AI, script, bio and api layers
# only through the slots those fill (exec/network_entries.h, statements/router.h's
# AI statement slots, security/network_hooks.h, core/hooks.h).
check_layer(statements "" "^(${BELOW_SERVICES})/")
# Net, AI and bio share a layer; the script layer sits beside them and
# reaches none of them.
foreach(service net ai bio)
  check_layer(${service} "" "^(${BELOW_SERVICES}|net|ai|bio)/")
endforeach()
check_layer(script "" "^(${BELOW_SERVICES}|script)/")
check_layer(api "" "^(${BELOW_SERVICES}|net|script|ai|bio|api)/")

if(checked EQUAL 0)
  message(FATAL_ERROR "no files found under ${ENGINE}")
endif()
if(offenders)
  list(JOIN offenders "\n  " text)
  message(FATAL_ERROR "A lower layer includes a higher one:\n  ${text}")
endif()
message(STATUS "${checked} engine files include only their own layer and those below")
