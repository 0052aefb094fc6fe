#include "core/platform/large_memory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

bool AllZero(const unsigned char *data, size_t size)
{
    for (size_t k = 0; k < size; ++k)
        if (data[k] != 0)
            return false;
    return true;
}

// A mapping given back is handed out again for its size: whatever the last
// holder wrote, on any page, the next one must find zeros.
TEST(MappedMemoryTest, AMappingHandedOutAgainIsZeroWhereverItWasWritten)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t sizes[] = {1, page, 3 * page + 17, 200 * page + 5};
    for (size_t bytes : sizes) {
        SCOPED_TRACE(bytes);
        std::vector<unsigned char *> held;
        for (int round = 0; round < 3; ++round) {
            auto *data = static_cast<unsigned char *>(QRV_MapZeroed(bytes));
            ASSERT_NE(data, nullptr);
            EXPECT_TRUE(AllZero(data, bytes));
            // Some pages written whole, one byte on others, the last byte,
            // some pages never touched.
            for (size_t offset = 0; offset < bytes; offset += 3 * page)
                std::memset(data + offset, 0xA5, std::min(page, bytes - offset));
            for (size_t offset = page + 1; offset < bytes; offset += 7 * page)
                data[offset] = 1;
            data[bytes - 1] = 0x5A;
            QRV_UnmapZeroed(data, bytes);
        }
        // Several at once: those beyond the kept spares come fresh.
        for (int k = 0; k < 6; ++k) {
            auto *data = static_cast<unsigned char *>(QRV_MapZeroed(bytes));
            ASSERT_NE(data, nullptr);
            EXPECT_TRUE(AllZero(data, bytes));
            std::memset(data, 0x33, bytes);
            held.push_back(data);
        }
        for (unsigned char *data : held)
            QRV_UnmapZeroed(data, bytes);
        auto *again = static_cast<unsigned char *>(QRV_MapZeroed(bytes));
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(AllZero(again, bytes));
        QRV_UnmapZeroed(again, bytes);
    }
}

} // namespace
