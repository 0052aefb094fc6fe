login quorvane,tolvibe;
list team;
list foo;
list table x;
list lock emp where locktype = add;
list lock all;
list background command;
