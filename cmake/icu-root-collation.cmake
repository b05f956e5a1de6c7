# Tests find ICU's root collation in a small data package built here from
# Debian's ICU data; they point ICU at it through ICU's own ICU_DATA.
# Defines the target vant_icu_root_collation and VANT_ICU_DATA_DIR.
find_library(ICUDATA_ARCHIVE NAMES libicudata.a REQUIRED)
find_program(ICUPKG icupkg PATHS /usr/sbin /usr/bin REQUIRED)

set(VANT_ICU_DATA_DIR ${CMAKE_BINARY_DIR}/icu-data)
set(VANT_ICU_DATA_STAMP ${CMAKE_BINARY_DIR}/icu-data.stamp)
add_custom_command(
    OUTPUT ${VANT_ICU_DATA_STAMP}
    COMMAND ${CMAKE_COMMAND}
        -DARCHIVE=${ICUDATA_ARCHIVE} -DAR=${CMAKE_AR} -DOBJCOPY=${CMAKE_OBJCOPY} -DICUPKG=${ICUPKG}
        -DWORK=${CMAKE_BINARY_DIR}/icu-data-work -DOUT=${VANT_ICU_DATA_DIR}
        -P ${CMAKE_CURRENT_LIST_DIR}/make-icu-root-collation.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${VANT_ICU_DATA_STAMP}
    DEPENDS ${ICUDATA_ARCHIVE} ${CMAKE_CURRENT_LIST_DIR}/make-icu-root-collation.cmake
            ${CMAKE_CURRENT_LIST_DIR}/icu-data-extract.cmake
    COMMENT "Building the ICU root collation data package"
    VERBATIM)
add_custom_target(vant_icu_root_collation ALL DEPENDS ${VANT_ICU_DATA_STAMP})

# A data directory with nothing in it: ICU finds no collation data there.
set(VANT_ICU_NO_DATA_DIR ${CMAKE_BINARY_DIR}/icu-no-data)
file(MAKE_DIRECTORY ${VANT_ICU_NO_DATA_DIR})
