// Ctrl-C in a shell: while a statement runs it cancels that statement (and
// the rest of its line) and the shell goes on; at the prompt it ends the
// shell the way quit does, so that what the session has pending is committed.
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

// Brackets a read at the prompt from the descriptor input (-1 for the line
// editor's terminal): a Ctrl-C between the two makes the read give up (it
// sees an interrupted read or, on input, the end of the input, which then
// stays ended). BeginPromptRead is false when the shell is to leave already.
// LeaveRequested tells, from then on, that a Ctrl-C came while no line ran:
// the shell is to end as quit ends it.
bool BeginPromptRead(int input);
void EndPromptRead();
bool LeaveRequested();
