// How an instance runs statements (local, server, network client), its
// message switch, and the identity of its last login. Each takes the
// instance and does nothing for NULL unless said otherwise.
#pragma once

struct UserSlot;

// Server mode: statements run here and their rows go to the client through
// the server's result callbacks, which replace the installed ones.
void SetServerMode(UserSlot *inst);
// Server mode off; the local-mode flag keeps its value.
void SetClientMode(UserSlot *inst);
// 1 for an instance not in server mode; 0 for NULL.
int InClientMode(UserSlot *inst);
// Local mode: statements run in this process.
void NoNetworkMode(UserSlot *inst);
// Network-client mode: statements go to the server.
void NetworkMode(UserSlot *inst);
// The local-mode flag; 0 for NULL.
int IsLocalClientMode(UserSlot *inst);
void DisableMessage(UserSlot *inst);
void EnableMessage(UserSlot *inst);
void SetCursorMode(UserSlot *inst);
void ClearCursorMode(UserSlot *inst);

// The last login: privilege letter (0 for NULL); user name and password
// copied into a buffer of at least 256 and 300 bytes (empty for NULL).
int GetLastLoggersPrivilege(UserSlot *inst);
char *GetLastLoginName(UserSlot *inst, char *buffer);
char *GetLastPwd(UserSlot *inst, char *buffer);
