# The pool every link runs in (CMAKE_JOB_POOL_LINK orv_link), sized when the build is configured.
#
# By hand: ORV_LINK_JOBS, the cache variable (-DORV_LINK_JOBS=N) or, while that is empty, the
# environment variable of the configure; a whole number of 1 or more, anything else fails the
# configure. Otherwise by the memory available: the largest link (app_tests, with its debug
# sections) peaks at 2.4 GB resident (/usr/bin/time -v), so one link per 3 GB available, which
# leaves room for the compiles beside it; at least one, at most one per core the configure may run
# on (its CPU affinity, as nproc counts them, not every core of the machine).
set(ORV_LINK_JOBS "" CACHE STRING
  "Links at once (empty: the environment's ORV_LINK_JOBS, else one per 3 GB of memory available at configure time)")

if(NOT ORV_LINK_JOBS STREQUAL "")
  set(orv_link_jobs "${ORV_LINK_JOBS}")
  set(orv_link_jobs_from "as a cache variable (-DORV_LINK_JOBS)")
elseif(DEFINED ENV{ORV_LINK_JOBS} AND NOT "$ENV{ORV_LINK_JOBS}" STREQUAL "")
  set(orv_link_jobs "$ENV{ORV_LINK_JOBS}")
  set(orv_link_jobs_from "in the environment")
else()
  set(orv_link_jobs "")
endif()

if(NOT orv_link_jobs STREQUAL "")
  if(NOT orv_link_jobs MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "ORV_LINK_JOBS is \"${orv_link_jobs}\" ${orv_link_jobs_from}: it must be the number "
      "of links at once, a whole number of 1 or more, or empty for one link per 3 GB of "
      "memory available.")
  endif()
  set(ORV_LINK_POOL ${orv_link_jobs})
  message(STATUS "Link pool: ${ORV_LINK_POOL} at once (ORV_LINK_JOBS)")
else()
  # The cores this process may run on: its affinity list, e.g. "0-3,8,10-11".
  set(orv_cores 0)
  if(EXISTS /proc/self/status)
    file(STRINGS /proc/self/status orv_allowed REGEX "^Cpus_allowed_list:")
    string(REGEX REPLACE "^Cpus_allowed_list:[ \t]*" "" orv_allowed "${orv_allowed}")
    string(REPLACE "," ";" orv_allowed "${orv_allowed}")
    foreach(range IN LISTS orv_allowed)
      if(range MATCHES "^([0-9]+)-([0-9]+)$")
        math(EXPR orv_cores "${orv_cores} + ${CMAKE_MATCH_2} - ${CMAKE_MATCH_1} + 1")
      elseif(range MATCHES "^[0-9]+$")
        math(EXPR orv_cores "${orv_cores} + 1")
      endif()
    endforeach()
  endif()
  if(orv_cores LESS 1)
    cmake_host_system_information(RESULT orv_cores QUERY NUMBER_OF_LOGICAL_CORES)
  endif()
  set(orv_available_kb 0)
  if(EXISTS /proc/meminfo)
    file(STRINGS /proc/meminfo orv_meminfo_available REGEX "^MemAvailable:")
    if(orv_meminfo_available MATCHES "([0-9]+) kB")
      set(orv_available_kb ${CMAKE_MATCH_1})
    endif()
  endif()
  math(EXPR ORV_LINK_POOL "${orv_available_kb} / 3000000")
  if(ORV_LINK_POOL GREATER orv_cores)
    set(ORV_LINK_POOL ${orv_cores})
  endif()
  if(ORV_LINK_POOL LESS 1)
    set(ORV_LINK_POOL 1)
  endif()
  math(EXPR orv_available_mb "${orv_available_kb} / 1024")
  if(orv_cores EQUAL 1)
    set(orv_cores_text "1 core")
  else()
    set(orv_cores_text "${orv_cores} cores")
  endif()
  message(STATUS
    "Link pool: ${ORV_LINK_POOL} at once (${orv_available_mb} MB available, ${orv_cores_text} the build may use)")
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS orv_link=${ORV_LINK_POOL})
set(CMAKE_JOB_POOL_LINK orv_link)
