// The one owner type of the platform library's allocated records and lists:
// a unique_ptr that releases through the record's own free function.
#pragma once

#include <cstdlib>
#include <memory>

namespace vant::platform {

template <typename T, void (*Release)(T *)>
struct ReleaseWith {
    void operator()(T *p) const { Release(p); }
};
template <typename T, void (*Release)(T *)>
using Owner = std::unique_ptr<T, ReleaseWith<T, Release>>;

template <typename T>
void FreeBlock(T *p)
{
    free(p);
}
// A block from malloc or calloc (an SzList is one such block).
template <typename T>
using MallocOwner = Owner<T, FreeBlock<T>>;

// Frees every record of a chain linked through pNext; NULL accepted.
template <typename T>
void FreeChain(T *head)
{
    while (head != nullptr) {
        T *next = head->pNext;
        free(head);
        head = next;
    }
}

// Calls fn with the address of the owned pointer, for functions that may move
// the block (the SzList writers), and keeps whatever block they leave.
template <typename T, typename D, typename Fn>
auto Update(std::unique_ptr<T, D> &owner, Fn fn)
{
    T *p = owner.release();
    auto result = fn(&p);
    owner.reset(p);
    return result;
}

}  // namespace vant::platform
