# Third-party libraries from Debian's packages.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

find_library(SODIUM_LIB NAMES sodium REQUIRED)
find_library(JSONC_LIB NAMES json-c REQUIRED)
find_path(JSONC_INCLUDE json-c/json.h REQUIRED)
# ICU comes from its static archives (also on the host, so that no shared
# libicudata is pulled in) and without its 30 MB built-in data: a tiny empty
# common-data package of our own takes its place, and the collation data is
# loaded at run time from ICU's data directory, as on the appliance.
find_library(ICUUC_ARCHIVE NAMES libicuuc.a REQUIRED)
find_library(ICUI18N_ARCHIVE NAMES libicui18n.a REQUIRED)
add_library(vant_icu_data_stub STATIC ${CMAKE_CURRENT_LIST_DIR}/icu_data_stub.c)

add_library(vant_icu INTERFACE)
target_link_libraries(vant_icu INTERFACE
    ${ICUI18N_ARCHIVE} ${ICUUC_ARCHIVE} vant_icu_data_stub Threads::Threads ${CMAKE_DL_LIBS})
