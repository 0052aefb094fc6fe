// The switches of the user log (see core/user_log.h): open it at a path,
// switch it on and off. Each answers 1, or 0 for a null instance.
#pragma once

struct UserSlot;

// Creates the file (emptied, the owner's alone), closing a user log that was
// open, and keeps the path and the file in the instance. 0 when the file
// cannot be made or the path does not fit the instance's slot.
int OpenUserLog(UserSlot *inst, const char *path);
int SwitchUserLogOn(UserSlot *inst);
int SwitchUserLogOff(UserSlot *inst);
