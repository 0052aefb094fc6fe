#include "store/enum_block.h"

#include <cstring>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <unordered_set>

#include "core/platform/fork_guard.h"

static_assert(std::is_trivially_copyable_v<EnumBlock> && std::is_standard_layout_v<EnumBlock> &&
                  std::is_trivially_default_constructible_v<EnumBlock>,
              "copied, cleared and compared as the bytes of the records that hold it");

namespace {

const char g_zeros[kEnumBlockSize] = {};

// Every distinct block met, for the life of the process: a descriptor copied
// by its bytes may point at any of them at any time. Only the blocks of the
// enum fields of the tables opened (and of damaged descriptors) are ever
// here.
std::mutex g_blocks_mutex;
std::unordered_set<std::string_view> *g_blocks = new std::unordered_set<std::string_view>;
// A child forked while another thread interned a block finds the lock free.
const bool g_blocks_guarded = QRV_GuardAcrossFork(g_blocks_mutex);

}  // namespace

const char *EnumBlock::data() const
{
    return block_ != nullptr ? block_ : g_zeros;
}

void EnumBlock::Set(const void *bytes)
{
    const std::string_view wanted(static_cast<const char *>(bytes), kEnumBlockSize);
    // Decoding a descriptor again gives the block it had: nothing to look up.
    if (block_ != nullptr && std::memcmp(block_, bytes, kEnumBlockSize) == 0)
        return;
    if (std::memcmp(bytes, g_zeros, kEnumBlockSize) == 0) {
        block_ = nullptr;
        return;
    }
    std::lock_guard<std::mutex> guard(g_blocks_mutex);
    auto found = g_blocks->find(wanted);
    if (found == g_blocks->end()) {
        char *copy = new char[kEnumBlockSize];
        std::memcpy(copy, bytes, kEnumBlockSize);
        found = g_blocks->insert(std::string_view(copy, kEnumBlockSize)).first;
    }
    block_ = found->data();
}
