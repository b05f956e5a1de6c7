// Union of two SzLists: adds to the first list the items of the second that
// it lacks, in place or into a new list.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "list_internal.h"
#include "vant/core/log.h"
#include "vant/core/unicode.h"

namespace {
const char kFile[] = "list_or";

// Find by the sort type of the list that is searched.
int FindByType(const SzList *list, int sortType, const char *text)
{
    return sortType == SZLIST_SORT_NOCASE ? VLIBCSzListCaseFind(list, text) : VLIBCSzListFind(list, text);
}

int Compare(int sortType, const char *a, const char *b)
{
    return sortType == SZLIST_SORT_NOCASE ? VLIBCUnicodeUTF8StrCaseCmp(a, b) : strcmp(a, b);
}

// Handles one union. Run picks one of four strategies from the two sort labels. Every append goes
// through Result(), which is the new list in new mode and the caller's first list otherwise.
class Merger {
  public:
    Merger(SzList **first, const SzList *second, bool makeNew) : first_(first), second_(second), new_(makeNew) {}

    SzList *Run();

  private:
    // The list that receives the items.
    SzList *&Result() { return new_ ? result_ : *first_; }
    // Push gets the address of result_ or of *first_, so when growth moves the block, that pointer
    // is updated where it lives.
    bool Append(const char *text) { return VLIBCSzListPush(&Result(), text) >= 0; }
    bool AppendNonEmpty(const SzList *from);

    bool BothUnsorted();
    bool FirstUnsortedSecondSorted();
    bool FirstSortedSecondUnsorted();
    bool BothSorted();

    SzList **first_;
    const SzList *second_;
    bool new_;
    SzList *result_ = nullptr;
};

bool Merger::AppendNonEmpty(const SzList *from)
{
    for (int i = 0; i < from->count; ++i)
        if (!SzListItemIsEmpty(from, i) && !Append(from->items[i]))
            return false;
    return true;
}

bool Merger::BothUnsorted()
{
    if (new_ && !AppendNonEmpty(*first_))
        return false;
    // In place the first list is the result, so an item appended earlier counts as present.
    for (int j = 0; j < second_->count; ++j) {
        if (SzListItemIsEmpty(second_, j))
            continue;
        const char *text = second_->items[j];
        if (VLIBCSzListFind(*first_, text) < 0 && !Append(text))
            return false;
    }
    return true;
}

bool Merger::FirstUnsortedSecondSorted()
{
    // This is counted before the appends. In place, the second list's items land after the first
    // list's own items, and they must not be checked or removed.
    int firstCount = (*first_)->count;
    if (!AppendNonEmpty(second_))
        return false;
    if (new_) {
        for (int i = 0; i < firstCount; ++i) {
            const SzList *first = *first_;
            if (!SzListItemIsEmpty(first, i) && FindByType(second_, second_->sortType, first->items[i]) < 0 &&
                !Append(first->items[i]))
                return false;
        }
        return true;
    }
    // In place: drop the first list's own copies of what the second list holds.
    for (int i = firstCount - 1; i >= 0; --i) {
        SzList *first = *first_;
        // Walking downward means a removal only shifts items that were already checked or appended
        // from the second list. Example: first {x,b} and second {a,b} give {x,b,a,b}; then index 1
        // goes, leaving {x,a,b}.
        if (!SzListItemIsEmpty(first, i) && FindByType(second_, second_->sortType, first->items[i]) >= 0)
            VLIBCSzListRemove(first, i);
    }
    return true;
}

bool Merger::FirstSortedSecondUnsorted()
{
    // The label is saved before the in-place label is cleared, because the lookups and the final
    // re-sort use it. It is cleared because sorting only happens on an unsorted list, and a sorted
    // list would place each push by search.
    int sortType = (*first_)->sortType;
    if (new_) {
        if (!AppendNonEmpty(*first_))
            return false;
    } else {
        (*first_)->sortType = SZLIST_UNSORTED;
    }
    // A failed append stops the loop but not the re-sort below, so the first list gets its label
    // back either way.
    bool ok = true;
    for (int j = 0; ok && j < second_->count; ++j) {
        if (SzListItemIsEmpty(second_, j))
            continue;
        const char *text = second_->items[j];
        // The result is unsorted here, so this is a linear search.
        if (FindByType(Result(), sortType, text) < 0)
            ok = Append(text);
    }
    if (!new_)
        VLIBCSzListSort(*first_, sortType);
    return ok;
}

// Walks both lists in step. In new mode the smaller item of each pair is appended, and equal items
// are appended once. In place, only the second list's missing items are appended at the end, and
// the final sort orders them. Example: {a,c} with {b,c,d} in place appends b and d, giving
// {a,c,b,d}, which sorts to {a,b,c,d}.
bool Merger::BothSorted()
{
    int sortType = (*first_)->sortType;
    int firstCount = (*first_)->count;
    if (!new_)
        (*first_)->sortType = SZLIST_UNSORTED;
    int i = 0, j = 0;
    bool ok = true;
    while (ok && i < firstCount && j < second_->count) {
        // Re-read on every pass, since an in-place append can move the block.
        const char *a = (*first_)->items[i];
        const char *b = second_->items[j];
        int c = Compare(sortType, a, b);
        if (sortType == SZLIST_SORT_NOCASE && c == -2) {
            ok = false;
        } else if (c < 0) {
            ok = !new_ || Append(a);
            ++i;
        } else if (c > 0) {
            ok = Append(b);
            ++j;
        } else {
            ok = !new_ || Append(a);
            ++i;
            ++j;
        }
    }
    // In place, the first list's remaining items are already there, so only new mode copies them.
    for (; ok && new_ && i < firstCount; ++i)
        ok = Append((*first_)->items[i]);
    // Whatever is left of the second list sorts after every item of the first, so it is appended
    // without checks.
    for (; ok && j < second_->count; ++j)
        ok = Append(second_->items[j]);
    VLIBCSzListSort(Result(), sortType);
    return ok;
}

SzList *Merger::Run()
{
    if (new_) {
        // The new list's size is the bytes both lists use, each one's size minus its free space. A
        // sum over INT_MAX cannot be passed to the int-sized allocation.
        size_t used =
            static_cast<size_t>((*first_)->size - (*first_)->free) + static_cast<size_t>(second_->size - second_->free);
        if (used > INT_MAX) {
            VANT_ERR_SET(VERR_NO_MEMORY);
            return nullptr;
        }
        result_ = VLIBCSzListAlloc(static_cast<int>(used));
        if (!result_)
            return nullptr;
    } else {
        VLIBCSzListCompact(*first_);
    }

    int firstType = (*first_)->sortType;
    int secondType = second_->sortType;
    bool ok;
    if (firstType == SZLIST_UNSORTED && secondType == SZLIST_UNSORTED)
        ok = BothUnsorted();
    else if (firstType == SZLIST_UNSORTED)
        ok = FirstUnsortedSecondSorted();
    else if (secondType == SZLIST_UNSORTED)
        ok = FirstSortedSecondUnsorted();
    else
        ok = BothSorted();

    // In place, items appended before the failure stay in the first list; only a new list is
    // freed.
    if (!ok) {
        VLIBCSzListFree(result_);
        result_ = nullptr;
        return nullptr;
    }
    return Result();
}
}  // namespace

SzList *VLIBCSzListOr(SzList **list, const SzList *second, int flags)
{
    if (!list || !*list || !second) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return nullptr;
    }
    // Two sorted lists must carry the same label; an unsorted list pairs with either.
    if ((*list)->sortType != SZLIST_UNSORTED && second->sortType != SZLIST_UNSORTED &&
        (*list)->sortType != second->sortType) {
        VANT_ERR_SET(VERR_BAD_PARAM);
        return nullptr;
    }
    bool makeNew = (flags & SZLIST_OR_NEW) != 0;
    // Or of a list with itself in place: work from a copy, since the block may move.
    SzListPtr copy;
    if (second == *list && !makeNew) {
        // The copy is rebuilt at the same size, and copy owns it until the function returns, after
        // the merge has finished with it.
        copy.reset(VLIBISzListRebuild(second, static_cast<size_t>(second->size)));
        if (!copy) {
            VANT_ERR_SET(VERR_NO_MEMORY);
            return nullptr;
        }
        second = copy.get();
    }
    return Merger(list, second, makeNew).Run();
}
