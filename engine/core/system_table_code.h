// The names of the system tables and their codes. The registry, the record
// store and the lexer tell system tables by name, so this lives below the
// catalog that creates them.
#pragma once

struct VELQUOR_OBJECT;

// Codes of the system tables and of their ".bak" copies.
constexpr int kCodeQvgaccss = 1;
constexpr int kCodeQvglock = 2;
constexpr int kCodeQvgindex = 3;
constexpr int kCodeSystable = 4;
constexpr int kCodeQvggrp = 5;
constexpr int kCodeRelation = 11;
constexpr int kCodeTrigger = 12;

// Code of a system table from the last component of a name (after '\' or
// '/'), without regard to case: qvgaccss 1, qvglock 2, qvgindex 3, systable 4,
// qvggrp 5, relation 11, trigger 12; a system table's name with any extension
// counts as its ".bak" copy: 6, 7, 8, 9, 10, 13, 14. Every other name gives 0.
int GetSystemTableCode(VELQUOR_OBJECT *obj, const char *file_name);
