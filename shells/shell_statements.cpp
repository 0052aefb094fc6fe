/*
 * Scans an input line once, carrying the open quote and the bracket depth, and cuts a statement at
 * each ';' met outside both. Trimming serves the cut pieces, the test for a leading comment and
 * the check for a leave word.
 */
#include "shell_statements.h"

#include "core/platform/text.h"

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string Trimmed(const std::string &text)
{
    size_t first = 0;
    size_t last = text.size();
    while (first < last && IsBlank(text[first]))
        ++first;
    while (last > first && IsBlank(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

// p must not be at the terminator; p[1] is then at worst the closing '\0'.
bool StartsComment(const char *p)
{
    return (p[0] == '-' && p[1] == '-') || (p[0] == '/' && p[1] == '/');
}

}  // namespace

std::vector<std::string> SplitStatementLine(const char *line)
{
    std::vector<std::string> statements;
    if (line == nullptr)
        return statements;
    std::string piece;
    char quote = '\0';
    int brackets = 0;
    for (const char *p = line; *p != '\0'; ++p) {
        char c = *p;
        // Only a still blank piece can open a comment: "a; -- b" gives "a;", while "a -- b;" stays
        // whole.
        if (quote == '\0' && brackets == 0 && Trimmed(piece).empty() && StartsComment(p))
            break;
        piece.push_back(c);
        if (quote != '\0') {
            // A doubled quote closes here and reopens at the next character.
            if (c == quote)
                quote = '\0';
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '[') {
            ++brackets;
        } else if (c == ']' && brackets > 0) {
            --brackets;
        } else if (c == ';' && brackets == 0) {
            std::string statement = Trimmed(piece);
            if (statement != ";")
                statements.push_back(statement);
            piece.clear();
        }
    }
    std::string rest = Trimmed(piece);
    if (!rest.empty())
        statements.push_back(rest);
    return statements;
}

bool IsLeaveWord(const std::string &statement)
{
    std::string word = Trimmed(statement);
    // Trimming again turns "quit ;" into "quit" once the ';' is gone.
    if (!word.empty() && word.back() == ';')
        word = Trimmed(word.substr(0, word.size() - 1));
    return QRV_StrICmp(word.c_str(), "quit") == 0 || QRV_StrICmp(word.c_str(), "exit") == 0;
}
