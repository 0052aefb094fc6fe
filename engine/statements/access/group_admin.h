// Group administration: ADD GROUP, DROP GROUP, and the CHANGE GROUP NAME and
// CHANGE GROUP MANAGER forms that the CHANGE statement hands over. None runs
// the admission check: each tests the session's privilege letter and the
// group-rights rule itself, the letter before the group is looked up.
#pragma once

struct VELQUOR_OBJECT;

// ADD GROUP name, manager;  1 or 0.
int AddGroupStatement(VELQUOR_OBJECT *obj);
// DROP GROUP name;  1 or 0.
int DropGroupStatement(VELQUOR_OBJECT *obj);
// The rest of CHANGE GROUP NAME old new; with the lexer just behind the word
// NAME. 1 or 0; a group that is not found fails without a message.
int ChangeGroupName(VELQUOR_OBJECT *obj);
// The rest of CHANGE GROUP MANAGER group newmanager; with the lexer just
// behind the word MANAGER. 1 or 0, nothing reported on success.
int ChangeGroupManager(VELQUOR_OBJECT *obj);
