// Shared definitions
#define HAVE_DEFS
#define LIMIT 40
