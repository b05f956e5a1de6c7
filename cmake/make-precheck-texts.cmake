# Script mode (cmake -P): the pre-check's strings files of the test patch.
# Non-English texts come from Debian's ICU locale data: the locale bundles are
# taken out of the libicudata archive with icupkg and written as text by derb.
#   -DARCHIVE=libicudata.a -DAR=ar -DOBJCOPY=objcopy -DICUPKG=icupkg -DDERB=derb
#   -DPYTHON=python3 -DSCRIPT=make_precheck_texts.py -DENGLISH=strings -DLANGS=jpn=ja,rus=ru,ell=el
#   -DWORK=dir -DOUT=dir
file(REMOVE_RECURSE ${WORK} ${OUT})
file(MAKE_DIRECTORY ${WORK}/items ${WORK}/derb ${OUT}/enu)

include(${CMAKE_CURRENT_LIST_DIR}/icu-data-extract.cmake)
vant_icu_full_package(package)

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
