// Little-endian fields of a byte image: every on-disk and on-wire number is
// read and written through these, never by copying a structure.
#pragma once
#include <cstdint>

uint16_t LoadLE16(const uint8_t *p);
uint32_t LoadLE32(const uint8_t *p);
uint64_t LoadLE64(const uint8_t *p);
void StoreLE16(uint8_t *p, uint16_t v);
void StoreLE32(uint8_t *p, uint32_t v);
void StoreLE64(uint8_t *p, uint64_t v);
