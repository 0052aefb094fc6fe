// Stand-ins for the expression parser, statement parser and interpreter until
// they are built: each replacement removes its stand-in from this file.
#include "script/script_compiler.h"

