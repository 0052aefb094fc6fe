// The display window's behaviour: the shell history, the line editor on the
// last line of the queue, and the window procedure (initialisation, paint,
// scrolling, mouse, keys, focus, close) without any drawing.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/display.h"
#include "core/display_internal.h"
#include "core/display_queue.h"
#include "core/platform/text.h"
#include "core/reporter.h"

namespace {

constexpr const char *kBannerLines[] = {
    "Velquor AI server, Version 1.25",
    "Type 'quorvane,tolvibe;' to login.",
    "Type help<cr> to see the list of commands",
};

// The result is also the first editable column: an input line holds the prompt followed by what
// was typed, so with the prompt "> " the typed text starts at index 2.
int32_t PromptLength(const DisplaySlot *slot)
{
    return static_cast<int32_t>(strnlen(slot->prompt, sizeof slot->prompt));
}

// Gives the furthest the caret may stand from input_offset before the line has to scroll. A client
// width of 640 with columns of 8 gives 640 / 8 - 1 = 79. A column width not yet set falls back to
// the default, which also avoids dividing by zero.
int32_t EditorColumns(const DisplaySlot *slot)
{
    int32_t width = slot->column_width > 0 ? slot->column_width : kDisplayColumnWidth;
    return slot->client_width / width - 1;
}

// The input line counts as visible when the last line of the queue is on the
// last painted row.
bool InputVisible(const DisplaySlot *slot)
{
    return slot->line_count > 0 && slot->rows_painted > 0 &&
           slot->first_visible_line + slot->rows_painted - 1 == slot->line_count;
}

// Removes blanks on both sides, moving the text to the start of the buffer.
int32_t TrimBothSides(char *text, int32_t length)
{
    // Only spaces count as blanks. "  ab " of length 5 gives end 4 and start 2, so two characters
    // move to the front and 2 is returned; a text of spaces alone becomes empty. The buffer needs
    // room for a terminator at text[length].
    int32_t end = length;
    while (end > 0 && text[end - 1] == ' ')
        --end;
    int32_t start = 0;
    while (start < end && text[start] == ' ')
        ++start;
    if (start > 0)
        std::memmove(text, text + start, static_cast<size_t>(end - start));
    text[end - start] = '\0';
    return end - start;
}

// The copy comes from malloc and must be released with free; NULL is copied as an empty text.
char *CopyTrimmed(const char *text)
{
    if (text == nullptr)
        text = "";
    size_t length = std::strlen(text);
    char *copy = static_cast<char *>(std::malloc(length + 1));
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, text, length + 1);
    TrimBothSides(copy, static_cast<int32_t>(length));
    return copy;
}

// Unlinks an entry, handing the ends to its neighbours, and frees it.
void RemoveHistoryEntry(DisplaySlot *slot, HistoryEntry *entry)
{
    if (entry->above != nullptr)
        entry->above->below = entry->below;
    else
        slot->history_top = entry->below;
    if (entry->below != nullptr)
        entry->below->above = entry->above;
    else
        slot->history_bottom = entry->above;
    // Leaves no pointer to freed memory, but a caller that goes on using the history has to set
    // the position again.
    if (slot->history_position == entry)
        slot->history_position = nullptr;
    std::free(entry->text);
    std::free(entry);
    --slot->history_count;
}

// Moves the history position one entry toward (above or below) and gives its
// text. A neighbour that repeats the current text replaces it: the current
// entry is dropped and the move goes one entry further.
const char *StepHistory(DisplaySlot *slot, HistoryEntry *HistoryEntry::*toward)
{
    if (slot == nullptr)
        return nullptr;
    // The window procedure already holds this guard when a key leads here, so the lock must let
    // the same thread take it again.
    DisplayLockGuard lock;
    HistoryEntry *position = slot->history_position;
    if (position == nullptr)
        return nullptr;
    if (position->*toward != nullptr) {
        HistoryEntry *next = position->*toward;
        if (std::strcmp(next->text, position->text) == 0) {
            // next was read before this call frees position. With A, B, B from top to bottom and
            // the position on the lower B, stepping up drops that entry, lands on the other B and
            // goes on to A; with only B, B it stays on the remaining B.
            RemoveHistoryEntry(slot, position);
            position = next;
            if (position->*toward != nullptr)
                position = position->*toward;
        } else {
            position = next;
        }
        slot->history_position = position;
    }
    // The text still belongs to the entry, so it is valid only until that entry is removed. At
    // either end of the list the current text is given again.
    return position->text;
}

// Stores the edited length in the queue entry (so the window shows it) and
// tells the sink.
void StoreInput(DisplaySlot *slot)
{
    slot->input_line[slot->input_length] = '\0';
    DisplayEntry *entry = DisplayLineEntry(slot, slot->input_line_number);
    // The editor may be working in the slot's own buffer instead of a queue line, so only the
    // entry that really holds the edited text gets the new length.
    if (entry != nullptr && entry->text == slot->input_line)
        entry->length = slot->input_length;
    if (DisplaySink *sink = GetDisplaySink())
        sink->InputChanged(slot->input_line, slot->input_length, slot->caret);
}

void ClampCaret(DisplaySlot *slot)
{
    if (slot->caret < 0)
        slot->caret = 0;
    if (slot->caret > slot->input_length)
        slot->caret = slot->input_length;
}

// One step is enough because callers come here after moving the caret right by a single place.
void KeepCaretInView(DisplaySlot *slot)
{
    if (slot->caret - slot->input_offset > EditorColumns(slot))
        ++slot->input_offset;
}

// History entries hold whole lines with their prompt, so a recalled text replaces the entire line.
// Without any history the text is NULL: the current line stays, is trimmed, and the caret goes to
// its end.
void RecallHistory(DisplaySlot *slot, const char *text)
{
    if (text != nullptr) {
        CopyText(slot->input_line, static_cast<size_t>(slot->entry_size) + 1, text);
        slot->input_length = static_cast<int32_t>(std::strlen(slot->input_line));
    }
    slot->input_length = TrimBothSides(slot->input_line, slot->input_length);
    slot->caret = slot->input_length;
    slot->caret_line = slot->input_line_number;
    slot->input_offset = 0;
    StoreInput(slot);
}

void FinishEnter(DisplaySlot *slot)
{
    slot->caret = PromptLength(slot);
    WriteShellPrompt(slot);
}

// Enter. Returns true with the command to run when there is one; the caller
// runs it without the display lock and then finishes with FinishEnter.
bool EditorEnter(DisplaySlot *slot, std::string &command)
{
    int32_t p = PromptLength(slot);
    slot->input_line[slot->input_length] = '\0';
    int32_t length = TrimBothSides(slot->input_line, slot->input_length);
    slot->input_length = length;
    slot->caret = p;
    slot->input_offset = 0;
    // With the prompt "> " (p is 2) the line "> dir " is trimmed to 5 characters and the command
    // is "dir". An untouched prompt is trimmed to ">", length 1, which counts as no command and
    // just brings a new prompt.
    if (length <= p) {
        StoreInput(slot);
        WriteShellPrompt(slot);
        return false;
    }
    StoreInput(slot);
    AddShellHistory(slot, slot->input_line);
    const char *typed = slot->input_line + p;
    if (QRV_StrICmp(typed, "cls") == 0) {
        ResetDisplayQueue(0);
        if (DisplaySink *sink = GetDisplaySink())
            sink->Clear();
        WriteShellPrompt(slot);
        FinishEnter(slot);
        return false;
    }
    // Copied because typed points into the line buffer, which may change once the caller gives up
    // the lock to run the command.
    command.assign(typed);
    return true;
}

void EditorKey(DisplaySlot *slot, uint32_t key)
{
    int32_t p = PromptLength(slot);
    ClampCaret(slot);
    switch (key) {
    case kKeyUp:
        RecallHistory(slot, ShellHistoryUp(slot));
        break;
    case kKeyDown:
        RecallHistory(slot, ShellHistoryDown(slot));
        break;
    case kKeyHome:
        slot->input_offset = 0;
        slot->caret = InputVisible(slot) ? p : 0;
        ClampCaret(slot);
        break;
    case kKeyEnd:
        slot->caret = slot->input_length;
        // With 79 editor columns and offset 0, a caret at 100 sets the offset to 21, which puts
        // the caret on the last column.
        if (slot->caret - slot->input_offset > EditorColumns(slot))
            slot->input_offset = slot->caret - EditorColumns(slot);
        break;
    case kKeyLeft:
        if (!InputVisible(slot))
            break;
        // The caret never goes left into the prompt; pressing again at its edge scrolls the line
        // back to its start.
        if (slot->caret <= p || slot->input_length <= p) {
            slot->input_offset = 0;
        } else {
            --slot->caret;
            if (slot->caret < slot->input_offset)
                slot->input_offset = slot->caret;
        }
        break;
    case kKeyRight:
        if (slot->caret < slot->input_length) {
            ++slot->caret;
            KeepCaretInView(slot);
        }
        break;
    case kKeyDelete:
        if (!InputVisible(slot) || slot->caret == slot->input_length)
            break;
        // A caret inside the prompt first jumps to the start of the typed text, and the same key
        // press then deletes there: "> dir" with the caret at 0 becomes "> ir".
        if (slot->caret < p) {
            slot->caret = p;
            slot->input_offset = 0;
        }
        if (slot->caret < slot->input_length) {
            std::memmove(slot->input_line + slot->caret, slot->input_line + slot->caret + 1,
                         static_cast<size_t>(slot->input_length - slot->caret - 1));
            --slot->input_length;
            if (slot->input_offset > slot->input_length)
                slot->input_offset = slot->input_length;
            StoreInput(slot);
        }
        break;
    default:
        break;
    }
}

void EditorChar(DisplaySlot *slot, uint32_t code)
{
    int32_t p = PromptLength(slot);
    // A caret left in the prompt, past the end, or on another line, for example after a click on
    // older output, moves to the end of the input line so that typing continues there.
    if (InputVisible(slot) &&
        (slot->caret < p || slot->caret > slot->input_length || slot->caret_line != slot->input_line_number)) {
        slot->caret = slot->input_length;
        slot->caret_line = slot->input_line_number;
    }
    ClampCaret(slot);
    if (code == 8) {
        // Backspace stops at the prompt, which therefore cannot be erased.
        if (slot->caret <= p || slot->input_length <= p)
            return;
        std::memmove(slot->input_line + slot->caret - 1, slot->input_line + slot->caret,
                     static_cast<size_t>(slot->input_length - slot->caret));
        --slot->input_length;
        --slot->caret;
        if (slot->caret < slot->input_offset)
            slot->input_offset = slot->caret;
        StoreInput(slot);
        return;
    }
    // Drops control characters, including the carriage return: Enter acts only through its
    // key-down message.
    if (code < 32 || code > 127)
        return;
    // The entry_size limit leaves the last byte for the terminator, since the line buffer is
    // treated as entry_size + 1 bytes.
    if (slot->input_length >= kShellInputLimit || slot->input_length >= slot->entry_size)
        return;  // the line is full: the key is refused
    // Opens a gap at the caret. In "> dr" with the caret at 3, typing i moves "r" from index 3 to
    // 4 and gives "> dir" with the caret at 4.
    std::memmove(slot->input_line + slot->caret + 1, slot->input_line + slot->caret,
                 static_cast<size_t>(slot->input_length - slot->caret));
    slot->input_line[slot->caret] = static_cast<char>(code);
    ++slot->input_length;
    ++slot->caret;
    KeepCaretInView(slot);
    StoreInput(slot);
}

// The left-button press, as the editor sees it.
void EditorClick(DisplaySlot *slot)
{
    if (slot->rows_painted <= 0)
        return;
    if (InputVisible(slot)) {
        int32_t caret = slot->click_column + slot->input_offset;
        int32_t p = PromptLength(slot);
        if (caret < p)
            caret = p;
        // Tested after the prompt limit, so on a line shorter than the prompt the line's own
        // length wins.
        if (caret > slot->input_length)
            caret = slot->input_length;
        slot->caret = caret;
    } else {
        slot->input_hidden = 1;
        int32_t last = slot->first_visible_line + slot->rows_painted - 1;
        int32_t limit = GetDisplayLineLength(0, last);
        int32_t caret = slot->click_column + slot->input_offset;
        slot->caret = caret > limit ? limit : caret;
    }
    // The window procedure has just loaded the clicked line, so this records that line. The next
    // key reloads the last line, and if the numbers differ EditorChar moves the caret to the end;
    // after a click on the last line itself, typing goes in at the clicked place.
    slot->caret_line = slot->input_line_number;
}

int32_t RowAt(const DisplaySlot *slot, uint32_t position)
{
    int32_t y = static_cast<int32_t>((position >> 16) & 0xFFFF);
    int32_t height = slot->line_height > 0 ? slot->line_height : kDisplayLineHeight;
    int32_t row = y / height;
    if (slot->rows_painted > 0 && row > slot->rows_painted - 1)
        row = slot->rows_painted - 1;
    return row;
}

void InitialiseWindow(DisplaySlot *slot)
{
    slot->line_height = kDisplayLineHeight;
    slot->column_width = kDisplayColumnWidth;
    for (int32_t &width : slot->char_widths)
        width = kDisplayColumnWidth;
    // Set before the banner is written, so the window already counts as open when its first lines
    // are appended.
    slot->ready = 1;
    slot->first_visible_line = 0;
    // Both creation messages lead here, so banner_shown keeps a second one from writing the banner
    // and prompt again.
    if (slot->shell_mode && !slot->banner_shown) {
        for (const char *line : kBannerLines)
            AppendDisplayLine(slot, line);
        WriteShellPrompt(slot);
        slot->banner_shown = 1;
    }
}

void Paint(DisplaySlot *slot)
{
    if (slot->line_count == 0) {
        slot->rows_painted = 0;
        return;
    }
    int32_t width = slot->column_width > 0 ? slot->column_width : kDisplayColumnWidth;
    slot->paint_columns = slot->client_width / width + 20;
    // Worked out only while it is 0; later paints reuse the stored value.
    if (slot->visible_rows == 0)
        slot->visible_rows = DisplayVisibleRows(slot);
    slot->rows_painted = 0;
    for (int32_t i = 0; i < slot->visible_rows; ++i) {
        if (slot->queue_id != 0) {
            ShowMessageBox("", "INVALID DISPLAY QUEUE ID", kMsgError);
            slot->window = nullptr;
            slot->ready = 0;
            return;
        }
        if (DisplayLineEntry(slot, slot->first_visible_line + i) != nullptr)
            ++slot->rows_painted;
    }
}

void ScrollVertically(DisplaySlot *slot, uint32_t first)
{
    if (slot->line_count == 0)
        return;
    int32_t code = static_cast<int32_t>(first & 0xFFFF);
    int32_t position = static_cast<int32_t>((first >> 16) & 0xFFFF);
    int32_t page = DisplayVisibleRows(slot);
    int32_t line = slot->first_visible_line;
    switch (code) {
    case kScrollLineUp: line -= 1; break;
    case kScrollLineDown: line += 1; break;
    case kScrollPageUp: line -= page; break;
    case kScrollPageDown: line += page; break;
    case kScrollThumbTrack: line = position; break;
    default: return;  // the thumb's final position only repaints
    }
    if (line > slot->line_count)
        line = slot->line_count;
    if (line < 1)
        line = 1;
    slot->first_visible_line = line;
    Paint(slot);
}

// Page steps move by a single column, just as line steps do, and moving left stops at 0; the
// offset has no upper limit here.
void ScrollHorizontally(DisplaySlot *slot, uint32_t first)
{
    int32_t code = static_cast<int32_t>(first & 0xFFFF);
    int32_t position = static_cast<int32_t>((first >> 16) & 0xFFFF);
    switch (code) {
    case kScrollLineUp:
    case kScrollPageUp:
        if (slot->horizontal_offset > 0)
            --slot->horizontal_offset;
        break;
    case kScrollLineDown:
    case kScrollPageDown:
        ++slot->horizontal_offset;
        break;
    case kScrollThumbTrack:
        slot->horizontal_offset = position;
        break;
    default:
        break;
    }
}

// The slot itself stays. With ready cleared IsDisplayWindowOpen reports 0, and the queue id of -1
// no longer passes the check in Paint.
void CloseWindow(DisplaySlot *slot)
{
    slot->window = nullptr;
    DeleteDisplayQueue(0);
    slot->ready = 0;
    slot->queue_id = -1;
}

} // namespace

// Points the editor straight at the queue line's text, without a copy, so each edit changes the
// line that is shown. It has to be called again whenever the last line may have changed, which is
// why each key does so first. Without such a line the slot's own buffer is used under line number
// 0.
void LoadDisplayInputLine(DisplaySlot *slot, int32_t line)
{
    DisplayEntry *entry = DisplayLineEntry(slot, line);
    if (entry == nullptr) {
        slot->input_line = slot->first_input_buffer;
        slot->input_line_number = 0;
        slot->input_length = static_cast<int32_t>(strnlen(slot->input_line, static_cast<size_t>(slot->entry_size)));
        return;
    }
    slot->input_line = entry->text;
    slot->input_line_number = line;
    slot->input_length = entry->length < 0 ? 0 : entry->length;
    slot->input_line[slot->input_length] = '\0';
}

// Makes the last line the input line and cuts it to the prompt's length, so anything after the
// prompt is discarded. It takes for granted that the prompt already stands there, since no prompt
// text is written.
void ShowShellCaret(DisplaySlot *slot)
{
    LoadDisplayInputLine(slot, slot->line_count);
    int32_t p = PromptLength(slot);
    slot->caret = p;
    slot->caret_line = slot->input_line_number;
    slot->input_offset = 0;
    slot->input_hidden = 0;
    slot->input_length = p;
    slot->input_line[p] = '\0';
    DisplayEntry *entry = DisplayLineEntry(slot, slot->input_line_number);
    if (entry != nullptr)
        entry->length = p;
}

int AddShellHistory(DisplaySlot *slot, const char *text)
{
    if (slot == nullptr)
        return 0;
    DisplayLockGuard lock;
    HistoryEntry *entry = static_cast<HistoryEntry *>(std::calloc(1, sizeof(HistoryEntry)));
    char *copy = CopyTrimmed(text);
    // Either allocation may have failed; free accepts NULL, so both are released without asking
    // which one it was.
    if (entry == nullptr || copy == nullptr) {
        std::free(entry);
        std::free(copy);
        return 0;
    }
    entry->text = copy;
    if (slot->history_count > 0 && slot->history_position == nullptr)
        slot->history_position = slot->history_bottom;
    if (slot->history_count == 0 || slot->history_position == nullptr) {
        slot->history_top = slot->history_bottom = slot->history_position = entry;
        slot->history_count = 1;
        return 1;
    }
    // Makes room for one entry. With the position at the bottom the top entry goes; otherwise the
    // bottom one goes and the position moves up one if it can. Removing the top relies on a limit
    // above 1, so that it is not the position itself.
    if (slot->history_count >= kShellHistoryLimit) {
        if (slot->history_position == slot->history_bottom) {
            RemoveHistoryEntry(slot, slot->history_top);
        } else {
            HistoryEntry *position = slot->history_position;
            RemoveHistoryEntry(slot, slot->history_bottom);
            slot->history_position = position->above != nullptr ? position->above : position;
        }
    }
    // The new entry goes directly above the position, which does not move, so the next step up
    // finds the newest command. Adding A, B and C without stepping gives B, C, A from top to
    // bottom with the position on A: up gives C, then B.
    HistoryEntry *position = slot->history_position;
    entry->below = position;
    entry->above = position->above;
    if (position->above != nullptr)
        position->above->below = entry;
    else
        slot->history_top = entry;
    position->above = entry;
    ++slot->history_count;
    return slot->history_count;
}

const char *ShellHistoryUp(DisplaySlot *slot)
{
    return StepHistory(slot, &HistoryEntry::above);
}

const char *ShellHistoryDown(DisplaySlot *slot)
{
    return StepHistory(slot, &HistoryEntry::below);
}

void FreeShellHistory(DisplaySlot *slot)
{
    if (slot == nullptr)
        return;
    DisplayLockGuard lock;
    HistoryEntry *entry = slot->history_top;
    while (entry != nullptr) {
        // Read before the entry is freed. Resetting the count below lets the next added command
        // start a new list.
        HistoryEntry *below = entry->below;
        std::free(entry->text);
        std::free(entry);
        entry = below;
    }
    slot->history_top = nullptr;
    slot->history_bottom = nullptr;
    slot->history_position = nullptr;
    slot->history_count = 0;
}

// Returns 1 for a message it handled and 0 for an unknown window or message, or for a key without
// shell mode. The work is done under the display lock except for a typed command, which is carried
// out of the locked block in command and exec.
int DisplayWindowProc(void *window, uint32_t message, uint32_t first, uint32_t second)
{
    std::string command;
    ShellExecFunction exec = nullptr;
    DisplaySlot *slot = nullptr;
    {
        DisplayLockGuard lock;
        slot = FindDisplaySlotByWindow(window);
        if (slot == nullptr)
            return 0;
        switch (message) {
        case kWmCreate:
        case kWmInitDialog:
            InitialiseWindow(slot);
            return 1;
        case kWmPaint:
            Paint(slot);
            return 1;
        case kWmVScroll:
            ScrollVertically(slot, first);
            return 1;
        case kWmHScroll:
            ScrollHorizontally(slot, first);
            return 1;
        case kWmLButtonDown:
            slot->selection_first = -1;
            slot->selection_last = -1;
            if (slot->line_count > 0) {
                int32_t width = slot->column_width > 0 ? slot->column_width : kDisplayColumnWidth;
                int32_t x = static_cast<int32_t>(second & 0xFFFF);
                slot->press_x = static_cast<int16_t>(x);
                slot->press_y = static_cast<int16_t>((second >> 16) & 0xFFFF);
                // Rounds to the nearest gap between characters: with columns of 8, x 11 gives 1
                // and x 12 gives 2.
                slot->click_column = (x + width / 2) / width;
                slot->press_row = RowAt(slot, second);
                slot->current_row = slot->press_row;
                slot->dragging = 1;
                LoadDisplayInputLine(slot, slot->first_visible_line + slot->press_row);
                EditorClick(slot);
            }
            return 1;
        case kWmMouseMove:
            if (slot->dragging) {
                slot->current_y = static_cast<int16_t>((second >> 16) & 0xFFFF);
                slot->current_row = RowAt(slot, second);
                SetDisplaySelection(0, slot->first_visible_line + slot->press_row,
                                    slot->first_visible_line + slot->current_row);
            }
            return 1;
        case kWmLButtonUp:
            slot->dragging = 0;
            return 1;
        case kWmLButtonDblClk:
            if (slot->line_count > 0) {
                slot->double_click_row = RowAt(slot, second);
                slot->double_click_line = slot->first_visible_line + slot->double_click_row;
                SetDisplaySelection(0, slot->double_click_line, slot->double_click_line);
            }
            return 1;
        case kWmSetFocus:
        case kWmKillFocus:
            if (slot->shell_mode)
                LoadDisplayInputLine(slot, slot->line_count);
            return 1;
        case kWmKeyDown:
        case kWmChar:
            if (!slot->shell_mode)
                return 0;
            // Done before the line is loaded because several editing keys act only while the input
            // line is on the last painted row.
            ScrollDisplayToLastPage(slot);
            LoadDisplayInputLine(slot, slot->line_count);
            if (message == kWmChar) {
                EditorChar(slot, first);
                return 1;
            }
            if (first != kKeyReturn) {
                EditorKey(slot, first);
                return 1;
            }
            if (!EditorEnter(slot, command))
                return 1;
            // Fetched under the lock, as SetShellExecFunction may replace it at any time. Without
            // a callback the command is dropped, but a new prompt still follows.
            exec = slot->exec_callback;
            break;
        case kWmShowShellCaret:
            ShowShellCaret(slot);
            return 1;
        case kWmCommand:
            if ((first & 0xFFFF) == kCommandCancel)
                CloseWindow(slot);
            return 1;
        default:
            return 0;
        }
    }
    // A typed command may run a whole statement, whose lines come back
    // through DisplayMessage: run it with the display free.
    if (exec != nullptr)
        exec(command.c_str());
    // The command may have closed the window while the lock was free, so the slot is looked up
    // again, and the prompt is written only if the window still leads to the same one.
    DisplayLockGuard lock;
    if (FindDisplaySlotByWindow(window) == slot)
        FinishEnter(slot);
    return 1;
}
