# Script mode (cmake -P): builds a small ICU data package holding only what
# the root collator needs, taken from Debian's libicudata archive.
#   -DARCHIVE=libicudata.a -DAR=ar -DOBJCOPY=objcopy -DICUPKG=icupkg -DWORK=dir -DOUT=dir
# The package lands in OUT under ICU's own name for it (icudt72l.dat).
set(items coll/root.res coll/ucadata.icu)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/items ${OUT})

include(${CMAKE_CURRENT_LIST_DIR}/icu-data-extract.cmake)
vant_icu_full_package(package)

string(REPLACE ";" "\n" listing "${items}")
file(WRITE ${WORK}/items.txt "${listing}\n")
run(${ICUPKG} -x items.txt -d items full/${package}.dat)
file(REMOVE ${OUT}/${package}.dat)
run(${ICUPKG} -a items.txt -s items new ${OUT}/${package}.dat)
file(REMOVE_RECURSE ${WORK})
