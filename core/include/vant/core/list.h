// SzList: a growable list of strings kept in one malloc'd block.
//
// Layout of the block: this header, the item pointer array growing upwards
// from the header, and the texts packed downwards from the block's end. The
// block's last byte is a NUL, the text of every empty item (`emptyMarker`).
// One free() releases a list. Functions that may enlarge it take the address
// of the caller's pointer and replace it when the block moves.
#pragma once

enum : int {
    SZLIST_UNSORTED = 0,
    SZLIST_SORT_CASE = 1,     // sorted by strcmp
    SZLIST_SORT_NOCASE = 16,  // sorted by VLIBCUnicodeUTF8StrCaseCmp
};

// VLIBCSzListOr flag: build a new list instead of growing the first one.
enum : int { SZLIST_OR_NEW = 0x1000 };

struct SzList {
    int size;           // bytes of the whole block
    int count;          // number of items
    int free;           // bytes between the end of the item array and textLow
    int sortType;       // SZLIST_UNSORTED, SZLIST_SORT_CASE or SZLIST_SORT_NOCASE
    char *textLow;      // lowest text byte in use (block end while no text is stored)
    char *emptyMarker;  // the block's last byte, a NUL: the text of an empty item
    char *items[];      // count text pointers into the block
};

SzList *VLIBCSzListAlloc(int size);
void VLIBCSzListFree(SzList *list);
SzList *VLIBCSzListExpand(SzList *list);

int VLIBCSzListInsert(SzList **list, int index, const char *text);
int VLIBCSzListPush(SzList **list, const char *text);
int VLIBCSzListUnshift(SzList **list, const char *text);

const char *VLIBCSzListRemove(SzList *list, int index);
const char *VLIBCSzListShift(SzList *list);
const char *VLIBCSzListPop(SzList *list);
void VLIBCSzListRemoveAll(SzList *list);

const char *VLIBCSzListGet(const SzList *list, int index);
int VLIBCSzListFind(const SzList *list, const char *text);
int VLIBCSzListCaseFind(const SzList *list, const char *text);
int VLIBCSzListBinarySearch(const SzList *list, int high, int low, const char *text, int caseFlag);

SzList *VLIBCSzListSort(SzList *list, int sortType);
int VLIBCSzListCompact(SzList *list);
int VLIBCSzListDump2Str(const SzList *list, const char *separator, char *buffer, int length);
SzList *VLIBCSzListOr(SzList **list, const SzList *second, int flags);

// qsort comparators over item pointers (arguments are char *const *).
int VLIBISzListCmp(const void *a, const void *b);
int VLIBISzListCaseCmp(const void *a, const void *b);
