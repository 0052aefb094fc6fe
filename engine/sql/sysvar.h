// The instance's table of named system variables and functions, which the
// expression parsers consult for a word that is no field. The engine defines
// no entry of its own, so the table stays empty unless a host adds one.
#pragma once
#include <cstdint>

struct VELQUOR_OBJECT;

constexpr int32_t kSysVarFunction = 1;
constexpr int32_t kSysVarVariable = 2;
constexpr int kSysVarNameSize = 65;  // 64 characters and a terminator

typedef void (*SysVarFunction)();

struct SysVarEntry {
    int32_t kind;               // kSysVarFunction or kSysVarVariable
    char name[kSysVarNameSize];
    char type[16];              // "string", "date", "time", "int", "float", "long", "double"
    char data_class;            // 'c' text, 'n' number
    void *value;                // variable: its value; text for 'c', "date" and "time"
    SysVarFunction function;    // function: the function
    char argument_type[16];     // function: the type word of its argument
    VELQUOR_OBJECT *owner;      // the statement object that added it
    SysVarEntry *next;
};

// The entry named so (blanks trimmed, case ignored), or null.
SysVarEntry *FindSysVar(VELQUOR_OBJECT *obj, const char *name);

// The entry's value as a double: 0 for a text; "date" and "time" values are
// texts read as numbers; "long" is 32 bits wide as in the stored records.
double GetSysVarDouble(const SysVarEntry *entry);

// Frees every entry and leaves the table empty.
void FreeSysVarTable(VELQUOR_OBJECT *obj);

// Append a variable or a function after checking its name and type word;
// the new entry, or null after a report. Entries live in the instance's heap,
// as long as the table that lists them.
SysVarEntry *MakeVar(VELQUOR_OBJECT *obj, const char *name, const char *type, void *value);
SysVarEntry *MakeFunc(VELQUOR_OBJECT *obj, const char *name, const char *return_type,
                      SysVarFunction function, const char *argument_type);
