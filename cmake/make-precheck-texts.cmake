# Script mode (cmake -P): the pre-check's strings files of the test patch.
# Non-English texts come from Debian's ICU locale data: the locale bundles are
# taken out of the libicudata archive with icupkg and written as text by derb.
#   -DARCHIVE=libicudata.a -DAR=ar -DOBJCOPY=objcopy -DICUPKG=icupkg -DDERB=derb
#   -DPYTHON=python3 -DSCRIPT=make_precheck_texts.py -DENGLISH=strings -DLANGS=jpn=ja,rus=ru,ell=el
#   -DWORK=dir -DOUT=dir
file(REMOVE_RECURSE ${WORK} ${OUT})
file(MAKE_DIRECTORY ${WORK}/items ${WORK}/derb ${OUT}/enu)

function(run)
    execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${ARGN} failed (${rc}): ${err}")
    endif()
endfunction()

# The archive's one object holds the common data package (see make-icu-root-collation.cmake).
run(${AR} x ${ARCHIVE})
file(GLOB objects ${WORK}/*_dat.o)
get_filename_component(object ${objects} NAME)
string(REGEX REPLACE "_dat\\.o$" "" package ${object})
file(MAKE_DIRECTORY ${WORK}/full)
run(${OBJCOPY} -O binary --only-section=.rodata ${object} full/${package}.dat)

string(REPLACE "," ";" LANGS "${LANGS}")
# Locale bundles share their keys through pool.res and fall back to root.res.
set(items pool.res root.res)
set(bundles)
foreach(pair IN LISTS LANGS)
    string(REGEX REPLACE "^.*=" "" locale ${pair})
    list(APPEND items ${locale}.res)
    list(APPEND bundles ${locale}.res)
endforeach()
string(REPLACE ";" "\n" listing "${items}")
file(WRITE ${WORK}/items.txt "${listing}\n")
run(${ICUPKG} -x items.txt -d items full/${package}.dat)
run(${DERB} -s ${WORK}/items -d ${WORK}/derb ${bundles})
run(${PYTHON} ${SCRIPT} ${WORK}/derb ${OUT} ${LANGS})
file(COPY ${ENGLISH} DESTINATION ${OUT}/enu)
file(REMOVE_RECURSE ${WORK})
