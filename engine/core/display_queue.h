// The display behind the display window: the queue of lines (a ring of
// fixed-size entries), the shell history and the line editor, and the window
// procedure that drives them. Nothing here draws: a window is whatever handle
// the host passes in, and what the user sees is the host's DisplaySink
// (core/display.h), told about appended lines, clears, prompts and edits.
#pragma once
#include <cstdint>

class DisplaySink;

// Geometry of the queue a window gets.
constexpr int32_t kDisplayEntrySize = 0x10000;   // bytes of text per line
constexpr int32_t kDisplayCapacity = 1000;       // entries; at most 999 lines
constexpr int32_t kShellPromptSize = 32;         // 31 characters and a terminator
constexpr int32_t kShellHistoryLimit = 100;
constexpr int32_t kShellInputLimit = 65535;      // characters of an input line

// Window messages the display procedure understands. The numbers are those
// of the window system the display was first written for, so a host that
// forwards its own window messages needs no translation.
constexpr uint32_t kWmCreate = 0x0001;
constexpr uint32_t kWmSetFocus = 0x0007;
constexpr uint32_t kWmKillFocus = 0x0008;
constexpr uint32_t kWmPaint = 0x000F;
constexpr uint32_t kWmKeyDown = 0x0100;
constexpr uint32_t kWmChar = 0x0102;
constexpr uint32_t kWmInitDialog = 0x0110;
constexpr uint32_t kWmCommand = 0x0111;
constexpr uint32_t kWmHScroll = 0x0114;
constexpr uint32_t kWmVScroll = 0x0115;
constexpr uint32_t kWmMouseMove = 0x0200;
constexpr uint32_t kWmLButtonDown = 0x0201;
constexpr uint32_t kWmLButtonUp = 0x0202;
constexpr uint32_t kWmLButtonDblClk = 0x0203;
constexpr uint32_t kWmShowShellCaret = 5000;  // private: caret behind the prompt
constexpr uint32_t kCommandCancel = 2;        // command id of the cancel command

// Scroll codes (low 16 bits of the first parameter; the thumb position is in
// the high 16 bits).
constexpr uint32_t kScrollLineUp = 0;
constexpr uint32_t kScrollLineDown = 1;
constexpr uint32_t kScrollPageUp = 2;
constexpr uint32_t kScrollPageDown = 3;
constexpr uint32_t kScrollThumbPosition = 4;
constexpr uint32_t kScrollThumbTrack = 5;

// Virtual key codes of the key-down message.
constexpr uint32_t kKeyReturn = 0x0D;
constexpr uint32_t kKeyEnd = 0x23;
constexpr uint32_t kKeyHome = 0x24;
constexpr uint32_t kKeyLeft = 0x25;
constexpr uint32_t kKeyUp = 0x26;
constexpr uint32_t kKeyRight = 0x27;
constexpr uint32_t kKeyDown = 0x28;
constexpr uint32_t kKeyDelete = 0x2E;

// With no window system there is no font to measure: every character cell is
// kDisplayColumnWidth pixels wide and kDisplayLineHeight pixels high (a
// monospaced font of height 14 without leading), and the client area is
// 80 x 25 cells until the host gives its own (SetDisplayClientSize).
constexpr int32_t kDisplayLineHeight = 14;
constexpr int32_t kDisplayColumnWidth = 8;
constexpr int32_t kDisplayDefaultWidth = 80 * kDisplayColumnWidth;
constexpr int32_t kDisplayDefaultHeight = 25 * kDisplayLineHeight;

// Runs a command typed at the shell prompt (the prompt removed); its result
// is not used.
typedef int (*ShellExecFunction)(const char *command);

// One entry of the ring: the length of its line (-1 never written since the
// queue was made, 0 after a clear) and its room of entry-size bytes (plus one
// byte, so the line being edited can always be terminated).
struct DisplayEntry {
    int32_t length;
    char *text;
};

// One entered command (prompt included, trimmed on both sides).
struct HistoryEntry {
    char *text;
    HistoryEntry *above;
    HistoryEntry *below;
};

// The one display of the process.
struct DisplaySlot {
    int32_t queue_id;     // 0 while a queue exists; -1 after the window closed
    int32_t state;        // -1 free, 0 queue allocated
    int32_t head;         // ring index of the next entry to write
    int32_t tail;         // ring index of the oldest line
    int32_t entry_size;
    int32_t line_count;
    int32_t capacity;
    void *window;         // the host's handle; NULL when none
    char *paint_buffer;
    char *spare_buffer;   // receives the line dropped from a full queue
    uint8_t ready;        // the window had its initialisation message
    int32_t line_height;
    char prompt[kShellPromptSize];
    ShellExecFunction exec_callback;
    HistoryEntry *history_top;
    HistoryEntry *history_bottom;
    HistoryEntry *history_position;
    int32_t history_count;
    int32_t shell_mode;
    int32_t first_visible_line;
    int32_t visible_rows;
    int32_t lines_shown;
    int32_t paint_columns;
    int32_t client_width;   // pixels
    int32_t client_height;
    int16_t press_x;
    int16_t press_y;
    int16_t current_y;
    uint8_t dragging;
    int32_t press_row;
    int32_t current_row;
    int32_t caret;          // characters from the start of the input line
    int32_t caret_line;     // line number the caret was last placed on
    int32_t input_hidden;
    int32_t column_width;
    int32_t double_click_line;
    int32_t double_click_row;
    int32_t horizontal_offset;
    int32_t rows_painted;
    uint8_t banner_shown;
    char *input_line;
    int32_t input_length;
    char *first_input_buffer;
    int32_t char_widths[96];
    int32_t input_offset;
    int32_t input_line_number;
    int32_t click_column;
    DisplayEntry *entries;
    char *entry_block;
    int32_t selection_first;
    int32_t selection_last;
};

// The slot of id 0, or NULL for any other id.
DisplaySlot *GetDisplaySlot(int32_t id);
DisplaySlot *FindDisplaySlotByWindow(void *window);

// Queue management. The ids are slot ids; a free slot answers -1 where a
// number is asked.
int32_t CreateDisplayQueue(int32_t entry_size, int32_t capacity);  // id, -1 no free slot, -2 no memory
int DeleteDisplayQueue(int32_t id);
int ResetDisplayQueue(int32_t id);
int PutDisplayQueueLine(int32_t id, const char *text, int32_t length);
int TakeDisplayQueueLine(int32_t id, char *buffer, int32_t size);
int IsDisplayQueueEmpty(int32_t id);
int IsDisplayQueueFull(int32_t id);
int32_t GetDisplayLineCount(int32_t id);
int32_t GetDisplayQueueCapacity(int32_t id);
int32_t GetDisplayQueueEntrySize(int32_t id);
// Line numbers count from 1 (the oldest line); 0 or NULL for line 0, an
// empty queue or a number above the count. The text is not terminated.
int32_t GetDisplayLineLength(int32_t id, int32_t line);
int32_t SetDisplayLineLength(int32_t id, int32_t line, int32_t length);
char *GetDisplayLineText(int32_t id, int32_t line);
int ClearDisplaySelection(int32_t id);
int SetDisplaySelection(int32_t id, int32_t a, int32_t b);
int IsLineSelected(int32_t id, int32_t line);

// Appends a line to a ready window's queue, dropping the oldest line of a
// full queue; 0 when the slot is NULL, not ready or has no window, else 1.
int AppendDisplayLine(DisplaySlot *slot, const char *text);
// Appends the prompt as a new line and puts the caret behind it; 1.
int WriteShellPrompt(DisplaySlot *slot);
// Creates a queue (65536, 1000) for the window; the id or a negative value.
int32_t AttachDisplayQueue(void *window);
// Sets the client area (pixels) the view computations use.
void SetDisplayClientSize(DisplaySlot *slot, int32_t width, int32_t height);

// The window procedure: initialisation, paint, scrolling, mouse, keys and
// focus of the window the slot holds. 0 for a window no slot holds.
int DisplayWindowProc(void *window, uint32_t message, uint32_t first, uint32_t second);

// History of entered commands.
int AddShellHistory(DisplaySlot *slot, const char *text);
const char *ShellHistoryUp(DisplaySlot *slot);
const char *ShellHistoryDown(DisplaySlot *slot);
void FreeShellHistory(DisplaySlot *slot);

// Dialogs without a window system: the two openers make a queue whose slot
// stands for its own window and is ready at once, so lines reach the sink;
// they return the queue id (or the failure of CreateDisplayQueue). Closing
// sends the window the cancel command; forgetting deletes the queue.
int32_t OpenOwnedDisplayDialog(void *owner_window);
int32_t OpenDisplayDialog();
int CloseDisplayDialog(int32_t id);
int ForgetDisplayDialog(int32_t id);

// Serialises the slot between the threads that append lines and the thread
// that edits the input line. Re-entrant. The sink is called with it held; the
// shell's exec callback, which may run a whole statement, is called without it.
class DisplayLockGuard {
public:
    DisplayLockGuard();
    ~DisplayLockGuard();
    DisplayLockGuard(const DisplayLockGuard &) = delete;
    DisplayLockGuard &operator=(const DisplayLockGuard &) = delete;
};
