# Configures the repository in fresh folders and reads the generated build
# files: the product's ravelo_updater links only the library named by
# RAVELO_UPDATER_LIBRARY and is not built without it, while the tests' own
# ravelo_updater links the stand-in.
#   cmake -DSOURCE_DIR=<repository> -P product_link_test.cmake
string(RANDOM LENGTH 8 _tag)
set(WORK /tmp/ravelo-link-${_tag})
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(_failures "")

function(configure name)
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK}/${name} -G Ninja ${ARGN}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "configure ${name} failed (${rc}):\n${out}\n${err}")
    endif()
    file(READ ${WORK}/${name}/build.ninja ninja)
    set(OUT "${out}" PARENT_SCOPE)
    set(NINJA "${ninja}" PARENT_SCOPE)
endfunction()

# The link statement of one program in build.ninja, up to the next blank line.
function(link_rule ninja program result)
    string(FIND "${ninja}" "build ${program}: CXX_EXECUTABLE_LINKER" at)
    if(at EQUAL -1)
        set(${result} "" PARENT_SCOPE)
        return()
    endif()
    string(SUBSTRING "${ninja}" ${at} -1 rest)
    string(FIND "${rest}" "\n\n" end)
    string(SUBSTRING "${rest}" 0 ${end} rule)
    set(${result} "${rule}" PARENT_SCOPE)
endfunction()

# Records text as a failure unless the condition (a list of if() arguments) holds.
macro(expect text)
    if(NOT (${ARGN}))
        list(APPEND _failures "${text}")
    endif()
endmacro()

# 1. No package library: no product program, and the configure says so.
configure(none -DVANT_TESTS=OFF -DRAVELO_UPDATER_LIBRARY=)
link_rule("${NINJA}" raveloupd/ravelo_updater rule)
expect("without the package library the product ravelo_updater is still built" NOT rule)
string(FIND "${OUT}" "ravelo_updater is not built" said)
expect("the configure does not say that ravelo_updater is not built" NOT said EQUAL -1)
string(FIND "${NINJA}" "standin" standin)
expect("the product build refers to the tests' stand-in" standin EQUAL -1)

# 2. A package library: the product links exactly that file.
file(WRITE ${WORK}/pkg/libraveloupdater.so "")
configure(real -DVANT_TESTS=OFF -DRAVELO_UPDATER_LIBRARY=${WORK}/pkg/libraveloupdater.so)
link_rule("${NINJA}" raveloupd/ravelo_updater rule)
expect("with the package library the product ravelo_updater is not built" rule)
string(FIND "${rule}" "${WORK}/pkg/libraveloupdater.so" linked)
expect("the product does not link the package library" NOT linked EQUAL -1)
string(FIND "${rule}" "standin" standin)
expect("the product links the tests' stand-in" standin EQUAL -1)

# 3. Tests on, no package library: only the tests' own program, on the stand-in.
configure(tests -DVANT_TESTS=ON -DRAVELO_UPDATER_LIBRARY=)
link_rule("${NINJA}" raveloupd/ravelo_updater rule)
expect("with the tests on, the product ravelo_updater is built on the stand-in" NOT rule)
link_rule("${NINJA}" tests/raveloupd/program/ravelo_updater rule)
string(FIND "${rule}" "standin/libraveloupdater.so" standin)
expect("the tests' ravelo_updater does not link the stand-in" NOT standin EQUAL -1)

file(REMOVE_RECURSE ${WORK})
if(_failures)
    list(JOIN _failures "\n  " text)
    message(FATAL_ERROR "ravelo_updater links:\n  ${text}")
endif()
message(STATUS "ravelo_updater links: as expected")
