// UPLOAD FILE: inserts one record into a file-system table (one with root,
// subdir and file fields) like INSERT with literal values, and names for each
// file field given the transfer that would bring its file in. The transfer of
// file content itself is not part of this system: its steps report failure.
#pragma once
#include <cstddef>

struct VELQUOR_OBJECT;
struct TABLEOBJECT;
struct ListNode;

// The handler of UPLOAD FILE, called by UPLOAD after the word FILE. 1 or 0.
int UploadFileStatement(VELQUOR_OBJECT *obj);
// UPLOAD PROC: fails without a message.
int UploadProcedure(VELQUOR_OBJECT *obj);
