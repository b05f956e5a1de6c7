# Third-party libraries from Debian's packages.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

find_library(SODIUM_LIB NAMES sodium REQUIRED)
find_library(JSONC_LIB NAMES json-c REQUIRED)
find_path(JSONC_INCLUDE json-c/json.h REQUIRED)
find_library(ICUUC_LIB NAMES icuuc REQUIRED)
find_library(ICUI18N_LIB NAMES icui18n REQUIRED)

# ICU is linked without its built-in data: the collation data is loaded at
# run time from ICU's data directory, as on the appliance.
add_library(vant_icu INTERFACE)
target_link_libraries(vant_icu INTERFACE ${ICUI18N_LIB} ${ICUUC_LIB} Threads::Threads ${CMAKE_DL_LIBS})
