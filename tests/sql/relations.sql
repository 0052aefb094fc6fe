-- Relations: the foreign-key test of INSERT and UPDATE against a table-level primary key, the cascade of DELETE
-- (exact key values with a quote, two foreign tables in relation order, the rights of the deleting user), and the
-- relation listings.
login quorvane,tolvibe;
create table cust (cno char(8), cname char(6), primary key (cno));
create table ord (ono long primary key, cno char(8), foreign key (cno) reference cust);
create table note (nno long primary key, cno char(8) foreign key reference cust on delete no action);
create table visit (vno long primary key, cno char(8));
insert into cust values ('o''b', 'x');
insert into cust values ('o', 'y');
insert into cust values ('b', 'z');
insert into ord values (1, 'o''b');
insert into ord values (2, 'o');
insert into ord values (3, 'nope');
insert into ord values (3, 'B');
insert into note values (7, 'o''b');
insert into note values (8, 'o');
update ord set cno = 'zz' where ono = 2;
update ord set cno = 'b' where ono = 2;
delete from cust where cno = 'o''b';
select * from ord;
select * from note;
insert into ord values (4, 'o''b');
-- A table made again under a dropped foreign table's name keeps its rows when its field refers to nothing.
commit;
drop table note;
create table note (nno long primary key, cno char(8));
insert into note values (9, 'o');
delete from cust where cno = 'o';
select * from note;
select * from ord;
list primary relation ord;
list foreign relation cust;
list primary relation visit;
list primary relation cust;
list primary relation systable;
list foreign relation systable;
list foreign relation nosuch;
list primary ord;
-- A user who may delete from the primary table and the first foreign table but not the second: the statement
-- is refused before anything changes, so no row of p, c1 or c2 goes.
create table p (k long, primary key (k));
create table c1 (n long primary key, k long foreign key reference p);
create table c2 (n long primary key, k long foreign key reference p);
insert into p values (1);
insert into p values (2);
insert into c1 values (10, 1);
insert into c1 values (11, 2);
insert into c2 values (20, 1);
insert into c2 values (21, 2);
add user olga,olgapw12,o;
revoke delete from c2 from olga;
commit;
login olga,olgapw12;
delete from p where k = 1;
commit;
login quorvane,tolvibe;
select * from p;
select * from c1;
select * from c2;
delete from p where k = 2;
select * from c1;
select * from c2;
