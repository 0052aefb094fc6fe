// The texts of the HELP topics, kept apart from the table that indexes them.
#pragma once

struct HelpText {
    const char *name;          // topic name, lower case
    const char *const *lines;  // ends with an empty text
};

// The topics in the order in which they are registered; sets *count.
const HelpText *HelpTexts(int *count);
