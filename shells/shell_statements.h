// The statements of one input line: a line typed at the prompt or read from
// a command file may hold several, each ended by ';'.
#pragma once
#include <string>
#include <vector>

// Splits a line into its statements, each keeping its closing ';'. A ';'
// inside '...' or "..." (a doubled quote stays inside) or inside [...] (a
// vector's values) ends nothing. Text after the last ';' is one more
// statement; blank pieces are dropped, and a piece that starts with "--" or
// "//" is a comment that runs to the end of the line.
std::vector<std::string> SplitStatementLine(const char *line);

// True for the words that end a shell's prompt: quit and exit, in any case,
// with or without a closing ';' and blanks around them.
bool IsLeaveWord(const std::string &statement);
