// Pieces of the display shared by its queue, editor and window files; not
// for use outside engine/core/display*.cpp.
#pragma once
#include <cstdint>

struct DisplaySlot;
struct DisplayEntry;

// Resets the slot record to its start state (free, no window, no history)
// without looking at what it held.
void ResetDisplaySlotRecord(DisplaySlot *slot);
// The entry of a line number (from 1), or NULL.
DisplayEntry *DisplayLineEntry(DisplaySlot *slot, int32_t line);
// Rows that fit the client area, and the view moved to the last page.
int32_t DisplayVisibleRows(const DisplaySlot *slot);
void ScrollDisplayToLastPage(DisplaySlot *slot);
// Makes a line (normally the last) the input line the editor works on.
void LoadDisplayInputLine(DisplaySlot *slot, int32_t line);
// The private caret message: caret and length behind the prompt.
void ShowShellCaret(DisplaySlot *slot);
// Appends without telling the sink; the entry's text (terminated), or NULL
// when the slot takes no lines.
const char *AppendDisplayLineQuiet(DisplaySlot *slot, const char *text);
