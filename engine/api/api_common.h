// What the exported C API's wrappers share.
#pragma once

// The empty text the exports return for a NULL argument: one process-wide
// buffer, emptied again on every use so a host that wrote into it cannot
// make it non-empty.
const char *ApiEmptyText();
