// The configuration file of the program directory ("quorvane.cfg" in server
// mode, "zorq.cfg" otherwise) and the settings the engine start needs from it.
//
// The file holds blocks: a line that is exactly the word entry opens one,
// each following line is a key, blanks and the value, and a line whose first
// word is end closes it. Lines outside blocks are ignored; a key given twice
// keeps its last value. Keys compare without regard to case.
#pragma once
#include <cstdint>

struct VELQUOR_OBJECT;

// Longest line the reader takes; a longer one inside a block is refused as
// a bad line rather than cut into a different value.
constexpr int kConfigLineLimit = 255;

// Stores each non-NULL text (the home into the session, address and port into
// the instance), reads the configuration file of the instance's start
// directory when there is one, checks the settings the mode needs and enters
// the home. false after a report.
bool GotoDatabaseHome(VELQUOR_OBJECT *obj, const char *home, const char *address, const char *port);

// Reads the blocks of the file into the settings. 1 when at least one block
// was read to its end line, else 0 after "Cannot read config file '%s'",
// "Error '%s' at line number:%d in file '%s'", "No Matching 'END' found in file
// '%s' !!" or "Keyword 'ENTRY' not found in config file '%s' !!".
int ReadConfigFile(VELQUOR_OBJECT *obj, const char *path);

// 1 when word is one of the keys (the nine of the file format, the
// parallel-server secret and address, the sessions per user) or end, without
// regard to case.
int IsConfigKeyword(const char *word);

// The per-mode checks and the numbers derived from the texts; enters the home
// when a file was read. 1, or 0 after a report.
int CheckConfigSettings(VELQUOR_OBJECT *obj, int file_was_read);

// The 32-bit IPv4 value of a dotted text (blanks trimmed, up to three digits
// per part, the first part in the lowest byte, anything after the fourth
// part ignored); 0 when a '.' is missing or a part is above 255. The network
// client's ParseIpAddress is this parser.
int64_t ConfigAddressValue(const char *text);
// A decimal number read from the trimmed text; 0 when the text is no number
// or does not fit 32 bits.
int32_t ConfigNumberValue(const char *text);
