HELP foo;
