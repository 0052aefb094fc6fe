// The extractor's growable minutia list and result record.
#include "bio/fingerprint/fpx_minutiae.h"

#include <cstdlib>

// Keeps minutiae in one heap array that doubles when full, and frees it with the list and record
// that own it; a new list has no array, which realloc accepts as null on the first append.
fpx_minutia_list *fpx_minutia_list_create() {
    auto *l = static_cast<fpx_minutia_list *>(std::malloc(sizeof(fpx_minutia_list)));
    l->items = nullptr;
    l->count = 0;
    l->capacity = 0;
    return l;
}

void fpx_minutia_list_append(fpx_minutia_list *list, fpx_minutia m) {
    if (list->count == list->capacity) {
        int32_t cap = list->capacity == 0 ? 16 : list->capacity * 2;
        list->items = static_cast<fpx_minutia *>(std::realloc(list->items, size_t(cap) * sizeof(fpx_minutia)));
        list->capacity = cap;
    }
    list->items[list->count++] = m;
}

void fpx_minutia_list_free(fpx_minutia_list *list) {
    if (!list) return;
    std::free(list->items);
    std::free(list);
}

// The record owns its list, so pointers to it die here.
void fpx_features_free(fpx_features *features) {
    if (!features) return;
    fpx_minutia_list_free(features->minutiae);
    std::free(features);
}

bool fpx_diag_enabled() { return std::getenv("FPX_DIAG") != nullptr; }
