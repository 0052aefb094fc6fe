// The HELP statement: the lines of one HELP topic as a one-column result.
#pragma once

struct VELQUOR_OBJECT;
struct HelpTopic;

// HELP; shows the topic "help", HELP word; the topic of that name. 1, or 0
// after a report.
int HelpStatement(VELQUOR_OBJECT *obj);
// Makes the topic's lines the statement's result; 1 or 0.
int ShowHelpTopic(VELQUOR_OBJECT *obj, const HelpTopic *topic);
