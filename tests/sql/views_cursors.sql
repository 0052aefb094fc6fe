-- Views and cursors through the shell: a view read alone, with WHERE and
-- joined with a table; its DESCRIBE; its drop, recover and delete; the life
-- of a cursor; and names that would lead out of their directory.
login quorvane,tolvibe;
create table names (n) as select tablename from systable;
create view sysv as (select tablename, tabletype t from systable where tablename > 'r');
select tablename from sysv;
select tablename from sysv where t = 'T' and tablename like 's%';
select v.tablename from sysv v, names where v.tablename = names.n and names.n < 't';
describe sysv;
drop view sysv;
select * from sysv;
recover view sysv;
select count(*) from sysv;
drop view sysv;
delete view sysv;
select * from sysv;
create view '../v' as select tablename from systable;
create cursor c as select n [name] from names where n > 'r';
create cursor c as select n from names;
open cursor c;
get cursor c row 2;
get cursor c row 3;
close cursor c;
delete cursor c;
delete cursor c;
open cursor '../c';
delete cursor '../../table/names';
select count(*) from names;
