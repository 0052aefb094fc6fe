// Making an instance, bringing it into service on a home directory, and
// marking it stopped.
#pragma once

struct UserSlot;

// A new instance, or NULL (core/instance.h: CreateInstanceRecord). The layers
// above core are wired into it first (InstallEngineHooks), so every host gets
// them through this call.
UserSlot *CreateVelquorInstance();

// Starts the instance on the home directory (home, address and port may each
// be NULL: the values already set are kept). The instance when started (or
// already started), NULL on failure; a failure's message is also left in the
// instance's status text. After a local or server start the calling thread is
// in the session's database directory.
UserSlot *StartVelquor(UserSlot *inst, const char *home, const char *address, const char *port);
// Clears the started flag; nothing is closed. 1.
int StopVelquor(UserSlot *inst);
