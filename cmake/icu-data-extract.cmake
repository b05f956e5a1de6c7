# Shared by the script-mode builders of ICU data (cmake -P): runs a command in
# WORK and takes Debian's common data package out of the libicudata archive.

function(run)
    execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${ARGN} failed (${rc}): ${err}")
    endif()
endfunction()

# The archive holds one object whose read-only data is the whole common data
# package, named after it: icudt72l_dat.o holds icudt72l. Writes it to
# WORK/full/<package>.dat and sets the package's name in out_var.
function(vant_icu_full_package out_var)
    run(${AR} x ${ARCHIVE})
    file(GLOB objects ${WORK}/*_dat.o)
    list(LENGTH objects n)
    if(NOT n EQUAL 1)
        message(FATAL_ERROR "expected one *_dat.o in ${ARCHIVE}, found: ${objects}")
    endif()
    get_filename_component(object ${objects} NAME)
    string(REGEX REPLACE "_dat\\.o$" "" package ${object})
    file(MAKE_DIRECTORY ${WORK}/full)
    run(${OBJCOPY} -O binary --only-section=.rodata ${object} full/${package}.dat)
    set(${out_var} ${package} PARENT_SCOPE)
endfunction()
