#include "shell_main.h"

#include <cstdio>

int ShellMain(int argc, char **argv, ShellKind kind)
{
    // The statement loop arrives with the engine instance; until then the
    // shell only identifies itself.
    std::printf("%s: Velquor AI 1.25\n", kind == ShellKind::Pallisk ? "pallisk" : "tremmory");
    return 0;
}
