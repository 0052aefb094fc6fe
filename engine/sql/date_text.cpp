/*
 * Turns a stored date into text after a format, and date text into a number whose digits run year,
 * month, day. Both directions borrow the SQL lexer of the statement object to split their input,
 * so a guard object first saves the lexer's state and its destructor puts it back. Formatting
 * collects words and separators, fills one slot for each kind of date part, then joins the slots
 * in the order of the words. Parsing sorts tokens into month, day and year texts by kind, position
 * and date order, then joins them. Results land in buffers of the statement object, so a later
 * call overwrites them.
 */
#include "sql/date_text.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/dates.h"
#include "core/instance.h"
#include "core/object_heap.h"
#include "core/platform/text.h"
#include "core/statement.h"
#include "sql/lexer.h"
#include "core/trim.h"

namespace {

// Keeps the lexer's place in the statement while a converter points it at
// another text, and puts it back.
class LexerPlace {
public:
    // Has to be constructed before SetTokenInput, while obj->locals still describes the statement.
    // The two text buffers are copied apart from the scalars, since each token read rewrites them.
    explicit LexerPlace(VELQUOR_OBJECT *obj) : obj_(obj), saved_(obj->locals)
    {
        text_ = Keep(obj->locals.TokenText);
        blanks_ = Keep(obj->locals.LeadingBlanks);
    }
    // Puts the input pointers back as plain pointers, so the text they point into must stay in
    // place for the guard's lifetime.
    ~LexerPlace()
    {
        LEXLOCALS &lx = obj_->locals;
        lx.TokenStart = saved_.TokenStart;
        lx.TokenPos = saved_.TokenPos;
        lx.Token = saved_.Token;
        lx.CurChar = saved_.CurChar;
        lx.PartialEqualCount = saved_.PartialEqualCount;
        lx.NotPartialEqualCount = saved_.NotPartialEqualCount;
        Restore(lx.TokenText, sizeof lx.TokenText, text_);
        Restore(lx.LeadingBlanks, sizeof lx.LeadingBlanks, blanks_);
    }
    // The guard owns two heap blocks that Restore frees; a copied guard would free them twice.
    LexerPlace(const LexerPlace &) = delete;
    LexerPlace &operator=(const LexerPlace &) = delete;

private:
    struct Place {
        const char *TokenStart;
        const char *TokenPos;
        TOKENCODE Token;
        char CurChar;
        int32_t PartialEqualCount;
        int32_t NotPartialEqualCount;
        explicit Place(const LEXLOCALS &lx)
            : TokenStart(lx.TokenStart), TokenPos(lx.TokenPos), Token(lx.Token), CurChar(lx.CurChar),
              PartialEqualCount(lx.PartialEqualCount), NotPartialEqualCount(lx.NotPartialEqualCount)
        {
        }
    };

    char *Keep(const char *text)
    {
        size_t n = std::strlen(text) + 1;
        auto *copy = static_cast<char *>(QRV_ObjectMalloc(obj_, 0, n));
        if (copy != nullptr)
            std::memcpy(copy, text, n);
        return copy;
    }
    // A null copy means Keep got no memory; the buffer then becomes empty rather than keeping a
    // token of the borrowed text.
    void Restore(char *buffer, size_t size, char *copy)
    {
        if (copy == nullptr) {
            buffer[0] = '\0';
            return;
        }
        CopyText(buffer, size, copy);
        QRV_ObjectFree(obj_, copy);
    }

    VELQUOR_OBJECT *obj_;
    Place saved_;
    char *text_;
    char *blanks_;
};

const char *const kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// September is written so by DATETOCHAR.
const char *const kLongMonths[] = {"January", "February", "March",    "April",   "May",      "June",
                                   "July",    "August",   "Sepember", "October", "November", "December"};
const char *const kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Room for the longest name, "Wednesday", with its terminator; format words are held in the same
// size.
constexpr size_t kSlotSize = 16;
constexpr size_t kSeparatorSize = 8;  // 7 characters

// The values from 0 up index the slots array, so kNoSlot must be ruled out before indexing.
enum Slot { kNoSlot = -1, kMonth = 0, kDay = 1, kYear = 2 };

// Characters from..from+count of the date, as far as it has them.
void Part(char *out, const char *date, size_t from, size_t count)
{
    size_t n = std::strlen(date);
    size_t i = 0;
    for (; i < count && from + i < n; ++i)
        out[i] = date[from + i];
    out[i] = '\0';
}

// The number of two date digits, blanks trimmed (a blank date gives 0).
int64_t TwoDigitNumber(const char *date, size_t from)
{
    char digits[3];
    Part(digits, date, from, 2);
    return ReadDecimalInteger(AllTrim(digits));
}

// Writes the slot a format word names; the slot it wrote, or kNoSlot.
Slot FillSlot(const char *word, const char *date, char slots[3][kSlotSize])
{
    // Positions follow YYYYMMDD: in "20240115" the month "01" starts at 4 and the day "15" at 6.
    int64_t month = TwoDigitNumber(date, 4);
    int64_t day = TwoDigitNumber(date, 6);
    if (QRV_StrICmp(word, "mm") == 0) {
        Part(slots[kMonth], date, 4, 2);
        return kMonth;
    }
    if (QRV_StrICmp(word, "mon") == 0 || QRV_StrICmp(word, "month") == 0) {
        // Only "mon" and "month" get here, so a terminator at index 3 tells the short form from
        // the long one.
        const char *const *names = word[3] == '\0' ? kShortMonths : kLongMonths;
        // A month outside 1 to 12, such as the 0 of a blank date, writes nothing but still counts
        // as named, so an untouched slot prints as empty text.
        if (month >= 1 && month <= 12)
            CopyText(slots[kMonth], kSlotSize, names[month - 1]);
        return kMonth;
    }
    if (QRV_StrICmp(word, "dd") == 0) {
        Part(slots[kDay], date, 6, 2);
        return kDay;
    }
    if (QRV_StrICmp(word, "day") == 0 || QRV_StrICmp(word, "weekday") == 0) {
        const char *const *names = QRV_StrICmp(word, "day") == 0 ? kShortDays : kLongDays;
        if (day >= 1 && day <= 7)
            CopyText(slots[kDay], kSlotSize, names[day - 1]);
        else
            Part(slots[kDay], date, 6, 2);
        return kDay;
    }
    if (QRV_StrICmp(word, "yy") == 0) {
        Part(slots[kYear], date, 2, 2);
        return kYear;
    }
    if (QRV_StrICmp(word, "yyyy") == 0) {
        Part(slots[kYear], date, 0, 4);
        return kYear;
    }
    return kNoSlot;
}

struct MonthName {
    const char *word;
    const char *digits;
};
const MonthName kMonthNames[] = {
    {"Jan", "01"},  {"January", "01"}, {"Feb", "02"}, {"February", "02"},  {"Mar", "03"}, {"March", "03"},
    {"apr", "04"},  {"april", "04"},   {"may", "05"}, {"jun", "06"},       {"june", "06"}, {"jul", "07"},
    {"july", "07"}, {"aug", "08"},     {"august", "08"}, {"sep", "09"},    {"september", "09"},
    {"oct", "10"},  {"october", "10"}, {"nov", "11"}, {"november", "11"}, {"dec", "12"}, {"december", "12"},
};

const char *MonthDigits(const char *word)
{
    for (const MonthName &m : kMonthNames)
        if (QRV_StrICmp(word, m.word) == 0)
            return m.digits;
    return nullptr;
}

}  // namespace

char *FormatDateText(VELQUOR_OBJECT *obj, const char *date, const char *format)
{
    char copy[32];
    // The local copy keeps the date readable even when it points into DateText or a lexer buffer,
    // which are rewritten below.
    CopyText(copy, sizeof copy, date);
    char words[3][kSlotSize] = {};
    char separators[2][kSeparatorSize] = {};
    {
        LexerPlace place(obj);
        SetTokenInput(obj, format != nullptr ? format : "");
        // Five tokens alternate word and separator: dd/mm/yyyy gives words dd, mm, yyyy and
        // separators / and /. Each is copied out because the next token replaces TokenText.
        for (int i = 0; i < 5; ++i) {
            GetSqlToken(obj);
            if (i % 2 == 0)
                CopyText(words[i / 2], kSlotSize, obj->locals.TokenText);
            else
                CopyText(separators[i / 2], kSeparatorSize, obj->locals.TokenText);
        }
    }

    char slots[3][kSlotSize] = {};
    Slot named[3];
    // Two words of one kind share a slot and the later one wins: with "mm" and then "mon", both
    // places print "Jan".
    for (int i = 0; i < 3; ++i)
        named[i] = FillSlot(words[i], copy, slots);

    char *out = obj->DateText;
    out[0] = '\0';
    for (int i = 0; i < 3; ++i) {
        // An unknown word prints nothing, yet its neighbouring separators stay. For 20240115,
        // mon-dd-yy gives Jan-15-24.
        if (named[i] != kNoSlot)
            AppendText(out, sizeof obj->DateText, slots[named[i]]);
        if (i < 2)
            AppendText(out, sizeof obj->DateText, separators[i]);
    }
    return out;
}

int64_t ParseDateText(VELQUOR_OBJECT *obj, const char *text)
{
    // Without an instance slot, or with any other date mode, the month is taken to come first.
    bool english = obj->slot != nullptr && obj->slot->date_mode == kDateOrderEnglish;
    char month[24] = "";
    char day[24] = "";
    char year[24] = "";
    bool yearRefused = false;
    {
        LexerPlace place(obj);
        SetTokenInput(obj, text != nullptr ? text : "");
        // A reference, so it shows the current token after each GetSqlToken call.
        const LEXLOCALS &lx = obj->locals;
        for (int i = 0; i < 2; ++i) {
            TOKENCODE t = GetSqlToken(obj);
            if (t == IDENTIFIER) {
                // An identifier that is no month name is passed over and leaves the month as it
                // was.
                const char *digits = MonthDigits(lx.TokenText);
                if (digits != nullptr)
                    CopyText(month, sizeof month, digits);
            } else if (t == NUMBER) {
                char number[24];
                // Padding to two digits keeps the columns of the joined number: 5 becomes "05".
                std::snprintf(number, sizeof number, "%02" PRId64, ReadDecimalInteger(lx.TokenText));
                // US order sends number 0 to the month and 1 to the day; English order swaps them.
                // Only the position counts, so a number can replace a month already set by a name.
                // Both buffers have the same size, which lets sizeof month serve either.
                bool toMonth = (i == 0) != english;
                CopyText(toMonth ? month : day, sizeof month, number);
            }
        }
        if (GetSqlToken(obj) == NUMBER) {
            size_t n = std::strlen(lx.TokenText);
            char century[8];
            std::snprintf(century, sizeof century, "%d", ThisCentury());
            // With a century of 20, "7" becomes 2007 and "24" becomes 2024.
            if (n == 1) {
                CopyText(year, sizeof year, century);
                AppendText(year, sizeof year, "0");
                AppendText(year, sizeof year, lx.TokenText);
            } else if (n == 2) {
                CopyText(year, sizeof year, century);
                AppendText(year, sizeof year, ReadDecimalInteger(lx.TokenText) == 0 ? "00" : lx.TokenText);
            } else if (n == 4) {
                CopyText(year, sizeof year, lx.TokenText);
            } else {
                yearRefused = true;
            }
        }
    }
    // Returns before DateDigits is touched, so that buffer keeps its earlier content.
    if (yearRefused)
        return 0;
    char digits[80];
    // The join order is fixed whatever the input order: "2024", "01" and "15" give 20240115.
    CopyText(digits, sizeof digits, year);
    AppendText(digits, sizeof digits, month);
    AppendText(digits, sizeof digits, day);
    CopyText(obj->DateDigits, sizeof obj->DateDigits, digits);
    return ReadDecimalInteger(AllTrim(obj->DateDigits));
}
