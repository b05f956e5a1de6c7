/*
 * ICU's common-data entry point as an empty package: ICU is linked without its
 * built-in data, so it looks for the data it needs (the root collation) in
 * its data directory at run time.
 *
 * Layout: the 32-byte header of an ICU data file (header size, the two magic
 * bytes 0xda 0x27, the UDataInfo of a "CmnD" common-data package, padding),
 * then the package's table of contents with a count of 0.
 */
#include <stddef.h>
#include <stdint.h>

#include <unicode/udata.h>

typedef struct {
    uint16_t headerSize;
    uint8_t magic1;
    uint8_t magic2;
    UDataInfo info;
    uint8_t padding[8];
    uint32_t count;
    uint32_t reserved;
} VantIcuEmptyPackage;

_Static_assert(sizeof(UDataInfo) == 20, "UDataInfo of 20 bytes");
_Static_assert(offsetof(VantIcuEmptyPackage, count) == 32, "data header of 32 bytes");

/* U_ICUDATA_ENTRY_POINT names the symbol of this ICU version: icudt72_dat. */
const VantIcuEmptyPackage U_ICUDATA_ENTRY_POINT = {
    32,
    0xda,
    0x27,
    {
        sizeof(UDataInfo),
        0,
        U_IS_BIG_ENDIAN,
        U_CHARSET_FAMILY,
        sizeof(UChar),
        0,
        {'C', 'm', 'n', 'D'},
        {1, 0, 0, 0},
        {0, 0, 0, 0},
    },
    {0},
    0,
    0,
};
