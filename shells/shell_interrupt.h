// Ctrl-C in a shell: while a statement runs it cancels that statement (and
// the rest of its line) and the shell goes on; at the prompt it ends the
// shell as the terminal's interrupt always did.
#pragma once

struct VELQUOR_OBJECT;

// Installs the SIGINT handler and the thread that cancels on its behalf.
// False when either cannot be had (Ctrl-C then ends the shell as before).
bool StartInterruptCancel();

// Takes the handler down again and ends the thread.
void StopInterruptCancel();

// Brackets one line's statements: a Ctrl-C between the two cancels the
// statement object's running statement. InterruptedLine tells whether one
// came since BeginInterruptibleLine.
void BeginInterruptibleLine(VELQUOR_OBJECT *obj);
void EndInterruptibleLine();
bool InterruptedLine();
