#include "core/user_log.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/instance.h"
#include "core/platform/text.h"

namespace {

// Leading words of the statements that carry a credential; a second word
// of nullptr matches any statement with the first.
struct SecretStatement {
    const char *first;
    const char *second;
};
constexpr SecretStatement kSecretStatements[] = {
    {"login", nullptr},   {"remote", nullptr}, {"connect", nullptr},
    {"change", nullptr},  {"add", "user"},     {"create", "superuser"},
};

bool IsWordChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// The word starting at p (after blanks): its start and end.
const char *NextWord(const char *p, const char *end, const char **word_end)
{
    while (p < end && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    const char *q = p;
    while (q < end && IsWordChar(*q))
        ++q;
    *word_end = q;
    return p;
}

bool WordIs(const char *begin, const char *end, const char *word)
{
    size_t n = static_cast<size_t>(end - begin);
    return n == std::strlen(word) && QRV_StrNICmp(begin, word, n) == 0;
}

// How much of the statement [begin, end) stays visible: its leading words
// when it carries a credential, else all of it (the answer is end).
const char *VisiblePart(const char *begin, const char *end)
{
    const char *first_end = nullptr;
    const char *first = NextWord(begin, end, &first_end);
    for (const SecretStatement &s : kSecretStatements) {
        if (!WordIs(first, first_end, s.first))
            continue;
        if (s.second == nullptr)
            return first_end;
        const char *second_end = nullptr;
        const char *second = NextWord(first_end, end, &second_end);
        if (WordIs(second, second_end, s.second))
            return second_end;
    }
    return end;
}

// The end of the statement starting at p: its ';' outside quotes, or the
// end of the text. An unclosed quote runs to the end of the text.
const char *StatementEnd(const char *p)
{
    char quote = '\0';
    for (; *p != '\0'; ++p) {
        if (quote != '\0') {
            if (*p == quote)
                quote = '\0';
        } else if (*p == '\'' || *p == '"') {
            quote = *p;
        } else if (*p == ';') {
            return p;
        }
    }
    return p;
}

void WriteLine(UserSlot *inst, const char *text)
{
    std::fprintf(inst->user_log, "%s\n", text);
    std::fflush(inst->user_log);
}

bool UserLogWanted(const UserSlot *inst)
{
    return inst != nullptr && inst->user_log != nullptr && inst->logging_flag;
}

} // namespace

std::string MaskStatementSecrets(const char *text)
{
    std::string out;
    if (text == nullptr)
        return out;
    const char *p = text;
    for (;;) {
        const char *end = StatementEnd(p);
        const char *visible = VisiblePart(p, end);
        out.append(p, visible);
        // A password may hold a ';' of its own: nothing after the start
        // of a secret is shown.
        if (visible != end) {
            out += ' ';
            out += kSecretMask;
            break;
        }
        if (*end == '\0')
            break;
        out += ';';
        p = end + 1;
    }
    return out;
}

void WriteUserLogStatement(UserSlot *inst, const char *text)
{
    if (UserLogWanted(inst))
        WriteLine(inst, MaskStatementSecrets(text).c_str());
}

void WriteUserLogLine(UserSlot *inst, const char *text)
{
    if (UserLogWanted(inst))
        WriteLine(inst, text);
}
