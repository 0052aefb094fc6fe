// What the two console shells share.
#pragma once

enum class ShellKind { Pallisk, Tremmory };

int ShellMain(int argc, char **argv, ShellKind kind);
