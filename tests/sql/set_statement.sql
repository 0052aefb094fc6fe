-- SET switches set by the administrator, with their messages and refusals.
set personal on;
login quorvane,tolvibe;
set debug on;
set debug off;
set cursor on;
set cursor mode on;
set compression on;
set monitor on for alpha beta;
set monitor output logfile;
set logfilesize 0;
set logfilesize 4096;
set commdebug on;
set error maybe;
set foo;
