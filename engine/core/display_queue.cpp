/*
 * Keeps the process's single display slot and the ring of text lines inside it. New lines are
 * written at head and the oldest is taken at tail, while callers use line numbers from 1 that are
 * mapped onto ring indexes, so dropping a line renumbers the rest. Appending first makes room,
 * stores the line and moves the view, and only then tells the sink. A queue has to be created
 * before lines are accepted, and appending also needs a window and the ready flag. The queue
 * functions share one recursive lock, since they call one another while holding it.
 */
#include "core/display_queue.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/display.h"
#include "core/display_internal.h"

namespace {

DisplaySlot g_slot;
bool g_slot_started = false;
// Recursive because AppendDisplayLine, for one, holds it while PutDisplayQueueLine locks it again;
// a plain mutex would hang the thread there.
std::recursive_mutex g_display_lock;

DisplaySlot *StartedSlot()
{
    // A static slot starts as zero bytes, and state 0 stands for an allocated queue; the first
    // call sets it to -1 before the slot is handed out.
    if (!g_slot_started) {
        ResetDisplaySlotRecord(&g_slot);
        g_slot_started = true;
    }
    return &g_slot;
}

// The slot when it holds a queue.
DisplaySlot *QueueSlot(int32_t id)
{
    DisplaySlot *slot = GetDisplaySlot(id);
    // Callers go on to read entries and divide by capacity without further checks, so a slot
    // without a queue has to come back as NULL.
    return (slot != nullptr && slot->state == 0 && slot->entries != nullptr) ? slot : nullptr;
}

int32_t NextIndex(const DisplaySlot *slot, int32_t index)
{
    return (index + 1) % slot->capacity;
}

// The pointers are cleared after the free, so a second call, such as InitDisplaySlots after a
// delete, frees only NULL. input_line is cleared but not freed: it borrows its memory, at first
// from first_input_buffer.
void FreeQueueBlocks(DisplaySlot *slot)
{
    std::free(slot->entries);
    std::free(slot->entry_block);
    std::free(slot->paint_buffer);
    std::free(slot->spare_buffer);
    std::free(slot->first_input_buffer);
    slot->entries = nullptr;
    slot->entry_block = nullptr;
    slot->paint_buffer = nullptr;
    slot->spare_buffer = nullptr;
    slot->first_input_buffer = nullptr;
    slot->input_line = nullptr;
    slot->input_length = 0;
}

// Leaves the client size and the cell size alone: they describe the window, not the lines, and
// stay valid when the queue is emptied or replaced.
void ClearViewCounters(DisplaySlot *slot)
{
    slot->first_visible_line = 0;
    slot->visible_rows = 0;
    slot->lines_shown = 0;
    slot->rows_painted = 0;
    slot->horizontal_offset = 0;
    slot->caret = 0;
    slot->caret_line = 0;
    slot->input_offset = 0;
    slot->input_hidden = 0;
    slot->dragging = 0;
}

} // namespace

DisplayLockGuard::DisplayLockGuard()
{
    g_display_lock.lock();
}

DisplayLockGuard::~DisplayLockGuard()
{
    g_display_lock.unlock();
}

void ResetDisplaySlotRecord(DisplaySlot *slot)
{
    // This drops the pointers without freeing them, so a slot that owns blocks or history must
    // have both freed first, as InitDisplaySlots does.
    std::memset(slot, 0, sizeof *slot);
    slot->queue_id = 0;
    slot->state = -1;
    slot->selection_first = -1;
    slot->selection_last = -1;
    slot->line_height = kDisplayLineHeight;
    slot->column_width = kDisplayColumnWidth;
    slot->client_width = kDisplayDefaultWidth;
    slot->client_height = kDisplayDefaultHeight;
}

void InitDisplaySlots()
{
    DisplayLockGuard lock;
    DisplaySlot *slot = StartedSlot();
    FreeQueueBlocks(slot);
    FreeShellHistory(slot);
    ResetDisplaySlotRecord(slot);
}

DisplaySlot *GetDisplaySlot(int32_t id)
{
    if (id != 0)
        return nullptr;
    return StartedSlot();
}

DisplaySlot *FindDisplaySlotByWindow(void *window)
{
    if (window == nullptr)
        return nullptr;
    DisplaySlot *slot = StartedSlot();
    return slot->window == window ? slot : nullptr;
}

DisplayEntry *DisplayLineEntry(DisplaySlot *slot, int32_t line)
{
    if (slot == nullptr || slot->entries == nullptr || line < 1 || line > slot->line_count)
        return nullptr;
    return &slot->entries[(slot->tail + line - 1) % slot->capacity];
}

int32_t CreateDisplayQueue(int32_t entry_size, int32_t capacity)
{
    DisplayLockGuard lock;
    DisplaySlot *slot = StartedSlot();
    if (slot->state != -1)
        return -1;
    // One entry stays empty to tell a full ring from an empty one, so a capacity of 1 could not
    // hold a line.
    if (entry_size < 1 || capacity < 2)
        return -2;
    // The extra byte is for the terminator of a line that fills its entry: an entry size of 65536
    // gives a room of 65537, and entry 2 starts at byte 131074.
    size_t room = static_cast<size_t>(entry_size) + 1;
    DisplayEntry *entries = static_cast<DisplayEntry *>(std::calloc(static_cast<size_t>(capacity), sizeof(DisplayEntry)));
    // Untouched pages of the large block cost nothing until a line lands there.
    char *block = static_cast<char *>(std::malloc(room * static_cast<size_t>(capacity)));
    char *paint = static_cast<char *>(std::calloc(1, room));
    char *spare = static_cast<char *>(std::calloc(1, room));
    char *input = static_cast<char *>(std::calloc(1, room));
    // The slot has not been touched yet, so a failure leaves it free as before. Passing NULL to
    // free is harmless, so the allocations need no separate checks.
    if (entries == nullptr || block == nullptr || paint == nullptr || spare == nullptr || input == nullptr) {
        std::free(entries);
        std::free(block);
        std::free(paint);
        std::free(spare);
        std::free(input);
        return -2;
    }
    for (int32_t i = 0; i < capacity; ++i) {
        entries[i].length = -1;
        entries[i].text = block + room * static_cast<size_t>(i);
        entries[i].text[0] = '\0';
    }
    // DeleteDisplayQueue leaves the history in place, so that of an earlier queue ends here, once
    // every allocation has succeeded.
    FreeShellHistory(slot);
    slot->entries = entries;
    slot->entry_block = block;
    slot->paint_buffer = paint;
    slot->spare_buffer = spare;
    slot->first_input_buffer = input;
    slot->input_line = input;
    slot->input_length = 0;
    slot->input_line_number = 0;
    slot->head = 0;
    slot->tail = 0;
    slot->line_count = 0;
    slot->entry_size = entry_size;
    slot->capacity = capacity;
    slot->window = nullptr;
    slot->ready = 0;
    slot->banner_shown = 0;
    slot->prompt[0] = '\0';
    slot->exec_callback = nullptr;
    slot->shell_mode = 0;
    slot->selection_first = -1;
    slot->selection_last = -1;
    ClearViewCounters(slot);
    slot->queue_id = 0;
    slot->state = 0;
    return 0;
}

// Clears the queue but keeps the window handle, the prompt and the history; ForgetDisplayDialog
// drops the window itself. State -1 lets CreateDisplayQueue use the slot again. The result is 1
// even for an unknown id or a slot already free.
int DeleteDisplayQueue(int32_t id)
{
    DisplayLockGuard lock;
    DisplaySlot *slot = GetDisplaySlot(id);
    if (slot == nullptr)
        return 1;
    FreeQueueBlocks(slot);
    slot->state = -1;
    slot->head = 0;
    slot->tail = 0;
    slot->entry_size = 0;
    slot->line_count = 0;
    slot->capacity = 0;
    slot->selection_first = -1;
    slot->selection_last = -1;
    ClearViewCounters(slot);
    return 1;
}

// Empties the queue without giving up its memory, window, prompt or history. The input line goes
// back to its own buffer, because the entry it might have pointed at no longer holds a line.
int ResetDisplayQueue(int32_t id)
{
    DisplayLockGuard lock;
    DisplaySlot *slot = QueueSlot(id);
    if (slot == nullptr)
        return 0;
    slot->line_count = 0;
    slot->head = 0;
    slot->tail = 0;
    for (int32_t i = 0; i < slot->capacity; ++i) {
        slot->entries[i].length = 0;
        slot->entries[i].text[0] = '\0';
    }
    slot->selection_first = -1;
    slot->selection_last = -1;
    ClearViewCounters(slot);
    slot->input_line = slot->first_input_buffer;
    slot->input_line[0] = '\0';
    slot->input_length = 0;
    slot->input_line_number = 0;
    return 1;
}

int PutDisplayQueueLine(int32_t id, const char *text, int32_t length)
{
    DisplayLockGuard lock;
    DisplaySlot *slot = QueueSlot(id);
    // The ring is full when one more step of head would meet tail, so capacity 1000 holds 999
    // lines. A full queue refuses the line; dropping the oldest is left to AppendDisplayLineQuiet.
    if (slot == nullptr || NextIndex(slot, slot->head) == slot->tail)
        return -1;
    int32_t n = length < 0 ? 0 : length;
    if (n > slot->entry_size)
        n = slot->entry_size;
    DisplayEntry &entry = slot->entries[slot->head];
    // A NULL text or a length below 1 still stores a line, an empty one.
    if (n > 0 && text != nullptr)
        std::memcpy(entry.text, text, static_cast<size_t>(n));
    else
        n = 0;
    entry.text[n] = '\0';
    entry.length = n;
    slot->head = NextIndex(slot, slot->head);
    ++slot->line_count;
    return 1;
}

int TakeDisplayQueueLine(int32_t id, char *buffer, int32_t size)
{
    DisplayLockGuard lock;
    DisplaySlot *slot = QueueSlot(id);
    if (slot == nullptr || slot->head == slot->tail)
        return -1;
    DisplayEntry &entry = slot->entries[slot->tail];
    int32_t n = entry.length < 0 ? 0 : entry.length;
    // A buffer that is too small gets the start of the line, and the rest is lost, since the entry
    // is released either way. No terminator is written to the buffer.
    if (size < n)
        n = size < 0 ? 0 : size;
    if (buffer != nullptr && n > 0)
        std::memcpy(buffer, entry.text, static_cast<size_t>(n));
    entry.length = 0;
    entry.text[0] = '\0';
    slot->tail = NextIndex(slot, slot->tail);
    --slot->line_count;
    return 1;
}

int IsDisplayQueueEmpty(int32_t id)
{
    DisplayLockGuard lock;
    DisplaySlot *slot = QueueSlot(id);
    // Without a queue this answers empty, while IsDisplayQueueFull answers not full.
    return (slot == nullptr || slot->head == slot->tail) ? 1 : 0;
}

int IsDisplayQueueFull(int32_t id)
{
    DisplayLockGuard lock;
    DisplaySlot *slot = QueueSlot(id);
    return (slot != nullptr && NextIndex(slot, slot->head) == slot->tail) ? 1 : 0;
}

int32_t GetDisplayLineCount(int32_t id)
{
    DisplayLockGuard lock;
    DisplaySlot *slot = QueueSlot(id);
    return slot == nullptr ? -1 : slot->line_count;
}

int32_t GetDisplayQueueCapacity(int32_t id)
{
    DisplayLockGuard lock;
    DisplaySlot *slot = QueueSlot(id);
    return slot == nullptr ? -1 : slot->capacity;
}

int32_t GetDisplayQueueEntrySize(int32_t id)
{
    DisplayLockGuard lock;
    DisplaySlot *slot = QueueSlot(id);
    return slot == nullptr ? -1 : slot->entry_size;
}

int32_t GetDisplayLineLength(int32_t id, int32_t line)
{
    DisplayLockGuard lock;
    DisplayEntry *entry = DisplayLineEntry(QueueSlot(id), line);
    // A missing queue needs no check here, as DisplayLineEntry turns a NULL slot into a NULL
    // entry. The -1 of an entry not yet written reads as 0.
    return (entry == nullptr || entry->length < 0) ? 0 : entry->length;
}

int32_t SetDisplayLineLength(int32_t id, int32_t line, int32_t length)
{
    DisplayLockGuard lock;
    DisplaySlot *slot = QueueSlot(id);
    DisplayEntry *entry = DisplayLineEntry(slot, line);
    if (entry == nullptr)
        return 0;
    if (length < 0)
        length = 0;
    // The cap keeps the terminator below inside the entry, whose room is one byte more than
    // entry_size.
    if (length > slot->entry_size)
        length = slot->entry_size;
    entry->length = length;
    entry->text[length] = '\0';
    return length;
}

// Returns a pointer into the ring, not a copy: it shows this line only until the entry is taken,
// reused or freed with the queue.
char *GetDisplayLineText(int32_t id, int32_t line)
{
    DisplayLockGuard lock;
    DisplayEntry *entry = DisplayLineEntry(QueueSlot(id), line);
    return entry == nullptr ? nullptr : entry->text;
}

int ClearDisplaySelection(int32_t id)
{
    DisplayLockGuard lock;
    DisplaySlot *slot = QueueSlot(id);
    if (slot == nullptr)
        return -1;
    slot->selection_first = -1;
    slot->selection_last = -1;
    return 1;
}

int SetDisplaySelection(int32_t id, int32_t a, int32_t b)
{
    DisplayLockGuard lock;
    DisplaySlot *slot = QueueSlot(id);
    if (slot == nullptr)
        return -1;
    slot->selection_first = a < b ? a : b;
    slot->selection_last = a < b ? b : a;
    return 1;
}

int IsLineSelected(int32_t id, int32_t line)
{
    DisplayLockGuard lock;
    DisplaySlot *slot = QueueSlot(id);
    if (slot == nullptr)
        return -1;
    if (slot->selection_first < 0)
        return 0;
    return (line >= slot->selection_first && line <= slot->selection_last) ? 1 : 0;
}

int32_t DisplayVisibleRows(const DisplaySlot *slot)
{
    // A line height of zero or less would break the division, so the default stands in. The
    // default client area gives 350 / 14 = 25 rows.
    int32_t height = slot->line_height > 0 ? slot->line_height : kDisplayLineHeight;
    int32_t rows = slot->client_height / height;
    return rows < 0 ? 0 : rows;
}

void ScrollDisplayToLastPage(DisplaySlot *slot)
{
    slot->visible_rows = DisplayVisibleRows(slot);
    slot->lines_shown = slot->visible_rows < slot->line_count ? slot->visible_rows : slot->line_count;
    slot->first_visible_line = slot->line_count - slot->lines_shown + 1;
    // The window repaints the last page right away; the rows it fills are
    // what the mouse and the editor measure against.
    slot->rows_painted = slot->lines_shown;
}

// Takes no lock for its checks and the view update, so the callers here hold it around the whole
// call.
const char *AppendDisplayLineQuiet(DisplaySlot *slot, const char *text)
{
    if (slot == nullptr || !slot->ready || slot->window == nullptr || slot->state != 0 || slot->entries == nullptr)
        return nullptr;
    if (text == nullptr)
        text = "";
    int32_t id = 0;
    // Dropping the oldest line first guarantees a free entry for the put below. The dropped text
    // lands in spare_buffer, which has room for a full entry.
    if (IsDisplayQueueFull(id))
        TakeDisplayQueueLine(id, slot->spare_buffer, slot->entry_size);
    // The search for the end stops at entry_size, so a longer text is cut there instead of being
    // read to its end.
    size_t length = strnlen(text, static_cast<size_t>(slot->entry_size));
    if (PutDisplayQueueLine(id, text, static_cast<int32_t>(length)) != 1)
        return nullptr;
    ScrollDisplayToLastPage(slot);
    return DisplayLineEntry(slot, slot->line_count)->text;
}

int AppendDisplayLine(DisplaySlot *slot, const char *text)
{
    DisplayLockGuard lock;
    const char *stored = AppendDisplayLineQuiet(slot, text);
    if (stored == nullptr)
        return 0;
    if (DisplaySink *sink = GetDisplaySink())
        sink->AppendLine(stored);
    return 1;
}

int WriteShellPrompt(DisplaySlot *slot)
{
    DisplayLockGuard lock;
    if (slot == nullptr)
        return 1;
    // The caret is placed only after the prompt has become the last line, and the sink hears of it
    // last. A slot that takes no lines skips all this, yet the result is still 1.
    if (AppendDisplayLineQuiet(slot, slot->prompt) != nullptr) {
        ShowShellCaret(slot);
        if (DisplaySink *sink = GetDisplaySink())
            sink->Prompt(slot->prompt);
    }
    return 1;
}

int32_t AttachDisplayQueue(void *window)
{
    DisplayLockGuard lock;
    int32_t id = CreateDisplayQueue(kDisplayEntrySize, kDisplayCapacity);
    // Set after the creation, because CreateDisplayQueue clears the window.
    if (id >= 0)
        GetDisplaySlot(id)->window = window;
    return id;
}

void SetDisplayClientSize(DisplaySlot *slot, int32_t width, int32_t height)
{
    if (slot == nullptr)
        return;
    DisplayLockGuard lock;
    slot->client_width = width < 0 ? 0 : width;
    slot->client_height = height < 0 ? 0 : height;
}

// A window-less dialog: the slot itself stands for the window, so the
// procedure finds it and the lines go to the sink.
static int32_t OpenHeadlessDialog()
{
    int32_t id = AttachDisplayQueue(nullptr);
    if (id < 0)
        return id;
    DisplaySlot *slot = GetDisplaySlot(id);
    // Appending refuses a slot without a window, so the slot's own address serves as the handle,
    // and it must be in place before the procedure looks the window up.
    slot->window = slot;
    DisplayWindowProc(slot, kWmInitDialog, 0, 0);
    return id;
}

int32_t OpenOwnedDisplayDialog(void *owner_window)
{
    return OpenHeadlessDialog();
}

int32_t OpenDisplayDialog()
{
    return OpenHeadlessDialog();
}

// Only sends the cancel command and leaves any cleanup to the window procedure; without a window
// nothing is sent and the result is still 1.
int CloseDisplayDialog(int32_t id)
{
    DisplaySlot *slot = GetDisplaySlot(id);
    if (slot != nullptr && slot->window != nullptr)
        DisplayWindowProc(slot->window, kWmCommand, kCommandCancel, 0);
    return 1;
}

int ForgetDisplayDialog(int32_t id)
{
    DisplayLockGuard lock;
    DeleteDisplayQueue(id);
    if (DisplaySlot *slot = GetDisplaySlot(id))
        slot->window = nullptr;
    return 1;
}
