#include "exec/select_scan.h"

#include <cstring>
#include <new>

#include "core/platform/files.h"
#include "store/open_table.h"
#include "store/record_read.h"
#include "store/table_object.h"

namespace {

// A quarter megabyte a refill: the per-read costs of the system (a seek, the
// header check, the call itself) vanish beside the bytes, and the window
// still stays in the processor's cache while the scan reads it.
constexpr int64_t kScanWindowBytes = 1 << 18;

// Readable bytes after the last record of the window.
constexpr int64_t kSlack = 8;

// Windows of finished scans, kept for the thread's next ones (a join has a
// window per level, so a few).
constexpr size_t kSpareWindows = 4;
thread_local std::unique_ptr<char[]> t_spare[kSpareWindows];

std::unique_ptr<char[]> TakeWindowBuffer()
{
    for (std::unique_ptr<char[]> &spare : t_spare)
        if (spare != nullptr)
            return std::move(spare);
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<size_t>(kScanWindowBytes + kSlack)]);
    if (buffer != nullptr)
        std::memset(buffer.get() + kScanWindowBytes, 0, static_cast<size_t>(kSlack));
    return buffer;
}

void GiveWindowBuffer(std::unique_ptr<char[]> buffer)
{
    for (std::unique_ptr<char[]> &spare : t_spare)
        if (spare == nullptr) {
            spare = std::move(buffer);
            return;
        }
}

}  // namespace

ScanWindow::ScanWindow(TABLEOBJECT *table) : table_(table)
{
    if (table_ != nullptr && table_->file != nullptr && !table_->remote)
        length_ = table_->RecordLength();
}

ScanWindow::~ScanWindow()
{
    if (buffer_ != nullptr)
        GiveWindowBuffer(std::move(buffer_));
}

bool ScanWindow::Fill(int64_t n)
{
    first_ = 0;
    last_ = 0;
    if (length_ < 1 || length_ > kScanWindowBytes)
        return false;
    // The header as the file has it now: the same check the table's own
    // window makes before each refill.
    if (ReloadTableHeader(table_) < 0 || table_->RecordLength() != length_)
        return false;
    const int64_t count = table_->RecordCount();
    if (n < 1 || n > count)
        return false;
    int64_t records = kScanWindowBytes / length_;
    if (count - n + 1 < records)
        records = count - n + 1;
    const int64_t bytes = records * length_;
    if (buffer_ == nullptr)
        buffer_ = TakeWindowBuffer();
    if (buffer_ == nullptr)
        return false;
    // One positioned read of the whole window; the stream is then left after
    // it, where the table's own window leaves it.
    const int64_t offset = table_->RecordOffset(n);
    int64_t got = QRV_ReadAt(table_->file, offset, buffer_.get(), static_cast<int32_t>(bytes));
    if (got > 0 && QRV_SeekFile(table_->file, offset + got, 0) < 0)
        got = 0;
    // A file cut short since the count was read yields the records it still has.
    const int64_t whole = got > 0 ? got / length_ : 0;
    if (whole < 1)
        return false;
    first_ = n;
    last_ = n + whole - 1;
    return true;
}

const char *ScanWindow::Refill(int64_t n)
{
    if (!Fill(n))
        return nullptr;
    return buffer_.get() + (n - first_) * length_;
}

bool ScanWindow::Load(TABLEOBJECT *table, int64_t n, const char *image)
{
    const int64_t length = table->RecordLength();
    if (table->record_buffer == nullptr || length + 1 > table->record_buffer_size)
        return false;
    std::memcpy(table->record_buffer, image, static_cast<size_t>(length));
    table->record_buffer[length] = '\0';
    table->current_record = n;
    MakeRecordinfo(table);
    return true;
}
