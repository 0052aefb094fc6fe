# SELECT in the shell over the system tables a fresh database has: rows with
# their status text, one column-function row, zero rows (no table printed),
# the refusals of an unknown field and an unknown table, and an ORDER BY.
login quorvane,tolvibe;
select tablename, tabletype from systable where tablename like 'sys%';
select count(*) from systable;
select tablename from systable where tablename = 'nosuch';
select nosuch from systable;
select x from nosuch;
select tablename from systable order by tablename desc;
select x from '../systable';
