/*
 * Recycles image records through one mutex-guarded free list shared by all callers, allocating a
 * page only when the list is empty.
 */
#include "host_element.h"

#include <windows.h>

#include <mutex>
#include <new>

namespace gb {
namespace {

// Free image records, from pages of 64 KiB that are never given back.
std::mutex& pages_mutex() {
    static std::mutex m;
    return m;
}
std::vector<ImageRecord*>& free_records() {
    static std::vector<ImageRecord*> free;
    return free;
}

}  // namespace

ImageRecord* take_image_record() {
    std::lock_guard lock(pages_mutex());
    std::vector<ImageRecord*>& free = free_records();
    if (free.empty()) {
        constexpr size_t page = 64 * 1024;
        void* p = VirtualAlloc(nullptr, page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        if (!p) throw std::bad_alloc();
        // Pushed from the last index down, so that back() hands out the page's lowest address
        // first.
        for (size_t i = page / sizeof(ImageRecord); i-- > 0;) free.push_back(static_cast<ImageRecord*>(p) + i);
    }
    ImageRecord* r = free.back();
    free.pop_back();
    return new (r) ImageRecord;
}

// Give each record back once only: listed twice, it would be handed to two takers.
void give_image_record(ImageRecord* r) {
    std::lock_guard lock(pages_mutex());
    free_records().push_back(r);
}

}  // namespace gb
