/*
 * Runs the shared shell entry point as the Pallisk kind.
 */
#include "shell_main.h"

int main(int argc, char **argv)
{
    return ShellMain(argc, argv, ShellKind::Pallisk);
}
