# Script mode (cmake -P): builds a small ICU data package holding only what
# the root collator needs, taken from Debian's libicudata archive.
#   -DARCHIVE=libicudata.a -DAR=ar -DOBJCOPY=objcopy -DICUPKG=icupkg -DWORK=dir -DOUT=dir
# The package lands in OUT under ICU's own name for it (icudt72l.dat).
set(items coll/root.res coll/ucadata.icu)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/items ${OUT})

function(run)
    execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${ARGN} failed (${rc}): ${err}")
    endif()
endfunction()

# The archive holds one object whose read-only data is the whole common data
# package, named after it: icudt72l_dat.o holds icudt72l.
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

string(REPLACE ";" "\n" listing "${items}")
file(WRITE ${WORK}/items.txt "${listing}\n")
run(${ICUPKG} -x items.txt -d items full/${package}.dat)
file(REMOVE ${OUT}/${package}.dat)
run(${ICUPKG} -a items.txt -s items new ${OUT}/${package}.dat)
file(REMOVE_RECURSE ${WORK})
