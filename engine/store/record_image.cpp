/*
 * Walks a chain of record nodes and writes it out as one piece of text in a buffer the caller
 * supplies. The three SQL writers assemble a std::string first and hand it to one shared function
 * that checks the size and copies it, so a partial statement does not reach the caller. The
 * fixed-width image instead adds up its size in a first pass and then writes straight into the
 * buffer. Values are read from the nodes with their leading blanks skipped, and the nodes
 * themselves are not changed.
 */
#include "store/record_image.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"

namespace {

// Gives the empty text for NULL, so callers can use the result untested. Otherwise the result
// points into the text passed in and lives as long as that does. Trailing blanks stay.
const char *SkipLeadingBlanks(const char *text)
{
    if (text == nullptr)
        return "";
    while (*text == ' ')
        ++text;
    return text;
}

enum class ValueForm { Quoted, Plain, Unsupported };

ValueForm FormOf(char type)
{
    switch (type) {
    case 'C': case 'E': case 'R': case 'T': case 'V': case 'W': case 'Y': case 'Z':
    case 'c': case 't': case 'v': case 'L': case 'l': case 'S': case 's':
        return ValueForm::Quoted;
    case 'D': case 'F': case 'N': case 'Q': case 'd': case 'f': case 'n':
        return ValueForm::Plain;
    default:
        return ValueForm::Unsupported;
    }
}

// A value as SQL text. Quotes inside a text value are doubled so that the
// receiving lexer reads the value back as one string whatever it holds.
void AppendValue(std::string &out, const recordinfo *node, const char *who)
{
    const char *value = SkipLeadingBlanks(node->value);
    switch (FormOf(node->type)) {
    case ValueForm::Quoted:
        // The value it's goes out as 'it''s': a quote is added before the one that is copied.
        out += '\'';
        for (const char *p = value; *p != '\0'; ++p) {
            if (*p == '\'')
                out += '\'';
            out += *p;
        }
        out += '\'';
        break;
    case ValueForm::Plain:
        out += value;
        break;
    case ValueForm::Unsupported: {
        char text[128];
        snprintf(text, sizeof text, "%s: This field type is not supported", who);
        StoreMessage(node->owner, kTitleStore, text);
        break;
    }
    }
}

// The size counts the NUL, the returned length does not: ten characters need a buffer of 11 and
// answer 10.
int32_t Deliver(const std::string &text, char *out, size_t size)
{
    if (out == nullptr || size == 0)
        return 0;
    if (text.size() + 1 > size) {
        out[0] = '\0';
        return 0;
    }
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return static_cast<int32_t>(text.size());
}

}  // namespace

int32_t BuildRecordImage(recordinfo *list, char *out, size_t size)
{
    if (list == nullptr || out == nullptr || size == 0)
        return 0;
    // Starts at 2 for the leading blank and the final NUL. Widths 5 and 3 need 10 bytes and give a
    // length of 9.
    size_t needed = 2;
    for (recordinfo *n = list; n != nullptr; n = n->next)
        if (n->item_flag != 1 && n->width > 0)
            needed += static_cast<size_t>(n->width);
    if (needed > size) {
        out[0] = '\0';
        return 0;
    }
    size_t pos = 1;
    for (recordinfo *n = list; n != nullptr; n = n->next) {
        // Must skip the same nodes as the measuring loop above, or the writes below would no
        // longer match the size that was checked.
        if (n->item_flag == 1 || n->width <= 0)
            continue;
        size_t width = static_cast<size_t>(n->width);
        std::memset(out + pos, ' ', width);
        const char *value = SkipLeadingBlanks(n->value);
        // The value is cut at the width, and a shorter one leaves the blanks set above as its
        // padding.
        std::memcpy(out + pos, value, strnlen(value, width));
        pos += width;
    }
    out[0] = ' ';
    out[pos] = '\0';
    return static_cast<int32_t>(pos);
}

int32_t MakeSqlInsertString(recordinfo *list, char *out, size_t size)
{
    if (list == nullptr) {
        if (out != nullptr && size > 0)
            out[0] = '\0';
        return 0;
    }
    std::string text = "values(";
    for (recordinfo *n = list; n != nullptr; n = n->next) {
        if (n != list)
            text += ',';
        AppendValue(text, n, "MakeSqlInsertString");
    }
    // The closing semicolon is part of the text and of the returned length; the UPDATE list ends
    // without one.
    text += ");";
    return Deliver(text, out, size);
}

int32_t MakeSqlUpdateString(recordinfo *list, char *out, size_t size)
{
    if (list == nullptr) {
        if (out != nullptr && size > 0)
            out[0] = '\0';
        return 0;
    }
    std::string text = "(";
    for (recordinfo *n = list; n != nullptr; n = n->next) {
        if (n != list)
            text += ',';
        // The column name is copied as it is stored, without quotes.
        text += n->name;
        text += " = ";
        AppendValue(text, n, "MakeSqlUpdateString");
    }
    text += ")";
    return Deliver(text, out, size);
}

int32_t MakeSqlColumnString(recordinfo *list, char *out, size_t size)
{
    std::string text = "(";
    char scratch[516];
    for (recordinfo *n = list; n != nullptr; n = n->next) {
        if (n != list)
            text += ',';
        text += n->name;
        text += ' ';
        const char *word = nullptr;
        bool sized = false;
        switch (n->type) {
        case 'C': case 'c': word = "char"; sized = true; break;
        case 'D': case 'd': word = "date"; break;
        case 'E': word = "enum"; break;
        case 'L': case 'l': word = "logical"; break;
        case 'Q': word = "time"; sized = true; break;
        case 'R': word = "password"; sized = true; break;
        case 'S': case 's': word = "storage"; break;
        case 'T': case 't': word = "text"; sized = true; break;
        case 'V': case 'v': word = "varchar"; sized = true; break;
        case 'W': word = "dir"; break;
        case 'Y': word = "file"; break;
        case 'Z': word = "subdir"; break;
        case 'N': case 'n':
        case 'F': case 'f':
            // A float column is described like a number so that the other
            // server creates a column that can hold the values sent to it.
            snprintf(scratch, sizeof scratch, "%s(%" PRId32 ",%d) ", (n->type == 'N' || n->type == 'n') ? "number" : "float",
                     n->width, static_cast<int>(n->decimals));
            text += scratch;
            break;
        default:
            break;
        }
        if (word != nullptr) {
            text += word;
            // Widths are written for the sized words and only from 1 up: type C with width 20
            // gives "char(20) ", type D gives just "date".
            if (sized && n->width >= 1) {
                snprintf(scratch, sizeof scratch, "(%" PRId32 ") ", n->width);
                text += scratch;
            }
        }
        if (n->notnull == 'y' || n->notnull == 'Y')
            text += " not null";
    }
    text += ");";
    return Deliver(text, out, size);
}

// Useful where one list holds the same name under several qualifiers. A NULL name or qualifier
// finds nothing.
recordinfo *FindFieldByQualifier(recordinfo *list, const char *name, const char *qualifier)
{
    if (name == nullptr || qualifier == nullptr)
        return nullptr;
    for (recordinfo *n = list; n != nullptr; n = n->next)
        if (QRV_StrICmp(n->name, name) == 0 && QRV_StrICmp(n->qualifier, qualifier) == 0)
            return n;
    return nullptr;
}

// For value 6, mask 2 gives 1, but mask 3 gives 0 because bit 0 is missing. A mask of 0 gives 1.
int HasAllBits(uint32_t value, uint32_t mask)
{
    return (value & mask) == mask ? 1 : 0;
}
