/*
 * Keeps a linked list of named variables and functions on the instance slot, so statement objects
 * that share a slot see the same entries. MakeVar and MakeFunc both pass through AddEntry, which
 * checks the arguments, allocates and appends, and then store the caller's pointer themselves.
 * Lookups walk the list from its head, and GetSysVarDouble reads the untyped value pointer by the
 * type word kept in the entry. FreeSysVarTable releases the entries, so no SysVarEntry pointer may
 * be used after it.
 */
#include "sql/sysvar.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/instance.h"
#include "core/object_heap.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "core/trim.h"

namespace {

struct TypeWord {
    const char *word;
    char data_class;
};

// Dates and times have class 'n' although their values are texts, so GetSysVarDouble must test for
// them before it reads a binary number.
constexpr TypeWord kTypeWords[] = {
    {"string", 'c'}, {"date", 'n'}, {"time", 'n'}, {"int", 'n'},
    {"float", 'n'}, {"long", 'n'}, {"double", 'n'},
};

const TypeWord *FindTypeWord(const char *type)
{
    if (type == nullptr)
        return nullptr;
    for (const TypeWord &t : kTypeWords)
        if (QRV_StrICmp(t.word, type) == 0)
            return &t;
    return nullptr;
}

// The leading decimal number of a text ([blanks][sign]digits[.digits]), 0
// when there is none; never hexadecimal, "inf" or "nan".
double LeadingDecimal(const char *text)
{
    // Only accepted characters are copied, at most 127, so strtod cannot read other forms: "
    // -12.5kg" gives -12.5, and "0x10" stops at the x and gives 0.
    char work[128];
    size_t n = 0;
    const char *p = text;
    while (*p == ' ')
        ++p;
    if (*p == '+' || *p == '-')
        work[n++] = *p++;
    bool digits = false;
    bool point = false;
    for (; n + 1 < sizeof work; ++p) {
        if (*p >= '0' && *p <= '9')
            digits = true;
        else if (*p == '.' && !point)
            point = true;
        else
            break;
        work[n++] = *p;
    }
    work[n] = '\0';
    // A sign or a point without a digit, as in "-." or an empty text, gives 0.
    return digits ? std::strtod(work, nullptr) : 0.0;
}

// What MakeVar and MakeFunc share: checks, allocation and appending.
SysVarEntry *AddEntry(VELQUOR_OBJECT *obj, int32_t kind, const char *name, const char *type,
                      bool target_given)
{
    const bool function = kind == kSysVarFunction;
    const char *routine = function ? "MakeFunc" : "MakeVar";
    const char *what = function ? "Function" : "Variable";

    if (obj == nullptr || obj->slot == nullptr)
        return nullptr;
    if (name == nullptr || name[0] == '\0') {
        ReportFormatted(obj, kTitleStore, kMsgInfo, "%s: Empty %s name.", routine, what);
        return nullptr;
    }
    if (!target_given) {
        ReportFormatted(obj, kTitleStore, kMsgInfo, "%s: %s name points to NULL: %s", routine, what,
                        name);
        return nullptr;
    }
    // A name of 64 characters still fits with its terminator; one of 65 is refused rather than
    // cut, since a cut name could equal another entry's.
    if (std::strlen(name) >= kSysVarNameSize) {
        ReportFormatted(obj, kTitleStore, kMsgInfo, "%s: %s name is too QINT64: %s", routine, what,
                        name);
        return nullptr;
    }
    // The search ignores the kind, so a function cannot take the name of a variable or the
    // reverse.
    if (FindSysVar(obj, name) != nullptr) {
        ReportFormatted(obj, kTitleStore, kMsgInfo, "%s: %s already defined: %s", routine, what,
                        name);
        return nullptr;
    }
    const TypeWord *t = FindTypeWord(type);
    if (t == nullptr) {
        std::snprintf(obj->message, sizeof obj->message, "%s: Invalid data type", routine);
        ReportMessage(obj, nullptr, obj->message, type != nullptr ? type : "", kMsgInfo);
        return nullptr;
    }
    UserSlot *inst = obj->slot;
    auto *entry = static_cast<SysVarEntry *>(QRV_InstanceMalloc(inst, 1, sizeof(SysVarEntry)));
    if (entry == nullptr) {
        ReportFormatted(obj, kTitleStore, kMsgInfo, "%s: Can't create sysvartable", routine);
        return nullptr;
    }
    entry->kind = kind;
    CopyText(entry->name, sizeof entry->name, name);
    // The table's own spelling is stored, so "INT" from the caller becomes "int".
    CopyText(entry->type, sizeof entry->type, t->word);
    entry->data_class = t->data_class;
    entry->owner = obj;
    entry->next = nullptr;

    // Walking the links rather than the entries lets an empty table and a filled one be extended
    // by the same assignment, and keeps the entries in order of addition.
    SysVarEntry **tail = &inst->sysvartable;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = entry;
    return entry;
}

}  // namespace

SysVarEntry *FindSysVar(VELQUOR_OBJECT *obj, const char *name)
{
    if (obj == nullptr || obj->slot == nullptr || name == nullptr)
        return nullptr;
    for (SysVarEntry *e = obj->slot->sysvartable; e != nullptr; e = e->next)
        if (SameTrimmedName(e->name, name))
            return e;
    return nullptr;
}

double GetSysVarDouble(const SysVarEntry *entry)
{
    if (entry == nullptr || entry->value == nullptr || entry->data_class == 'c')
        return 0.0;
    const char *type = entry->type;
    if (QRV_StrICmp(type, "time") == 0 || QRV_StrICmp(type, "date") == 0)
        return LeadingDecimal(static_cast<const char *>(entry->value));
    // Both words read exactly 32 bits, so a host must not register a 64-bit variable as "long".
    if (QRV_StrICmp(type, "int") == 0 || QRV_StrICmp(type, "long") == 0)
        return *static_cast<const int32_t *>(entry->value);
    if (QRV_StrICmp(type, "float") == 0)
        return *static_cast<const float *>(entry->value);
    if (QRV_StrICmp(type, "double") == 0)
        return *static_cast<const double *>(entry->value);
    return 0.0;
}

void FreeSysVarTable(VELQUOR_OBJECT *obj)
{
    if (obj == nullptr || obj->slot == nullptr)
        return;
    UserSlot *inst = obj->slot;
    SysVarEntry *e = inst->sysvartable;
    // The list is detached before the first entry is freed, so the slot never points to a released
    // entry.
    inst->sysvartable = nullptr;
    while (e != nullptr) {
        // The link is read first because the entry is gone after the free; the value it points to
        // is left alone.
        SysVarEntry *next = e->next;
        QRV_InstanceFree(inst, e);
        e = next;
    }
}

SysVarEntry *MakeVar(VELQUOR_OBJECT *obj, const char *name, const char *type, void *value)
{
    // The pointer is stored, not the value behind it, so later changes to the variable are seen
    // and it must outlive the entry.
    SysVarEntry *e = AddEntry(obj, kSysVarVariable, name, type, value != nullptr);
    if (e != nullptr)
        e->value = value;
    return e;
}

SysVarEntry *MakeFunc(VELQUOR_OBJECT *obj, const char *name, const char *return_type,
                      SysVarFunction function, const char *argument_type)
{
    SysVarEntry *e = AddEntry(obj, kSysVarFunction, name, return_type, function != nullptr);
    if (e != nullptr) {
        e->function = function;
        CopyText(e->argument_type, sizeof e->argument_type, argument_type);
    }
    return e;
}
