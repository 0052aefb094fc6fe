// The user log: a file to which every statement text and display line goes
// while it is open and switched on. Statement texts that carry a password,
// secret or other credential are written with that part masked, so that the
// file never holds one in the clear.
#pragma once
#include <string>

struct UserSlot;

// What the engine writes in place of a secret, in messages and in the user log.
constexpr const char *kSecretMask = "****";

// The text as the user log keeps it. Each statement of the text (split at
// ';' outside quotes) that carries a credential (LOGIN, REMOTE, CONNECT,
// CHANGE, ADD USER, CREATE SUPERUSER) keeps its leading words; the rest of
// the text from there becomes kSecretMask. Other statements are kept as
// they are.
std::string MaskStatementSecrets(const char *text);

// Writes the line ("%s\n", flushed) when the instance's user log is open and
// switched on; a statement text goes through MaskStatementSecrets first.
void WriteUserLogStatement(UserSlot *inst, const char *text);
void WriteUserLogLine(UserSlot *inst, const char *text);
